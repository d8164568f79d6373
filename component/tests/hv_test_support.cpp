/*
 * Loads the library under test once and supplies the registry helpers and the fixture that the
 * component tests share. The first call of Hv() loads the DLL and resolves its exports, and later
 * calls return the same table; a missing DLL or export aborts the process, so tests don't run with
 * a half-filled table. The fixture draws a fresh CLSID in SetUp, tests build their registry keys
 * under it, and TearDown deletes those keys under both roots.
 */
#include "component/tests/hv_test_support.h"

#include <aclapi.h>
#include <shlwapi.h>

#include <cstdlib>
#include <cstdio>

namespace {

template <typename F>
void Resolve(HMODULE module, F& entry, const char* name)
{
    FARPROC proc = GetProcAddress(module, name);
    if (!proc) {
        std::fprintf(stderr, "hvcomponent_test.dll exports no %s\n", name);
        std::abort();
    }
    // The step through void (*)() avoids warnings about casts between unlike function types. Only
    // the export's name is checked at run time; the signature is taken from the header.
    entry = reinterpret_cast<F>(reinterpret_cast<void (*)()>(proc));
}

HvLibrary Load()
{
    HvLibrary library;
    const std::string path = ExeDirectory() + "hvcomponent_test.dll";
    library.module = LoadLibraryA(path.c_str());
    if (!library.module) {
        std::fprintf(stderr, "cannot load %s (error %lu)\n", path.c_str(), GetLastError());
        std::abort();
    }
// Each listed name becomes a call such as Resolve(library.module, library.HVCreateInstance,
// "HVCreateInstance"), so the list alone decides what is declared and loaded.
#define HV_TEST_RESOLVE(name) Resolve(library.module, library.name, #name);
    HV_TEST_EXPORTS(HV_TEST_RESOLVE)
#undef HV_TEST_RESOLVE
    return library;
}

void SetAccessList(HKEY root, const std::string& path, PACL acl)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(root, path.c_str(), 0, WRITE_DAC, &key), ERROR_SUCCESS) << path;
    const DWORD status =
        SetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, acl, nullptr);
    RegCloseKey(key);
    ASSERT_EQ(status, ERROR_SUCCESS) << path;
}

}  // namespace

const HvLibrary& Hv()
{
    static const HvLibrary library = Load();
    return library;
}

std::string ExeDirectory()
{
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A result equal to MAX_PATH means the path was cut off, so it is treated like a failure.
    if (n == 0 || n >= MAX_PATH)
        return ".\\";
    PathRemoveFileSpecA(path);
    return std::string(path) + "\\";
}

std::string GuidText(const GUID& guid)
{
    // 32 hex digits, 4 hyphens and 2 braces make 38 characters, plus the NUL.
    wchar_t wide[39];
    StringFromGUID2(guid, wide, 39);
    std::string text;
    for (int i = 0; i < 38; ++i)
        text += static_cast<char>(wide[i]);
    return text;
}

GUID NewGuid()
{
    GUID guid {};
    EXPECT_EQ(CoCreateGuid(&guid), S_OK);
    return guid;
}

std::optional<RegValue> ReadValue(HKEY root, const std::string& path, const char* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    RegValue value;
    DWORD size = 0;
    LONG status = RegQueryValueExA(key, name, nullptr, &value.type, nullptr, &size);
    if (status == ERROR_SUCCESS) {
        value.data.resize(size);
        status = RegQueryValueExA(key, name, nullptr, &value.type, value.data.data(), &size);
        // The second query reports what it really wrote, so the vector is cut to that.
        value.data.resize(size);
    }
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    // Strings are compared without their NUL.
    if (value.type == REG_SZ && !value.data.empty() && value.data.back() == 0)
        value.data.pop_back();
    return value;
}

void CreateKey(HKEY root, const std::string& path)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS)
        << path;
    RegCloseKey(key);
}

void WriteValue(HKEY root, const std::string& path, const char* name, DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS)
        << path;
    const LONG status = RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
    ASSERT_EQ(status, ERROR_SUCCESS) << path;
}

void WriteString(HKEY root, const std::string& path, const char* name, const std::string& text)
{
    WriteValue(root, path, name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

void DeleteTree(HKEY root, const std::string& path)
{
    // Results are ignored because TearDown also calls this for keys a test never made.
    RegDeleteTreeA(root, path.c_str());
    RegDeleteKeyA(root, path.c_str());
}

void DenyAllAccess(HKEY root, const std::string& path)
{
    // A bare ACL header with no entries grants nothing to anyone.
    ACL empty;
    ASSERT_TRUE(InitializeAcl(&empty, sizeof(empty), ACL_REVISION));
    SetAccessList(root, path, &empty);
}

// A null list, unlike an empty one, lets everyone in. Inheritance stays cut off.
void RestoreAccess(HKEY root, const std::string& path) { SetAccessList(root, path, nullptr); }

void ComponentTest::SetUp()
{
    Hv();
    clsid = NewGuid();
    clsidText = GuidText(clsid);
    category = "CATEGORY_Test" + clsidText;
}

void ComponentTest::TearDown()
{
    DeleteTree(HKEY_LOCAL_MACHINE, ComponentKey());
    DeleteTree(HKEY_CURRENT_USER, ComponentKey());
    DeleteTree(HKEY_LOCAL_MACHINE, CategoryKey());
    // Parents that the tests brought into being go when nothing else is in them.
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        // The innermost key goes first, since a parent counts as empty only after its child is
        // gone.
        SHDeleteEmptyKeyA(root, "SOFTWARE\\Halvern Tech\\Component Installed\\Category");
        SHDeleteEmptyKeyA(root, "SOFTWARE\\Halvern Tech\\Component Installed");
        SHDeleteEmptyKeyA(root, "SOFTWARE\\Halvern Tech");
    }
}
