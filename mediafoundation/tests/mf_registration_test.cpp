// What regsvr32 makes of QbxSrc.ax for Media Foundation and the shell: the
// two COM classes, the byte-stream handler entries by extension and by
// content type and the property handler entry, each in the registry view of
// the module's own kind, written once however often it registers and
// removed again without touching anything else. And the module loads
// without Media Foundation: it imports none of its libraries.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "framework/tests/registry_reads.h"
#include "framework/tests/test_support.h"
#include "mediafoundation/tests/mf_test_support.h"

using namespace qbxmftest;
using qbxtest::DumpTree;
using qbxtest::OtherView;
using qbxtest::RegistryString;

namespace {

// Both class keys are relative to HKEY_CLASSES_ROOT, the other paths below to HKEY_LOCAL_MACHINE.
// The tests repeat the two CLSIDs as plain strings, so a changed CLSID has to be changed there
// too.
const char kHandlerKey[] = "CLSID\\{E5A1C2D7-3B84-4F6E-9A15-7C2D8E4B6F31}";
const char kPropertyKey[] = "CLSID\\{4F8B2E61-9D37-4C5A-B2E8-1A6F3D9C7E54}";
const char kByteStreamHandlers[] = "SOFTWARE\\Microsoft\\Windows Media Foundation\\ByteStreamHandlers";
const char kPropertyHandlers[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PropertySystem\\PropertyHandlers";
const char kQbxPropertyHandler[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PropertySystem\\PropertyHandlers\\.qbx";

// One text for all the places registration writes to. The two handler lists are dumped from their
// parent keys, not just the .qbx entries, so a change to another program's handler shows up as
// well. With view 0 the dump is of the process's own registry view.
std::string Watched(REGSAM view = 0)
{
    return DumpTree(HKEY_LOCAL_MACHINE, kByteStreamHandlers, view) +
           DumpTree(HKEY_LOCAL_MACHINE, kPropertyHandlers, view) + DumpTree(HKEY_CLASSES_ROOT, kHandlerKey, view) +
           DumpTree(HKEY_CLASSES_ROOT, kPropertyKey, view);
}

// Makes clsid the default value of the .qbx key, creating the key if it is absent and overwriting
// the value if it is there. A failed ASSERT_EQ leaves only this helper; the calling test runs on.
void SetPropertyHandler(const char* clsid)
{
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, kQbxPropertyHandler, 0, nullptr, 0, KEY_SET_VALUE,
                                             nullptr, &key, nullptr));
    RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid),
                   static_cast<DWORD>(strlen(clsid) + 1));
    RegCloseKey(key);
}

TEST(MfRegistration, Regsvr32WritesEveryEntryOnceAndRemovesExactlyThose)
{
    // A full round first, so that the snapshot below shows what an unregistration leaves behind,
    // whatever state the registry was in before the test.
    ASSERT_TRUE(MfEnvironment::Regsvr32(false));
    ASSERT_TRUE(MfEnvironment::Regsvr32(true));
    const std::string before = Watched();
    const REGSAM other = OtherView();
    const std::string otherBefore = other ? Watched(other) : "";

    // The second registration meets the entries of the first. It must succeed, and leave nothing
    // extra that the comparison after unregistering would find.
    ASSERT_TRUE(MfEnvironment::Regsvr32(false));
    ASSERT_TRUE(MfEnvironment::Regsvr32(false));
    const std::string module = qbxtest::PathBesideTestExe("QbxSrc.ax");
    for (const char* key : {kHandlerKey, kPropertyKey}) {
        SCOPED_TRACE(key);
        const std::string server = std::string(key) + "\\InprocServer32";
        EXPECT_EQ(module, RegistryString(HKEY_CLASSES_ROOT, server, nullptr));
        // The source resolver creates the handler on a work-queue thread.
        EXPECT_EQ("Both", RegistryString(HKEY_CLASSES_ROOT, server, "ThreadingModel"));
    }
    EXPECT_EQ("Halvern QBX Byte Stream Handler", RegistryString(HKEY_CLASSES_ROOT, kHandlerKey, nullptr));
    EXPECT_EQ("Halvern QBX Property Handler", RegistryString(HKEY_CLASSES_ROOT, kPropertyKey, nullptr));
    // In the byte-stream lists the CLSID is the name of a value under the extension or content
    // type key, and the description is its data.
    const char handler[] = "{E5A1C2D7-3B84-4F6E-9A15-7C2D8E4B6F31}";
    for (const char* by : {"\\.qbx", "\\audio/x-qbx"}) {
        DWORD length = 0;
        EXPECT_EQ("Halvern QBX voice recording source",
                  RegistryString(HKEY_LOCAL_MACHINE, std::string(kByteStreamHandlers) + by, handler, &length))
            << by;
        // 34 characters and the terminating null: the stored size must include it.
        EXPECT_EQ(35u, length);
    }
    EXPECT_EQ("{4F8B2E61-9D37-4C5A-B2E8-1A6F3D9C7E54}",
              RegistryString(HKEY_LOCAL_MACHINE, kQbxPropertyHandler, nullptr));
    // Each module serves the players of its own kind: the other view is theirs.
    if (other) {
        // Compared while the module is still registered, since an entry wrongly written to the
        // other view could be gone again after unregistering.
        EXPECT_EQ(otherBefore, Watched(other));
    }

    ASSERT_TRUE(MfEnvironment::Regsvr32(true));
    EXPECT_EQ(before, Watched());
    // Now there is nothing left to remove: this must still succeed and change nothing.
    ASSERT_TRUE(MfEnvironment::Regsvr32(true));
    EXPECT_EQ(before, Watched());
}

