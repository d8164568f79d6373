// The module's exports, and its registration: COM class keys, the filter
// mapper's entry, the component registry entry, the check-bytes lookup and
// the MCI extension are made, made once however often the module registers,
// and removed again without touching anything else; the component entry
// creates the filter, and MCI opens and plays the sample on the sound device.
#include <objbase.h>
#include <strmif.h>
#include <uuids.h>
#include <mmsystem.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "component/include/hvcomponent.h"
#include "framework/tests/registry_reads.h"
#include "framework/tests/test_support.h"

using namespace qbxtest;

namespace {

const char kClassKey[] = "CLSID\\{19BC9BD7-93D7-43FD-9C37-D74CEA1259ED}";
const char kComponentKey[] = "SOFTWARE\\Halvern Tech\\Component Installed\\{19BC9BD7-93D7-43fd-9C37-D74CEA1259ED}";
const char kCategoryMemberKey[] =
    "SOFTWARE\\Halvern Tech\\Component Installed\\Category\\CATEGORY_Decoder\\{19BC9BD7-93D7-43fd-9C37-D74CEA1259ED}";
const char kLookupKey[] = "Media Type\\{E436EB83-524F-11CE-9F53-0020AF0BA770}\\{6C1A4E83-2B9D-4F57-A0E2-5D8B3C7F9146}";
const char kFilterInstance[] =
    "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\{19BC9BD7-93D7-43FD-9C37-D74CEA1259ED}";
const char kMciKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\MCI Extensions";
const CLSID kClsid = {0x19bc9bd7, 0x93d7, 0x43fd, {0x9c, 0x37, 0xd7, 0x4c, 0xea, 0x12, 0x59, 0xed}};

// What registration may touch. Of the shared registries (filters, the
// component registry) only this module's own keys are watched: other tests
// may use the rest at the same time.
std::string Watched()
{
    return DumpTree(HKEY_CLASSES_ROOT, "Media Type") + DumpTree(HKEY_CLASSES_ROOT, kFilterInstance) +
           DumpTree(HKEY_CLASSES_ROOT, kClassKey) + DumpTree(HKEY_LOCAL_MACHINE, kComponentKey) +
           DumpTree(HKEY_LOCAL_MACHINE, kCategoryMemberKey) + DumpTree(HKEY_LOCAL_MACHINE, kMciKey);
}

// How many filters the mapper lists with this class id among the filters
// that have an audio output pin.
int MapperEntries()
{
    std::vector<CLSID> found;
    if (!MapperFilters(MEDIATYPE_Audio, GUID_NULL, FALSE, &found))
        return -1;
    return static_cast<int>(
        std::count_if(found.begin(), found.end(), [](const CLSID& clsid) { return IsEqualCLSID(clsid, kClsid); }));
}

// Every name the module exports (see filter/README.md), in the order of the
// export table, which is sorted by name. The same in the 32- and 64-bit
// modules: the stdcall functions are exported without their decoration.
const char* const kExports[] = {
    "DllCanUnloadNow",
    "DllGetClassObject",
    "DllRegisterServer",
    "DllUnregisterServer",
    "HVAddRegistryKey",
    "HVConvertCLSIDToString",
    "HVCopyRegistryKey",
    "HVCreateInstance",
    "HVDeleteIniFileKeyName",
    "HVDeleteIniFileSectionName",
    "HVDeleteRegistryKey",
    "HVDeleteRegistryValueName",
    "HVEnumComponents",
    "HVFreeUnusedLibraries",
    "HVGenerateObjectID",
    "HVGetComponentFriendlyName",
    "HVGetIniFileKeyNames",
    "HVGetIniFileStringValueData",
    "HVGetObjectKey",
    "HVGetRegistryStringValueData",
    "HVMeasureTiming",
    "HVQueryRegistrySubKeyNameForComponent",
    "HVQueryRegistrySubKeyNameForObjectSettings",
    "HVRegisterServer",
    "HVRegisterServerEx",
    "HVRetrieveComponentPropertyValue",
    "HVRetrieveObjectPropertyValue",
    "HVSaveComponentPropertyValue",
    "HVSaveObjectPropertyValue",
    "HVSetIniFileStringValueData",
    "HVSetRegistryStringValueData",
    "HVUnregisterServer",
    // CHVGlobalMemObj: Create, Destroy, the constructor and destructor (both
    // of the compiler's entry points each) and the assignment.
    "_ZN15CHVGlobalMemObj6CreateEmPKcPiPm",
    "_ZN15CHVGlobalMemObj7DestroyEPm",
    "_ZN15CHVGlobalMemObjC1Ev",
    "_ZN15CHVGlobalMemObjC2Ev",
    "_ZN15CHVGlobalMemObjD1Ev",
    "_ZN15CHVGlobalMemObjD2Ev",
    "_ZN15CHVGlobalMemObjaSERKS_",
};

// The export table of a loaded module: its names, and how many exports it
// has in all (by name or by ordinal only).
struct ExportTable {
    std::vector<std::string> names;
    DWORD functions = 0;
};

ExportTable ExportsOf(HMODULE module)
{
    ExportTable table;
    const auto* base = reinterpret_cast<const BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE)
        return table;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE)
        return table;
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (entry.VirtualAddress == 0)
        return table;
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        table.names.push_back(reinterpret_cast<const char*>(base + names[i]));
    table.functions = exports->NumberOfFunctions;
    return table;
}

