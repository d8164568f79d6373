/*
 * Builds component key paths in a fixed buffer and reads, writes, deletes and searches registry
 * values under them. The value operations each open or create the key anew, so no handle is kept
 * between calls, and they pass the platform's status back for MapStatus to translate. Reads go
 * through one shared query helper and can be made twice: first without a buffer to learn the size,
 * then with one. KeyPath records overflow in a flag, so a caller appends all pieces and tests ok()
 * once before using the path.
 */
#include "component/hv_registry_access.h"

#include <cstring>
#include <new>
#include <vector>

namespace hv {

KeyPath& KeyPath::Append(const char* piece)
{
    // Once a piece has been refused, later ones are ignored too; otherwise a shorter piece could
    // still fit and yield a path with its middle missing.
    if (!ok_)
        return *this;
    const std::size_t n = std::strlen(piece);
    // length_ stays at or below 1023, so the subtraction cannot wrap. At length 1000, a piece of
    // 23 characters fits and one of 24 is refused.
    if (n > kCapacity - 1 - length_) {
        ok_ = false;
        return *this;
    }
    // The extra byte carries the NUL, so text_ is terminated after each append.
    std::memcpy(text_ + length_, piece, n + 1);
    length_ += n;
    return *this;
}

bool GuidToString(const GUID& guid, char (&text)[kGuidStringSize]) { return winreg::GuidString(guid, text); }

bool ComponentKeyPath(const GUID& clsid, KeyPath& path)
{
    char text[kGuidStringSize];
    if (!GuidToString(clsid, text))
        return false;
    // Assigning a fresh KeyPath drops whatever the caller's path held, including an overlong mark.
    path = KeyPath(kComponentRoot);
    path.Append(text);
    return true;
}

tagHVINTRFCRESULT MapStatus(LONG status, tagHVINTRFCRESULT otherwise, bool reportsSize)
{
    if (status == ERROR_SUCCESS)
        return HVIR_SUCCESS;
    if (status == ERROR_ACCESS_DENIED)
        return HVIR_ACCESS_DENIED;
    // Where no size is reported, ERROR_MORE_DATA falls through to the function's own failure
    // result.
    if (status == ERROR_MORE_DATA && reportsSize)
        return HVIR_BUFFER_TOO_SMALL;
    return otherwise;
}

DWORD RegistryType(tagHVVALUETYPE type)
{
    switch (type) {
    case HVVT_BINARY: return REG_BINARY;
    case HVVT_DWORD: return REG_DWORD;
    case HVVT_STRING: return REG_SZ;
    default: return REG_NONE;
    }
}

// Not a full inverse of RegistryType: REG_EXPAND_SZ, for one, becomes HVVT_OTHER, which
// RegistryType turns into REG_NONE.
tagHVVALUETYPE ValueType(DWORD registryType)
{
    switch (registryType) {
    case REG_SZ: return HVVT_STRING;
    case REG_BINARY: return HVVT_BINARY;
    case REG_DWORD: return HVVT_DWORD;
    default: return HVVT_OTHER;
    }
}

namespace {