// Covers both orders: the other handler is there before registration, or replaces the module's
// entry after it. Either way neither registering nor unregistering may touch it.
TEST(MfRegistration, AnotherProgramsPropertyHandlerForQbxStaysItsOwn)
{
    const char otherHandler[] = "{01234567-89AB-CDEF-0123-456789ABCDEF}";
    ASSERT_TRUE(MfEnvironment::Regsvr32(true));
    SetPropertyHandler(otherHandler);
    ASSERT_TRUE(MfEnvironment::Regsvr32(false));
    EXPECT_EQ(otherHandler, RegistryString(HKEY_LOCAL_MACHINE, kQbxPropertyHandler, nullptr));
    ASSERT_TRUE(MfEnvironment::Regsvr32(true));
    EXPECT_EQ(otherHandler, RegistryString(HKEY_LOCAL_MACHINE, kQbxPropertyHandler, nullptr));

    // Put there after registration.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kQbxPropertyHandler);
    ASSERT_TRUE(MfEnvironment::Regsvr32(false));
    // Overwrites what the registration just wrote, so unregistering has to go by the value it
    // finds, not by having registered before.
    SetPropertyHandler(otherHandler);
    ASSERT_TRUE(MfEnvironment::Regsvr32(true));
    EXPECT_EQ(otherHandler, RegistryString(HKEY_LOCAL_MACHINE, kQbxPropertyHandler, nullptr));
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kQbxPropertyHandler);
}

// The names of the DLLs a module imports, in lower case.
std::vector<std::string> ImportsOf(HMODULE module)
{
    std::vector<std::string> names;
    // A loaded module's handle is its base address, so the header's relative addresses can simply
    // be added to it. Delay-loaded DLLs are listed in another directory and are not found here.
    const auto* base = reinterpret_cast<const BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (entry.VirtualAddress == 0)
        return names;
    // The descriptor array has no count; an entry with a zero Name ends it.
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + entry.VirtualAddress); d->Name; ++d) {
        std::string name = reinterpret_cast<const char*>(base + d->Name);
        // Import names may be in any case. The unsigned char parameter keeps tolower from being
        // given a negative value.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        names.push_back(name);
    }
    return names;
}

TEST(MfRegistration, TheModuleImportsNoMediaFoundationLibrary)
{
    // Loaded as COM loads it.
    HMODULE module = LoadLibraryA(qbxtest::PathBesideTestExe("QbxSrc.ax").c_str());
    ASSERT_NE(nullptr, module);
    const std::vector<std::string> imports = ImportsOf(module);
    // An empty list would let the loop below pass without checking anything.
    EXPECT_FALSE(imports.empty());
    // rfind from position 0 can match only at the start: mfplat.dll gives 0 and fails,
    // kernel32.dll gives npos and passes.
    for (const std::string& name : imports)
        EXPECT_TRUE(name.rfind("mf", 0) != 0 && name != "propsys.dll") << name;
    FreeLibrary(module);
}

}  // namespace

// The environment is added before the tests run, and googletest takes ownership of it, so it is
// not deleted here.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new MfEnvironment(false));
    return RUN_ALL_TESTS();
}
