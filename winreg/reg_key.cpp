/*
 * Wraps one registry handle so that it is closed once, and builds value access and a recursive
 * tree delete on it. Open and Create replace the handle held, and the value methods work on
 * whatever key is then open. DeleteTree opens a Key at each level, so every early return still
 * closes its handle.
 */
#include "winreg/reg_key.h"

#include <objbase.h>

#include <vector>

namespace winreg {

Key& Key::operator=(Key&& other) noexcept
{
    // Moving a key onto itself would otherwise close the handle it is about to keep.
    if (this != &other) {
        Close();
        key_ = other.key_;
        other.key_ = nullptr;
    }
    return *this;
}

LONG Key::Open(HKEY parent, const char* subKey, REGSAM access)
{
    // The old handle is closed before parent is used, so parent must not be this object's own key.
    Close();
    HKEY key = nullptr;
    const LONG status = RegOpenKeyExA(parent, subKey, 0, access, &key);
    if (status == ERROR_SUCCESS)
        key_ = key;
    return status;
}

LONG Key::Create(HKEY parent, const char* subKey, REGSAM access)
{
    Close();
    HKEY key = nullptr;
    const LONG status = RegCreateKeyExA(parent, subKey, 0, nullptr, 0, access, nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS)
        key_ = key;
    return status;
}

void Key::Close()
{
    if (key_) {
        RegCloseKey(key_);
        key_ = nullptr;
    }
}

LONG Key::SetString(const char* name, const char* text) const
{
    return RegSetValueExA(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                          static_cast<DWORD>(lstrlenA(text) + 1));
}

LONG Key::SetDword(const char* name, DWORD value) const
{
    return RegSetValueExA(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LONG Key::GetString(const char* name, std::string& text) const
{
    // The value may grow between asking for its size and reading it: ask again.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD type = REG_NONE;
        DWORD size = 0;
        LONG status = RegQueryValueExA(key_, name, nullptr, &type, nullptr, &size);
        if (status != ERROR_SUCCESS)
            return status;
        if (type != REG_SZ)
            return ERROR_DATATYPE_MISMATCH;
        // The spare byte keeps the buffer from being empty when the value has no data.
        std::vector<char> data(size + 1, '\0');
        status = RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS)
            return status;
        // The type is checked again because the value may have been replaced between the two
        // queries.
        if (type != REG_SZ)
            return ERROR_DATATYPE_MISMATCH;
        // At most one NUL is dropped: "qbx" stored in 4 bytes gives 3 characters, and "abc" stored
        // in 3 bytes without a NUL keeps all of them.
        if (size > 0 && data[size - 1] == '\0')
            --size;
        text.assign(data.data(), size);
        return ERROR_SUCCESS;
    }
    return ERROR_MORE_DATA;
}

LONG Key::GetDword(const char* name, DWORD& value) const
{
    DWORD type = REG_NONE;
    DWORD data = 0;
    DWORD size = sizeof data;
    const LONG status = RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    // Data longer than 4 bytes cannot be a DWORD: the string "default" takes 8 and ends here,
    // while "qbx" takes 4, fits, and is caught by the type check below.
    if (status == ERROR_MORE_DATA)
        return ERROR_DATATYPE_MISMATCH;
    if (status != ERROR_SUCCESS)
        return status;
    if (type != REG_DWORD || size != sizeof data)
        return ERROR_DATATYPE_MISMATCH;
    value = data;
    return ERROR_SUCCESS;
}

LONG Key::DeleteValue(const char* name) const { return RegDeleteValueA(key_, name); }

bool Key::IsEmpty() const
{
    DWORD subKeys = 0, values = 0;
    return RegQueryInfoKeyA(key_, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                            nullptr, nullptr) == ERROR_SUCCESS &&
           subKeys == 0 && values == 0;
}

LONG DeleteTree(HKEY parent, const char* subKey, REGSAM access)
{
    // Opening an empty name yields the parent itself, whose children the walk would then delete.
    if (!subKey || !*subKey)
        return ERROR_BADKEY;
    Key key;
    LONG status = key.Open(parent, subKey, access);
    if (status != ERROR_SUCCESS)
        return status;

    // Each deleted child moves the next one to the same index; a child that
    // stays is stepped over, so the walk always ends. That includes a child
    // that cannot be opened by the name listed for it (a name the ANSI code
    // page cannot spell reads back as another name).
    LONG childFailure = ERROR_SUCCESS;
    // With children a, b and c where b stays: a goes at index 0, b fails at 0 and moves the index
    // to 1, c goes at 1, and the next listing at 1 ends the walk.
    for (DWORD index = 0;;) {
        char name[1024];
        // Set on each round, as the call replaces it with the length of the name found.
        DWORD length = sizeof name;
        status = RegEnumKeyExA(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS)
            return status;
        status = DeleteTree(key.get(), name, access);
        if (status != ERROR_SUCCESS) {
            if (childFailure == ERROR_SUCCESS)
                childFailure = status;
            ++index;
        }
    }
    // A deleted key lingers until its last handle is closed, so this one is closed first.
    key.Close();
    if (childFailure != ERROR_SUCCESS)
        return childFailure;
    return RegDeleteKeyA(parent, subKey);
}

bool GuidString(const GUID& guid, char (&text)[39])
{
    WCHAR wide[39];
    // The count returned includes the NUL: 38 characters and the terminator make 39.
    if (StringFromGUID2(guid, wide, 39) != 39)
        return false;
    // The registry form holds only ASCII: braces, dashes and hexadecimal digits.
    for (int i = 0; i < 39; ++i)
        text[i] = static_cast<char>(wide[i]);
    return true;
}

std::string GuidString(const GUID& guid)
{
    char text[39];
    return GuidString(guid, text) ? std::string(text) : std::string();
}

}  // namespace winreg
