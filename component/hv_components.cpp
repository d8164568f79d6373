// Components: creation through the module named in the component's entry,
// enumeration by category, friendly names and property values.
#include "component/hv_registry_access.h"

#include <shlwapi.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

using namespace hv;

namespace {

// Module handles loaded by HVCreateInstance, one entry per load reference, in
// load order. When the library's own module unloads, the entries are dropped
// and the modules they name stay loaded.
class LoadedLibraryList {
public:
    // Makes room for one more entry, so that appending cannot fail later.
    bool ReserveOne()
    {
        try {
            modules_.reserve(modules_.size() + 1);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    void Append(HMODULE module) { modules_.push_back(module); }

    // Unloads every module whose DllCanUnloadNow answers S_OK, once per entry.
    void FreeUnused()
    {
        modules_.erase(std::remove_if(modules_.begin(), modules_.end(),
                                      [](HMODULE module) {
                                          using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
                                          FARPROC proc = GetProcAddress(module, "DllCanUnloadNow");
                                          if (!proc)
                                              return false;
                                          auto canUnloadNow =
                                              reinterpret_cast<CanUnloadNow>(reinterpret_cast<void (*)()>(proc));
                                          if (canUnloadNow() != S_OK)
                                              return false;
                                          return FreeLibrary(module) != FALSE;
                                      }),
                       modules_.end());
    }

    std::size_t count() const { return modules_.size(); }

private:
    std::vector<HMODULE> modules_;
};

LoadedLibraryList loadedLibraries;

// A loaded module, unloaded again unless ownership is handed on.
class ModuleLoad {
public:
    explicit ModuleLoad(HMODULE module) : module_(module) {}
    ~ModuleLoad()
    {
        if (module_)
            FreeLibrary(module_);
    }
    ModuleLoad(const ModuleLoad&) = delete;
    ModuleLoad& operator=(const ModuleLoad&) = delete;
    HMODULE get() const { return module_; }
    HMODULE release()
    {
        HMODULE module = module_;
        module_ = nullptr;
        return module;
    }

private:
    HMODULE module_;
};

// Reads the component's "File" value into 260 bytes; a bare file name is
// taken from the directory of the process's executable.
tagHVINTRFCRESULT ResolveComponentFile(const GUID& clsid, char (&path)[MAX_PATH])
{
    KeyPath key;
    if (!ComponentKeyPath(clsid, key))
        return HVIR_INVALID_CLSID;
    DWORD needed = 0;
    const LONG status = ReadRegistryString(HKEY_LOCAL_MACHINE, key.c_str(), "File", path, MAX_PATH, &needed);
    if (status != ERROR_SUCCESS)
        return status == ERROR_ACCESS_DENIED ? HVIR_ACCESS_DENIED : HVIR_NOT_REGISTERED;

    if (!PathIsFileSpecA(path))
        return HVIR_SUCCESS;
    char executable[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, executable, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return HVIR_SUCCESS;
    PathRemoveFileSpecA(executable);
    char combined[MAX_PATH];
    if (PathCombineA(combined, executable, path)) {
        combined[MAX_PATH - 1] = '\0';
        std::memcpy(path, combined, std::strlen(combined) + 1);
    }
    return HVIR_SUCCESS;
}

// Parses a subkey name as a GUID; a name that is not one gives GUID_NULL.
// Only the braced string form is parsed: the platform's parser would also
// take a COM class name and answer with that class's CLSID.
void ParseGuid(const char* name, GUID& guid)
{
    wchar_t wide[1025];
    if (std::strlen(name) != kGuidStringLength || name[0] != '{' ||
        MultiByteToWideChar(CP_ACP, 0, name, -1, wide, 1025) == 0 || FAILED(CLSIDFromString(wide, &guid))) {
        guid = GUID_NULL;
    }
}

}  // namespace

HV_FUNCTION(tagHVINTRFCRESULT)
HVCreateInstance(REFCLSID clsid, IUnknown* outer, unsigned long /*context*/, REFIID iid, void** object)
{
    if (!object)
        return HVIR_INVALID_ARGUMENT;
    *object = nullptr;

    char path[MAX_PATH];
    const tagHVINTRFCRESULT resolved = ResolveComponentFile(clsid, path);
    if (resolved != HVIR_SUCCESS)
        return resolved;
    if (!loadedLibraries.ReserveOne())
        return HVIR_CREATE_INSTANCE_FAILED;

    ModuleLoad module(LoadLibraryA(path));
    if (!module.get())
        return HVIR_LOADLIBRARY_FAILED;
    FARPROC proc = GetProcAddress(module.get(), "DllGetClassObject");
    if (!proc)
        return HVIR_NO_CLASS_OBJECT_ENTRY;
    auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(reinterpret_cast<void (*)()>(proc));

    IClassFactory* factory = nullptr;
    if (FAILED(getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory))) || !factory) {
        return HVIR_GET_CLASS_OBJECT_FAILED;
    }
    const HRESULT created = factory->CreateInstance(outer, iid, object);
    factory->Release();
    if (FAILED(created))
        return HVIR_CREATE_INSTANCE_FAILED;

