// General registry and INI-file helpers, and the registration of server
// modules in the component registry.
#include "component/hv_registry_access.h"

#include <shlwapi.h>

#include <cstring>
#include <new>
#include <vector>

using namespace hv;

namespace {

tagHVINTRFCRESULT RegistryResult(LONG status) { return MapStatus(status, HVIR_REGISTRY_ERROR, false); }

// INI results: a write that fails without saying why is still a failure.
tagHVINTRFCRESULT IniResult(DWORD error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED: return HVIR_ACCESS_DENIED;
    case ERROR_MORE_DATA: return HVIR_BUFFER_TOO_SMALL;
    case ERROR_INVALID_PARAMETER: return HVIR_INVALID_ARGUMENT;
    default: return HVIR_INI_FILE_ERROR;
    }
}

tagHVINTRFCRESULT WriteProfile(const char* file, const char* section, const char* key, const char* value)
{
    if (WritePrivateProfileStringA(section, key, value, file))
        return HVIR_SUCCESS;
    return IniResult(GetLastError());
}

// Reads a profile string into scratch buffers of 1024 up to 16384 bytes until
// it is not cut. A key list (null key) ends in two NULs, so it is cut when
// it fills the scratch buffer up to two bytes before its end.
tagHVINTRFCRESULT ReadProfile(const char* file, const char* section, const char* key, char* buffer, unsigned long size,
                              unsigned long* sizeNeeded)
{
    const DWORD cutMargin = key ? 1 : 2;
    std::vector<char> scratch;
    for (DWORD scratchSize = 1024; scratchSize <= 16384; scratchSize *= 2) {
        try {
            scratch.resize(scratchSize);
        } catch (const std::bad_alloc&) {
            return HVIR_INI_FILE_ERROR;
        }
        const DWORD n = GetPrivateProfileStringA(section, key, "", scratch.data(), scratchSize, file);
        if (n == 0)
            return HVIR_INI_FILE_ERROR;
        if (n == scratchSize - cutMargin)
            continue;
        const unsigned long needed = n + 1;
        if (!buffer || size < needed) {
            *sizeNeeded = needed;
            return buffer ? HVIR_BUFFER_TOO_SMALL : HVIR_SUCCESS;
        }
        std::memcpy(buffer, scratch.data(), needed);
        return HVIR_SUCCESS;
    }
    return HVIR_INI_FILE_ERROR;
}

// Key paths written by registration, and the parents that unregistration
// prunes when they are left empty.
constexpr char kRootKeyPath[] = "SOFTWARE\\Halvern Tech\\Component Installed";
constexpr char kCategoryKeyPath[] = "SOFTWARE\\Halvern Tech\\Component Installed\\Category";
constexpr char kVendorKeyPath[] = "SOFTWARE\\Halvern Tech";
constexpr char kRefCount[] = "RefCount";

struct RegistrationPaths {
    KeyPath component;       // component root + CLSID string
    KeyPath category;        // component root + "Category\" + category
    KeyPath categoryMember;  // ... + "\" + CLSID string
};

tagHVINTRFCRESULT BuildRegistrationPaths(const GUID& clsid, const char* category, RegistrationPaths& paths)
{
    char id[kGuidStringSize];
    if (!GuidToString(clsid, id))
        return HVIR_INVALID_CLSID;
    paths.component = KeyPath(kComponentRoot);
    paths.component.Append(id);
    if (category) {
        paths.category = KeyPath(kComponentRoot);
        paths.category.Append(kCategoryKey).Append(category);
        paths.categoryMember = paths.category;
        paths.categoryMember.Append("\\").Append(id);
        if (!paths.categoryMember.ok())
            return HVIR_INVALID_ARGUMENT;
    }
    return HVIR_SUCCESS;
}

// The component's registration count; false (and 0) when it has none.
bool ReadRefCount(const char* componentKey, DWORD& count)
{
    count = 0;
    DWORD bytes = 0;
    tagHVVALUETYPE type = HVVT_OTHER;
    if (ReadRegistryValue(HKEY_LOCAL_MACHINE, componentKey, kRefCount, &type, reinterpret_cast<unsigned char*>(&count),
                          sizeof(count), &bytes) == ERROR_SUCCESS) {
        return true;
    }
    count = 0;
    return false;
}

