// The registry access that the framework, the component library and the
// module's registration share: an open key that closes itself, its string and
// DWORD values, and one tree delete. Every operation reports the platform's
// status (ERROR_SUCCESS or a Win32 error code); callers map it to their own
// results.
#pragma once

#include <windows.h>

#include <string>

namespace winreg {

// An open registry key, closed when its owner goes out of scope.
class Key {
public:
    Key() = default;
    ~Key() { Close(); }
    Key(Key&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }
    Key& operator=(Key&& other) noexcept;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    // Opens an existing key (RegOpenKeyExA) or opens it, creating it and any
    // missing key on its path (RegCreateKeyExA). Whatever was open before is
    // closed first; on failure the object holds no key.
    LONG Open(HKEY parent, const char* subKey, REGSAM access);
    LONG Create(HKEY parent, const char* subKey, REGSAM access);
    void Close();

    HKEY get() const { return key_; }
    explicit operator bool() const { return key_ != nullptr; }

    // A null or empty name is the key's default value. Strings are REG_SZ,
    // stored with their terminating NUL counted in the length.
    LONG SetString(const char* name, const char* text) const;
    LONG SetString(const char* name, const std::string& text) const { return SetString(name, text.c_str()); }
    LONG SetDword(const char* name, DWORD value) const;

    // A REG_SZ value without its terminating NUL; a REG_DWORD value.
    // ERROR_FILE_NOT_FOUND for a missing value, ERROR_DATATYPE_MISMATCH for a
    // value of another type.
    LONG GetString(const char* name, std::string& text) const;
    LONG GetDword(const char* name, DWORD& value) const;

    LONG DeleteValue(const char* name) const;

    // True when the key holds neither subkeys nor values (needs
    // KEY_QUERY_VALUE); false also when that cannot be told.
    bool IsEmpty() const;

private:
    HKEY key_ = nullptr;
};

// Deletes subKey of parent with everything below it, deepest keys first,
// opening each key with the given access: KEY_ALL_ACCESS refuses a key for
// which any right is missing, MAXIMUM_ALLOWED takes a key as far as the
// rights granted reach. A child that cannot be deleted is stepped over so
// that everything else that can go still goes.
//
// Status: ERROR_SUCCESS once the key is gone; ERROR_BADKEY for a null or
// empty name (the parent itself is never emptied); the failure to open the
// key (ERROR_FILE_NOT_FOUND when there is none); a failure to list its
// children; the first child that stayed (the key then stays too); or the
// failure to delete the key itself.
LONG DeleteTree(HKEY parent, const char* subKey, REGSAM access);

// The registry form of a GUID, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with
// upper-case digits, as it appears in key names: into 39 bytes with its NUL
// (false if it has none), or as a string (empty if it has none).
bool GuidString(const GUID& guid, char (&text)[39]);
std::string GuidString(const GUID& guid);

}  // namespace winreg
