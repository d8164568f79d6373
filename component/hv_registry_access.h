// Registry access shared by the component library's exported functions. The
// operations here return the platform's status codes; each exported function
// maps them to its own tagHVINTRFCRESULT.
#pragma once

#define HV_LIBRARY_BUILD
#include "hvcomponent.h"
#include "winreg/reg_key.h"

#include <cstddef>

namespace hv {

// Key path of the component registry, under HKEY_LOCAL_MACHINE for the
// machine-wide entries and under HKEY_CURRENT_USER for per-user object data.
inline constexpr char kComponentRoot[] = "SOFTWARE\\Halvern Tech\\Component Installed\\";
inline constexpr char kVendorKey[] = "SOFTWARE\\Halvern Tech\\";
inline constexpr char kCategoryKey[] = "Category\\";

// Characters of a GUID in string form, and the buffer that holds it.
inline constexpr std::size_t kGuidStringLength = 38;
inline constexpr std::size_t kGuidStringSize = kGuidStringLength + 1;

// A key path built in a buffer of 1024 bytes. Pieces that would take it past
// 1023 characters mark it as overlong instead of cutting it.
class KeyPath {
public:
    static constexpr std::size_t kCapacity = 1024;

    KeyPath() { text_[0] = '\0'; }
    explicit KeyPath(const char* first) : KeyPath() { Append(first); }

    KeyPath& Append(const char* piece);
    bool ok() const { return ok_; }
    const char* c_str() const { return text_; }
    std::size_t length() const { return length_; }

private:
    char text_[kCapacity];
    std::size_t length_ = 0;
    bool ok_ = true;
};

// Writes the string form of a GUID into 39 bytes; false if it has none.
bool GuidToString(const GUID& guid, char (&text)[kGuidStringSize]);

// The component key path: component root + CLSID string. False if the CLSID
// has no string form.
bool ComponentKeyPath(const GUID& clsid, KeyPath& path);

// Maps a registry status as most registry functions report it: success,
// ERROR_MORE_DATA where a size is reported, access denied, or the function's
// own failure result.
tagHVINTRFCRESULT MapStatus(LONG status, tagHVINTRFCRESULT otherwise, bool reportsSize);

// Registry type of a value type, and value type of a registry type.
DWORD RegistryType(tagHVVALUETYPE type);
tagHVVALUETYPE ValueType(DWORD registryType);

// Reads a REG_SZ value; see the string-read buffer rule. A null value name
// reads the default value.
LONG ReadRegistryString(HKEY root, const char* subKey, const char* valueName, char* buffer, DWORD size,
                        DWORD* sizeNeeded);

// Reads a value of any type; stores the byte count, and the type when a buffer
// was passed.
LONG ReadRegistryValue(HKEY root, const char* subKey, const char* valueName, tagHVVALUETYPE* type,
                       unsigned char* buffer, DWORD size, DWORD* byteCount);

// Creates the key if needed and writes the value.
LONG WriteRegistryValue(HKEY root, const char* subKey, const char* valueName, tagHVVALUETYPE type,
                        const unsigned char* data, DWORD size);

// Writes a REG_SZ value with its NUL; a null string is ERROR_INVALID_PARAMETER.
LONG WriteRegistryString(HKEY root, const char* subKey, const char* valueName, const char* text);

LONG DeleteRegistryValue(HKEY root, const char* subKey, const char* valueName);

// Deletes a key and everything below it, each key opened with KEY_ALL_ACCESS.
// A subkey that cannot be deleted is passed over so that the rest still goes;
// its status is returned. ERROR_BADKEY for a null or empty path.
LONG DeleteRegistryTree(HKEY root, const char* subKey);

// Copies a key's subkeys (depth first) and then its values into the
// destination key, which is created if needed; existing values of the same
// name are overwritten. The whole source tree is read before anything is
// written, so a destination inside the source receives the tree as it was
// and a source that cannot be read leaves the destination untouched.
LONG CopyRegistryTree(HKEY sourceRoot, HKEY destinationRoot, const char* sourceSubKey, const char* destinationSubKey);

// True if the key that destinationSubKey names under destinationRoot lies
// strictly below the key that sourceSubKey names under sourceRoot, whether or
// not it exists yet. The keys are compared by the names the registry itself
// gives them, so aliases of a root, open key handles as roots and doubled
// separators do not hide a nesting.
bool IsInside(HKEY sourceRoot, const char* sourceSubKey, HKEY destinationRoot, const char* destinationSubKey);

// Finds the first REG_BINARY value of a key whose data equals the given bytes
// and returns its name (path-query buffer rule, ERROR_MORE_DATA when the
// buffer is too small). ERROR_BADDB when nothing matches.
LONG FindValueNameByData(HKEY root, const char* subKey, char* nameBuffer, DWORD size, DWORD* sizeNeeded,
                         tagHVVALUETYPE type, const unsigned char* data, DWORD dataSize);

// Copies text into a caller's buffer following the path-query rule.
tagHVINTRFCRESULT ReturnPath(const KeyPath& path, char* buffer, unsigned long size, unsigned long* sizeNeeded);

}  // namespace hv