LONG WriteRefCount(const char* componentKey, DWORD count)
{
    return WriteRegistryValue(HKEY_LOCAL_MACHINE, componentKey, kRefCount, HVVT_DWORD,
                              reinterpret_cast<const unsigned char*>(&count), sizeof(count));
}

tagHVINTRFCRESULT RegisterComponent(HINSTANCE module, const GUID& clsid, const char* description, const char* category,
                                    bool counting)
{
    if (!module || (category && !*category))
        return HVIR_INVALID_ARGUMENT;
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return HVIR_INVALID_ARGUMENT;
    const char* file = counting ? PathFindFileNameA(path) : path;

    RegistrationPaths paths;
    const tagHVINTRFCRESULT built = BuildRegistrationPaths(clsid, category, paths);
    if (built != HVIR_SUCCESS)
        return built;

    LONG status = WriteRegistryString(HKEY_LOCAL_MACHINE, paths.component.c_str(), nullptr, description);
    if (status == ERROR_SUCCESS)
        status = WriteRegistryString(HKEY_LOCAL_MACHINE, paths.component.c_str(), "File", file);
    if (status == ERROR_SUCCESS && category) {
        status = WriteRegistryString(HKEY_LOCAL_MACHINE, paths.categoryMember.c_str(), nullptr, description);
    }
    if (status == ERROR_SUCCESS && counting) {
        DWORD count = 0;
        ReadRefCount(paths.component.c_str(), count);
        status = WriteRefCount(paths.component.c_str(), count + 1);
    }
    return RegistryResult(status);
}

// Deletes a key left with neither subkeys nor values. The shell helper alone
// is not enough: on some systems it takes a key that still holds values, and
// those may belong to other programs.
void PruneEmptyKey(const char* path)
{
    winreg::Key key;
    if (key.Open(HKEY_LOCAL_MACHINE, path, KEY_READ) != ERROR_SUCCESS || !key.IsEmpty())
        return;
    key.Close();
    SHDeleteEmptyKeyA(HKEY_LOCAL_MACHINE, path);
}

tagHVINTRFCRESULT UnregisterComponent(const GUID& clsid, const char* category)
{
    if (category && !*category)
        return HVIR_INVALID_ARGUMENT;
    RegistrationPaths paths;
    const tagHVINTRFCRESULT built = BuildRegistrationPaths(clsid, category, paths);
    if (built != HVIR_SUCCESS)
        return built;

    // Counted registrations: only the last unregistration removes the entries.
    // A stored count of 0 is taken as the last one rather than wrapping.
    DWORD count = 0;
    if (ReadRefCount(paths.component.c_str(), count) && count > 1) {
        return RegistryResult(WriteRefCount(paths.component.c_str(), count - 1));
    }

    if (category) {
        const LONG status = DeleteRegistryTree(HKEY_LOCAL_MACHINE, paths.categoryMember.c_str());
        if (status != ERROR_SUCCESS)
            return RegistryResult(status);
        PruneEmptyKey(paths.category.c_str());
    }
    PruneEmptyKey(kCategoryKeyPath);
    // A component that was not registered has nothing to delete: that is no failure.
    const LONG status = DeleteRegistryTree(HKEY_LOCAL_MACHINE, paths.component.c_str());
    if (status != ERROR_SUCCESS)
        return status == ERROR_ACCESS_DENIED ? HVIR_ACCESS_DENIED : HVIR_SUCCESS;
    PruneEmptyKey(kRootKeyPath);
    PruneEmptyKey(kVendorKeyPath);
    return HVIR_SUCCESS;
}

}  // namespace

HV_FUNCTION(tagHVINTRFCRESULT)
HVGetRegistryStringValueData(HKEY root, const char* subKey, const char* valueName, char* buffer, unsigned long size,
                             unsigned long* sizeNeeded)
{
    if (!sizeNeeded)
        return HVIR_INVALID_ARGUMENT;
    return MapStatus(ReadRegistryString(root, subKey, valueName, buffer, size, sizeNeeded), HVIR_REGISTRY_ERROR, true);
}

