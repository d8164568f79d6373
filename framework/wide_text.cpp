/*
 * Copies wide strings to the heap or, truncated, into a caller's array.
 */
#include "framework/wide_text.h"

#include <cstring>
#include <cwchar>
#include <new>

WCHAR* DuplicateWideText(LPCWSTR text)
{
    if (!text)
        return nullptr;
    const size_t length = std::wcslen(text) + 1;
    WCHAR* copy = new (std::nothrow) WCHAR[length];
    if (copy)
        std::memcpy(copy, text, length * sizeof(WCHAR));
    return copy;
}

void CopyWideTextCut(WCHAR* target, size_t capacity, LPCWSTR text)
{
    size_t n = 0;
    if (text) {
        // n + 1 keeps a slot for the terminator: with capacity 4, "abcde" becomes "abc".
        while (n + 1 < capacity && text[n] != L'\0') {
            target[n] = text[n];
            ++n;
        }
    }
    target[n] = L'\0';
}