    // Reads a value of the key at root\subKey into buffer (size bytes), or
    // only its size without a buffer: *type and *count as RegQueryValueExA
    // leaves them.
    LONG QueryValue(HKEY root, const char* subKey, const char* valueName, DWORD* type, BYTE* buffer, DWORD size,
                    DWORD* count)
    {
        winreg::Key key;
        const LONG status = key.Open(root, subKey, KEY_READ);
        if (status != ERROR_SUCCESS)
            return status;
        *count = buffer ? size : 0;
        return RegQueryValueExA(key.get(), valueName, nullptr, type, buffer, count);
    }

}  // namespace

LONG ReadRegistryString(HKEY root, const char* subKey, const char* valueName, char* buffer, DWORD size,
                        DWORD* sizeNeeded)
{
    DWORD type = REG_NONE;
    DWORD count = 0;
    const LONG status = QueryValue(root, subKey, valueName, &type, reinterpret_cast<BYTE*>(buffer), size, &count);
    if (status == ERROR_MORE_DATA) {
        *sizeNeeded = count + 1;
        return status;
    }
    if (status != ERROR_SUCCESS)
        return status;
    // A size query ends here, before the type is checked, so it succeeds for a value of any type.
    if (!buffer) {
        *sizeNeeded = count + 1;
        return ERROR_SUCCESS;
    }
    if (type != REG_SZ)
        return ERROR_BADDB;
    // A value stored without its NUL is terminated here, in the byte that the
    // size needed (byte count plus one) reserves for it.
    if (count == 0 || buffer[count - 1] != '\0') {
        // Three bytes "abc" stored without a NUL fill a buffer of 3 exactly, leaving no room to
        // terminate; the caller is told 4.
        if (count >= size) {
            *sizeNeeded = count + 1;
            return ERROR_MORE_DATA;
        }
        buffer[count] = '\0';
    }
    return ERROR_SUCCESS;
}

LONG ReadRegistryValue(HKEY root, const char* subKey, const char* valueName, tagHVVALUETYPE* type,
                       unsigned char* buffer, DWORD size, DWORD* byteCount)
{
    DWORD registryType = REG_NONE;
    DWORD count = 0;
    const LONG status = QueryValue(root, subKey, valueName, &registryType, buffer, size, &count);
    if (status == ERROR_SUCCESS) {
        *byteCount = count;
        if (buffer)
            *type = ValueType(registryType);
    } else if (status == ERROR_MORE_DATA) {
        *byteCount = count;
    }
    return status;
}

LONG WriteRegistryValue(HKEY root, const char* subKey, const char* valueName, tagHVVALUETYPE type,
                        const unsigned char* data, DWORD size)
{
    winreg::Key key;
    LONG status = key.Create(root, subKey, KEY_WRITE);
    if (status != ERROR_SUCCESS)
        return status;
    return RegSetValueExA(key.get(), valueName, 0, RegistryType(type), data, size);
}

LONG WriteRegistryString(HKEY root, const char* subKey, const char* valueName, const char* text)
{
    // Tested before Create, so a null text does not leave a new empty key behind.
    if (!text)
        return ERROR_INVALID_PARAMETER;
    winreg::Key key;
    LONG status = key.Create(root, subKey, KEY_WRITE);
    if (status != ERROR_SUCCESS)
        return status;
    return key.SetString(valueName, text);
}

LONG DeleteRegistryValue(HKEY root, const char* subKey, const char* valueName)
{
    winreg::Key key;
    // Open, not Create: deleting from a missing key reports an error instead of making the key.
    LONG status = key.Open(root, subKey, KEY_ALL_ACCESS);
    if (status != ERROR_SUCCESS)
        return status;
    return key.DeleteValue(valueName);
}

LONG DeleteRegistryTree(HKEY root, const char* subKey) { return winreg::DeleteTree(root, subKey, KEY_ALL_ACCESS); }

LONG FindValueNameByData(HKEY root, const char* subKey, char* nameBuffer, DWORD size, DWORD* sizeNeeded,
                         tagHVVALUETYPE type, const unsigned char* data, DWORD dataSize)
{
    winreg::Key key;
    LONG status = key.Open(root, subKey, KEY_READ);
    if (status != ERROR_SUCCESS)
        return status;

    DWORD longestName = 0, largestData = 0;
    status = RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longestName,
                              &largestData, nullptr, nullptr);
    if (status != ERROR_SUCCESS)
        return status;

    std::vector<char> name;
    std::vector<BYTE> value;
    try {
        // The reported longest name excludes its NUL, hence the extra character.
        name.resize(longestName + 1);
        value.resize(largestData ? largestData : 1);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }

    for (DWORD index = 0;; ++index) {
        // RegEnumValueA overwrites both sizes with the actual lengths, so they are reset to the
        // full capacity for each value.
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD valueSize = static_cast<DWORD>(value.size());
        DWORD registryType = REG_NONE;
        // The end of the list arrives here as a failure status as well, which is how a search
        // without a match ends.
        if (RegEnumValueA(key.get(), index, name.data(), &nameLength, nullptr, &registryType, value.data(),
                          &valueSize) != ERROR_SUCCESS) {
            return ERROR_BADDB;
        }
        // The sizes are compared first so that memcmp stays within both buffers. Any requested
        // type but HVVT_BINARY matches nothing.
        const bool match = type == HVVT_BINARY && registryType == REG_BINARY && valueSize == dataSize &&
                           std::memcmp(value.data(), data, dataSize) == 0;
        if (!match)
            continue;
        // nameLength comes back without the NUL: a name of 5 characters needs 6 bytes.
        const DWORD needed = nameLength + 1;
        if (!nameBuffer) {
            *sizeNeeded = needed;
            return ERROR_SUCCESS;
        }
        if (size < needed) {
            *sizeNeeded = needed;
            return ERROR_MORE_DATA;
        }
        std::memcpy(nameBuffer, name.data(), needed);
        return ERROR_SUCCESS;
    }
}

tagHVINTRFCRESULT ReturnPath(const KeyPath& path, char* buffer, unsigned long size, unsigned long* sizeNeeded)
{
    // path.ok() is not consulted here, so the caller has to test it beforehand.
    const unsigned long needed = static_cast<unsigned long>(path.length() + 1);
    if (!buffer || size < needed) {
        *sizeNeeded = needed;
        // A null buffer is a size query and succeeds; a short buffer gets the same size but is
        // left unwritten.
        return buffer ? HVIR_BUFFER_TOO_SMALL : HVIR_SUCCESS;
    }
    std::memcpy(buffer, path.c_str(), needed);
    return HVIR_SUCCESS;
}

}  // namespace hv
