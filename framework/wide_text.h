// Names as filters and pins keep them: a heap copy of their own, handed out
// cut to the fixed arrays of the info records.
#pragma once

#include <windows.h>

#include <cstddef>

// Copies text into a new heap buffer (delete[]); null when text is null or
// the allocation fails.
WCHAR* DuplicateWideText(LPCWSTR text);

// Copies at most capacity - 1 characters of text (null: none) into target
// and always terminates it; capacity must be at least 1.
void CopyWideTextCut(WCHAR* target, size_t capacity, LPCWSTR text);