TEST(ModuleExports, AreExactlyTheDocumentedNames)
{
    ComServerModule module("QbxSrc.ax");
    ASSERT_TRUE(module.Loaded());
    const ExportTable table = ExportsOf(module.Handle());
    const std::vector<std::string> expected(std::begin(kExports), std::end(kExports));
    EXPECT_EQ(expected, table.names);
    // None is exported by ordinal alone.
    EXPECT_EQ(table.names.size(), table.functions);
    for (const std::string& name : table.names)
        EXPECT_NE(nullptr, module.Export<FARPROC>(name.c_str())) << name;
}

class RegistrationTest : public ::testing::Test {
protected:
    typedef HRESULT(STDAPICALLTYPE* EntryFn)();
    void SetUp() override
    {
        ASSERT_TRUE(module_.Loaded());
        register_ = module_.Export<EntryFn>("DllRegisterServer");
        unregister_ = module_.Export<EntryFn>("DllUnregisterServer");
        ASSERT_TRUE(register_ && unregister_);
    }

    ScopedCoInit com_;
    ComServerModule module_ {"QbxSrc.ax"};
    EntryFn register_ = nullptr;
    EntryFn unregister_ = nullptr;
};

TEST_F(RegistrationTest, RegistersEverywhereOnceAndUnregistersExactly)
{
    // The steady state without the module, after one round trip.
    ASSERT_HR(S_OK, register_());
    ASSERT_HR(S_OK, unregister_());
    const std::string before = Watched();
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
    EXPECT_EQ(0, MapperEntries());

    ASSERT_HR(S_OK, register_());
    ASSERT_HR(S_OK, register_());

    // COM class.
    char modulePath[MAX_PATH];
    GetModuleFileNameA(module_.Handle(), modulePath, MAX_PATH);
    const std::string server = std::string(kClassKey) + "\\InprocServer32";
    EXPECT_EQ("Halvern QBX Filter", RegistryString(HKEY_CLASSES_ROOT, kClassKey, nullptr));
    EXPECT_EQ(modulePath, RegistryString(HKEY_CLASSES_ROOT, server.c_str(), nullptr));
    DWORD length = 0;
    EXPECT_EQ("Both", RegistryString(HKEY_CLASSES_ROOT, server.c_str(), "ThreadingModel", &length));
    EXPECT_EQ(5u, length);

    // Filter registry: one entry, found among the audio sources.
    EXPECT_EQ(1, MapperEntries());

    // Component registry, with the media format beside the library's own values.
    EXPECT_EQ("qbx", RegistryString(HKEY_LOCAL_MACHINE, kComponentKey, "Media Format", &length));
    EXPECT_EQ(4u, length);
    HKEY component;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kComponentKey, 0, KEY_READ, &component));
    DWORD values = 0;
    RegQueryInfoKeyA(component, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                     nullptr, nullptr);
    RegCloseKey(component);
    EXPECT_GT(values, 1u);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kCategoryMemberKey));

    // Source-filter lookup by the file's first four bytes.
    EXPECT_EQ("0,4,,51425820", RegistryString(HKEY_CLASSES_ROOT, kLookupKey, "0"));
    EXPECT_EQ("{19BC9BD7-93D7-43FD-9C37-D74CEA1259ED}", RegistryString(HKEY_CLASSES_ROOT, kLookupKey, "Source Filter"));

    // The device MCI opens .qbx files with.
    EXPECT_EQ("MPEGVideo", RegistryString(HKEY_LOCAL_MACHINE, kMciKey, "qbx", &length));
    EXPECT_EQ(10u, length);

    ASSERT_HR(S_OK, unregister_());
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kComponentKey));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kCategoryMemberKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kLookupKey));
    EXPECT_EQ("<missing>", RegistryString(HKEY_LOCAL_MACHINE, kMciKey, "qbx"));
    EXPECT_EQ(0, MapperEntries());
    EXPECT_EQ(before, Watched());

    // Unregistering what is not registered succeeds and changes nothing.
    EXPECT_HR(S_OK, unregister_());
    EXPECT_EQ(before, Watched());
}