HV_FUNCTION(tagHVINTRFCRESULT)
HVSetRegistryStringValueData(HKEY root, const char* subKey, const char* valueName, const char* data)
{
    return RegistryResult(WriteRegistryString(root, subKey, valueName, data));
}

HV_FUNCTION(tagHVINTRFCRESULT) HVAddRegistryKey(HKEY root, const char* subKey)
{
    winreg::Key key;
    return RegistryResult(key.Create(root, subKey, KEY_WRITE));
}

HV_FUNCTION(tagHVINTRFCRESULT) HVDeleteRegistryValueName(HKEY root, const char* subKey, const char* valueName)
{
    return RegistryResult(DeleteRegistryValue(root, subKey, valueName));
}

HV_FUNCTION(tagHVINTRFCRESULT) HVDeleteRegistryKey(HKEY root, const char* subKey)
{
    return RegistryResult(DeleteRegistryTree(root, subKey));
}

HV_FUNCTION(tagHVINTRFCRESULT)
HVCopyRegistryKey(HKEY sourceRoot, HKEY destinationRoot, const char* sourceSubKey, const char* destinationSubKey)
{
    // A destination inside the source is refused, however either is spelled;
    // the copy itself would end (it works from a snapshot of the source), but
    // a tree copied into itself is rarely what a caller meant.
    if (IsInside(sourceRoot, sourceSubKey, destinationRoot, destinationSubKey))
        return HVIR_INVALID_ARGUMENT;
    return RegistryResult(CopyRegistryTree(sourceRoot, destinationRoot, sourceSubKey, destinationSubKey));
}

HV_FUNCTION(tagHVINTRFCRESULT)
HVSetIniFileStringValueData(const char* file, const char* section, const char* key, const char* value)
{
    if (!file || !section || !key || !value)
        return HVIR_INVALID_ARGUMENT;
    return WriteProfile(file, section, key, value);
}

HV_FUNCTION(tagHVINTRFCRESULT)
HVGetIniFileStringValueData(const char* file, const char* section, const char* key, char* buffer, unsigned long size,
                            unsigned long* sizeNeeded)
{
    if (!file || !section || !key || !sizeNeeded)
        return HVIR_INVALID_ARGUMENT;
    return ReadProfile(file, section, key, buffer, size, sizeNeeded);
}

HV_FUNCTION(tagHVINTRFCRESULT)
HVGetIniFileKeyNames(const char* file, const char* section, char* buffer, unsigned long size, unsigned long* sizeNeeded)
{
    if (!file || !section || !sizeNeeded)
        return HVIR_INVALID_ARGUMENT;
    return ReadProfile(file, section, nullptr, buffer, size, sizeNeeded);
}

HV_FUNCTION(tagHVINTRFCRESULT) HVDeleteIniFileKeyName(const char* file, const char* section, const char* key)
{
    if (!file || !section || !key)
        return HVIR_INVALID_ARGUMENT;
    return WriteProfile(file, section, key, nullptr);
}

HV_FUNCTION(tagHVINTRFCRESULT) HVDeleteIniFileSectionName(const char* file, const char* section)
{
    if (!file || !section)
        return HVIR_INVALID_ARGUMENT;
    return WriteProfile(file, section, nullptr, nullptr);
}

HV_FUNCTION(tagHVINTRFCRESULT)
HVRegisterServer(HINSTANCE module, REFCLSID clsid, const char* description, const char* category,
                 const char* /*reserved1*/, const char* /*reserved2*/)
{
    return RegisterComponent(module, clsid, description, category, false);
}

HV_FUNCTION(tagHVINTRFCRESULT)
HVRegisterServerEx(HINSTANCE module, REFCLSID clsid, const char* description, const char* category,
                   const char* /*reserved1*/, const char* /*reserved2*/, int counting)
{
    return RegisterComponent(module, clsid, description, category, counting != 0);
}

HV_FUNCTION(tagHVINTRFCRESULT)
HVUnregisterServer(REFCLSID clsid, const char* category, const char* /*reserved1*/, const char* /*reserved2*/)
{
    return UnregisterComponent(clsid, category);
}
