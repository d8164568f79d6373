// Plain Win32 reads of the registry for the tests that check what a module
// registers: whether a key is there, a string value, a whole tree as text to
// compare before and after, and the filters the real mapper lists.
#pragma once

#include <windows.h>
#include <strmif.h>
#include <uuids.h>

#include <string>
#include <vector>

namespace qbxtest {

// The registry view of the other kind of process (32-bit for a 64-bit test,
// 64-bit for a 32-bit one), or 0 on a system that has only one.
inline REGSAM OtherView()
{
    if (sizeof(void*) == 8)
        return KEY_WOW64_32KEY;
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64 ? KEY_WOW64_64KEY : 0;
}

inline bool KeyExists(HKEY root, const std::string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// A REG_SZ value, or "<missing>"; *length receives its stored byte count.
inline std::string RegistryString(HKEY root, const std::string& path, const char* name, DWORD* length = nullptr)
{
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<missing>";
    char data[1024] = {};
    DWORD size = sizeof data - 1, type = 0;
    const LONG error = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (length)
        *length = size;
    return error == ERROR_SUCCESS && type == REG_SZ ? std::string(data) : "<missing>";
}

// Every key and value below path, in enumeration order, as text; in the
// process's own registry view unless another is given.
inline std::string DumpTree(HKEY root, const std::string& path, REGSAM view = 0)
{
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return "";
    std::string out = "[" + path + "]\n";
    for (DWORD i = 0;; ++i) {
        char name[512];
        BYTE data[4096];
        DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
        if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS)
            break;
        out += std::string(name) + "=" + std::to_string(type) + ":" +
               std::string(reinterpret_cast<char*>(data), dataSize) + "\n";
    }
    for (DWORD i = 0;; ++i) {
        char name[512];
        DWORD nameSize = sizeof name;
        if (RegEnumKeyExA(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        out += DumpTree(root, path + "\\" + name, view);
    }
    RegCloseKey(key);
    return out;
}

// The class ids of the filters the real mapper lists with an output pin of
// the type major/minor (exactly that type, or one it matches with
// exactMatch FALSE), in its order. False when there is no mapper.
inline bool MapperFilters(const GUID& major, const GUID& minor, BOOL exactMatch, std::vector<CLSID>* found)
{
    found->clear();
    IFilterMapper2* mapper = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                reinterpret_cast<void**>(&mapper))))
        return false;
    const GUID types[2] = {major, minor};
    IEnumMoniker* monikers = nullptr;
    if (SUCCEEDED(mapper->EnumMatchingFilters(&monikers, 0, exactMatch, MERIT_DO_NOT_USE, FALSE, 0, nullptr, nullptr,
                                              nullptr, FALSE, TRUE, 1, types, nullptr, nullptr)) &&
        monikers) {
        IMoniker* moniker = nullptr;
        while (monikers->Next(1, &moniker, nullptr) == S_OK) {
            IPropertyBag* bag = nullptr;
            if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)))) {
                VARIANT value;
                VariantInit(&value);
                CLSID clsid = GUID_NULL;
                if (SUCCEEDED(bag->Read(L"CLSID", &value, nullptr)) && value.vt == VT_BSTR &&
                    SUCCEEDED(CLSIDFromString(value.bstrVal, &clsid)))
                    found->push_back(clsid);
                VariantClear(&value);
                bag->Release();
            }
            moniker->Release();
        }
        monikers->Release();
    }
    mapper->Release();
    return true;
}

}  // namespace qbxtest