TEST_F(RegistrationTest, ComponentEntryCreatesTheFilter)
{
    // The maker's programs create components from the component registry,
    // which names this module's file: the entry registration writes must
    // lead to the filter.
    using CreateFn = decltype(&HVCreateInstance);
    using FreeFn = decltype(&HVFreeUnusedLibraries);
    const auto create = module_.Export<CreateFn>("HVCreateInstance");
    const auto freeUnused = module_.Export<FreeFn>("HVFreeUnusedLibraries");
    ASSERT_TRUE(create && freeUnused);
    ASSERT_HR(S_OK, register_());

    IBaseFilter* filter = nullptr;
    EXPECT_EQ(HVIR_SUCCESS, create(kClsid, nullptr, 0, IID_IBaseFilter, reinterpret_cast<void**>(&filter)));
    ASSERT_NE(nullptr, filter);
    CLSID clsid = GUID_NULL;
    EXPECT_HR(S_OK, filter->GetClassID(&clsid));
    EXPECT_TRUE(IsEqualCLSID(kClsid, clsid));
    IFileSourceFilter* file = nullptr;
    EXPECT_HR(S_OK, filter->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&file)));
    if (file)
        file->Release();
    filter->Release();
    freeUnused();

    ASSERT_HR(S_OK, unregister_());
    filter = nullptr;
    EXPECT_EQ(HVIR_NOT_REGISTERED, create(kClsid, nullptr, 0, IID_IBaseFilter, reinterpret_cast<void**>(&filter)));
    EXPECT_EQ(nullptr, filter);
}

// What an MCI command answers: its error code and its text.
struct MciAnswer {
    MCIERROR error;
    std::string text;
};

MciAnswer Mci(const std::string& command)
{
    char text[256] = {};
    const MCIERROR error = mciSendStringA(command.c_str(), text, sizeof text, nullptr);
    return {error, text};
}

std::string SamplePath()
{
    std::string path = std::string(QBX_SOURCE_DIR) + "/samples/speech.qbx";
    for (char& c : path)
        c = c == '/' ? '\\' : c;
    return path;
}

TEST_F(RegistrationTest, MciOpensQbxFilesByTheirExtension)
{
    const std::string open = "open \"" + SamplePath() + "\" alias a";
    ASSERT_HR(S_OK, unregister_());
    ASSERT_EQ(static_cast<MCIERROR>(MCIERR_EXTENSION_NOT_FOUND), Mci(open).error);
    const REGSAM other = OtherView();
    const std::string otherBefore = other ? DumpTree(HKEY_LOCAL_MACHINE, kMciKey, other) : "";

    ASSERT_HR(S_OK, register_());
    // Each module serves the MCI programs of its own kind: the other
    // registry view is theirs.
    if (other) {
        EXPECT_EQ(otherBefore, DumpTree(HKEY_LOCAL_MACHINE, kMciKey, other));
    }
    // Opened by its extension, measured and played to its end on the sound
    // device.
    const MciAnswer opened = Mci(open);
    ASSERT_EQ(0u, opened.error);
    EXPECT_EQ("5244", Mci("status a length").text);
    const DWORD started = GetTickCount();
    EXPECT_EQ(0u, Mci("play a wait").error);
    // Documented to return once played to the end; some runtimes return at
    // once and play on until the mode says so.
    long furthest = 0;
    std::string mode;
    while (GetTickCount() - started < 15000) {
        furthest = std::max(furthest, std::atol(Mci("status a position").text.c_str()));
        mode = Mci("status a mode").text;
        if (mode != "playing")
            break;
        Sleep(20);
    }
    EXPECT_EQ("stopped", mode);
    EXPECT_GE(GetTickCount() - started, 4500u) << "played in real time";
    EXPECT_GE(furthest, 5000) << "ms played";
    EXPECT_EQ(0u, Mci("close a").error);

    ASSERT_HR(S_OK, unregister_());
    EXPECT_EQ(static_cast<MCIERROR>(MCIERR_EXTENSION_NOT_FOUND), Mci(open).error);
}