    loadedLibraries.Append(module.release());
    return HVIR_SUCCESS;
}

HV_FUNCTION(void) HVFreeUnusedLibraries(void) { loadedLibraries.FreeUnused(); }

HV_FUNCTION(tagHVINTRFCRESULT) HVEnumComponents(const char* category, GUID* components, unsigned long* count)
{
    if (!category || !count)
        return HVIR_INVALID_ARGUMENT;
    KeyPath path(kComponentRoot);
    path.Append(kCategoryKey).Append(category);
    if (!path.ok())
        return HVIR_INVALID_ARGUMENT;

    winreg::Key key;
    // A category that cannot be opened is not registered, unless access was
    // refused: that is reported as such, as everywhere in the library.
    const LONG opened = key.Open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ);
    if (opened != ERROR_SUCCESS)
        return opened == ERROR_ACCESS_DENIED ? HVIR_ACCESS_DENIED : HVIR_NOT_REGISTERED;
    DWORD members = 0;
    if (RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, &members, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS) {
        return HVIR_NOT_REGISTERED;
    }
    DWORD i = 0;
    for (; i < members; ++i) {
        char name[1025];
        DWORD length = sizeof(name);
        if (RegEnumKeyExA(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            return HVIR_NOT_REGISTERED;
        }
        if (!components)
            continue;
        if (i >= *count)
            break;
        ParseGuid(name, components[i]);
    }
    *count = i;
    return HVIR_SUCCESS;
}

HV_FUNCTION(tagHVINTRFCRESULT)
HVGetComponentFriendlyName(REFCLSID clsid, char* buffer, unsigned long size, unsigned long* sizeNeeded)
{
    if (!sizeNeeded)
        return HVIR_INVALID_ARGUMENT;
    KeyPath key;
    if (!ComponentKeyPath(clsid, key))
        return HVIR_INVALID_CLSID;
    return MapStatus(ReadRegistryString(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, buffer, size, sizeNeeded),
                     HVIR_NOT_REGISTERED, true);
}

HV_FUNCTION(tagHVINTRFCRESULT)
HVSaveComponentPropertyValue(REFCLSID clsid, const char* name, tagHVVALUETYPE type, unsigned char* data,
                             unsigned long size)
{
    if (!data && size)
        return HVIR_INVALID_ARGUMENT;
    KeyPath key;
    if (!ComponentKeyPath(clsid, key))
        return HVIR_INVALID_CLSID;
    return MapStatus(WriteRegistryValue(HKEY_LOCAL_MACHINE, key.c_str(), name, type, data, size), HVIR_REGISTRY_ERROR,
                     false);
}

HV_FUNCTION(tagHVINTRFCRESULT)
HVRetrieveComponentPropertyValue(REFCLSID clsid, const char* name, tagHVVALUETYPE* type, unsigned char* buffer,
                                 unsigned long size, unsigned long* byteCount)
{
    if (!byteCount || (buffer && !type))
        return HVIR_INVALID_ARGUMENT;
    KeyPath key;
    if (!ComponentKeyPath(clsid, key))
        return HVIR_INVALID_CLSID;
    return MapStatus(ReadRegistryValue(HKEY_LOCAL_MACHINE, key.c_str(), name, type, buffer, size, byteCount),
                     HVIR_REGISTRY_ERROR, false);
}

HV_FUNCTION(tagHVINTRFCRESULT) HVConvertCLSIDToString(REFGUID guid, char* buffer, unsigned long size)
{
    char text[kGuidStringSize];
    if (!GuidToString(guid, text))
        return HVIR_INVALID_CLSID;
    // Without a buffer there is nothing to fill, whatever size comes with it.
    if (!buffer || size == 0)
        return HVIR_SUCCESS;
    const std::size_t n = std::min<std::size_t>(size - 1, kGuidStringLength);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return HVIR_SUCCESS;
}

HV_FUNCTION(tagHVINTRFCRESULT)
HVQueryRegistrySubKeyNameForComponent(REFCLSID clsid, char* buffer, unsigned long size, unsigned long* sizeNeeded)
{
    if (!sizeNeeded)
        return HVIR_INVALID_ARGUMENT;
    KeyPath key;
    if (!ComponentKeyPath(clsid, key))
        return HVIR_INVALID_CLSID;
    return ReturnPath(key, buffer, size, sizeNeeded);
}