TEST_F(RegistrationTest, AnotherProgramsMciDeviceForQbxStaysItsOwn)
{
    const auto SetMci = [](const char* device) {
        HKEY key;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMciKey, 0, KEY_SET_VALUE, &key));
        RegSetValueExA(key, "qbx", 0, REG_SZ, reinterpret_cast<const BYTE*>(device),
                       static_cast<DWORD>(strlen(device) + 1));
        RegCloseKey(key);
    };
    ASSERT_HR(S_OK, unregister_());

    // There before registration.
    SetMci("OtherDevice");
    const std::string before = DumpTree(HKEY_LOCAL_MACHINE, kMciKey);
    EXPECT_HR(S_OK, register_());
    EXPECT_EQ("OtherDevice", RegistryString(HKEY_LOCAL_MACHINE, kMciKey, "qbx"));
    EXPECT_HR(S_OK, unregister_());
    EXPECT_EQ(before, DumpTree(HKEY_LOCAL_MACHINE, kMciKey));

    // Put there after registration.
    RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, kMciKey, "qbx");
    EXPECT_HR(S_OK, register_());
    EXPECT_EQ("MPEGVideo", RegistryString(HKEY_LOCAL_MACHINE, kMciKey, "qbx"));
    SetMci("OtherDevice");
    EXPECT_HR(S_OK, unregister_());
    EXPECT_EQ("OtherDevice", RegistryString(HKEY_LOCAL_MACHINE, kMciKey, "qbx"));

    RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, kMciKey, "qbx");
}

TEST_F(RegistrationTest, AComponentRegistryFailureDoesNotStopRegistration)
{
    ASSERT_HR(S_OK, unregister_());
    // A component key that refuses every access: the component library can
    // write nothing, the module's own value cannot go in either.
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(HKEY_LOCAL_MACHINE, kComponentKey, 0, nullptr, 0, WRITE_DAC, nullptr, &key, nullptr));
    ACL empty;
    ASSERT_TRUE(InitializeAcl(&empty, sizeof empty, ACL_REVISION));
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              SetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &empty, nullptr));
    RegCloseKey(key);
    HKEY probe;
    ASSERT_EQ(ERROR_ACCESS_DENIED, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kComponentKey, 0, KEY_SET_VALUE, &probe));

    const HRESULT registered = register_();
    const bool classKey = KeyExists(HKEY_CLASSES_ROOT, kClassKey);
    const int entries = MapperEntries();
    const std::string mci = RegistryString(HKEY_LOCAL_MACHINE, kMciKey, "qbx");
    const HRESULT unregistered = unregister_();

    // Open the key to everyone again and remove it; a round trip of the
    // module then removes the component registry's parent keys as well.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kComponentKey, 0, WRITE_DAC, &key));
    SetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    EXPECT_EQ("<missing>", RegistryString(HKEY_LOCAL_MACHINE, kComponentKey, "Media Format"));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_LOCAL_MACHINE, kComponentKey));
    ASSERT_HR(S_OK, register_());
    ASSERT_HR(S_OK, unregister_());

    EXPECT_HR(S_OK, registered);
    EXPECT_TRUE(classKey);
    EXPECT_EQ(1, entries);
    EXPECT_EQ("MPEGVideo", mci);
    EXPECT_HR(S_OK, unregistered);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kComponentKey));
}

}  // namespace
