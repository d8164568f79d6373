// Components: string forms, friendly names, property values, enumeration by
// category, and creation through the component's own module.
#include "component/tests/hv_test_support.h"

#include <algorithm>
#include <cstring>

namespace {

// ---------------------------------------------------------------- exports

TEST(ComponentExports, EveryFunctionIsExportedByItsPlainName)
{
    // The function names come from one macro list, so a name added to HV_TEST_EXPORTS is checked
    // here without touching the test. On 32-bit x86, __stdcall normally decorates a name, as in
    // _HVFoo@8, and a lookup by the plain name then finds nothing.
    const HMODULE module = Hv().module;
    for (const char* name : {
#define HV_TEST_NAME(name) #name,
             HV_TEST_EXPORTS(HV_TEST_NAME)
#undef HV_TEST_NAME
         }) {
        EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
    }
}

// ---------------------------------------------------------- string forms

TEST(ConvertCLSIDToString, WritesTheUpperCaseFormAndCutsSmallBuffersTerminated)
{
    const GUID guid = {0x19bc9bd7, 0x93d7, 0x43fd, {0x9c, 0x37, 0xd7, 0x4c, 0xea, 0x12, 0x59, 0xed}};
    const std::string full = "{19BC9BD7-93D7-43FD-9C37-D74CEA1259ED}";
    struct Case {
        unsigned long size;
        std::string expected;
    };
    // The full form has 38 characters, so 39 bytes is the smallest size that holds it with its
    // NUL. Size 38 keeps 37 characters, size 10 keeps 9, and size 1 leaves room for the NUL alone.
    // Cutting is not an error here: every size reports success.
    const Case cases[] = {{50, full}, {39, full}, {38, full.substr(0, 37)}, {10, full.substr(0, 9)}, {1, ""}};
    for (const Case& c : cases) {
        GuardedBuffer buffer(c.size);
        EXPECT_EQ(Hv().HVConvertCLSIDToString(guid, buffer.data(), c.size), HVIR_SUCCESS) << c.size;
        EXPECT_STREQ(buffer.data(), c.expected.c_str()) << c.size;
        EXPECT_TRUE(buffer.GuardIntact()) << c.size;
    }
    // With size 0 there is no room even for a terminator, so a buffer that is not null must stay
    // as it was.
    GuardedBuffer none(0);
    EXPECT_EQ(Hv().HVConvertCLSIDToString(guid, none.data(), 0), HVIR_SUCCESS);
    EXPECT_TRUE(none.Untouched());
    // A null buffer receives nothing, whatever size comes with it.
    for (unsigned long size : {0ul, 1ul, 39ul})
        EXPECT_EQ(Hv().HVConvertCLSIDToString(guid, nullptr, size), HVIR_SUCCESS) << size;
}

// Adds nothing to ComponentTest; it only gives the tests below a suite name of their own.
class ComponentFunctions : public ComponentTest {};

TEST_F(ComponentFunctions, QueryRegistrySubKeyNameFollowsThePathRule)
{
    const std::string path = ComponentKey();
    const unsigned long length = static_cast<unsigned long>(path.size());
    // kUnwritten is a marker put in before a call; finding it afterwards shows that the function
    // did not store a size.
    unsigned long needed = kUnwritten;
    EXPECT_EQ(Hv().HVQueryRegistrySubKeyNameForComponent(clsid, nullptr, 0, &needed), HVIR_SUCCESS);
    EXPECT_EQ(needed, length + 1);

    struct Case {
        unsigned long size;
        tagHVINTRFCRESULT result;
    };
    // A size equal to the path's length fails because the NUL needs one byte more.
    for (const Case& c :
         {Case {length, HVIR_BUFFER_TOO_SMALL}, Case {length + 1, HVIR_SUCCESS}, Case {length + 20, HVIR_SUCCESS}}) {
        GuardedBuffer buffer(c.size);
        needed = kUnwritten;
        EXPECT_EQ(Hv().HVQueryRegistrySubKeyNameForComponent(clsid, buffer.data(), c.size, &needed), c.result)
            << c.size;
        if (c.result == HVIR_SUCCESS) {
            // The needed size is stored for a size query or a short buffer, not on success, so a
            // caller must not use it as the length of the text.
            EXPECT_EQ(needed, kUnwritten);
            EXPECT_EQ(std::string(buffer.data()), path);
        } else {
            EXPECT_EQ(needed, length + 1);
        }
        EXPECT_TRUE(buffer.GuardIntact()) << c.size;
    }
    // With neither a buffer nor a place for the size the call could deliver nothing, so it is
    // refused.
    EXPECT_EQ(Hv().HVQueryRegistrySubKeyNameForComponent(clsid, nullptr, 0, nullptr), HVIR_INVALID_ARGUMENT);
}

// -------------------------------------------------------- friendly names

TEST_F(ComponentFunctions, FriendlyNameFollowsTheStringReadRule)
{
    WriteString(HKEY_LOCAL_MACHINE, ComponentKey(), nullptr, "Ten chars!");
    unsigned long needed = kUnwritten;
    EXPECT_EQ(Hv().HVGetComponentFriendlyName(clsid, nullptr, 0, &needed), HVIR_SUCCESS);
    EXPECT_EQ(needed, 12u);  // 11 bytes stored, plus one

    struct Case {
        unsigned long size;
        tagHVINTRFCRESULT result;
    };
    // Unlike the path query, the size reported here is one more than the smallest that works: 11
    // bytes hold "Ten chars!" and its NUL, yet 12 is reported. Size 0 with a real buffer counts as
    // too small; only a null buffer makes the call a size query.
    for (const Case& c : {Case {0, HVIR_BUFFER_TOO_SMALL}, Case {10, HVIR_BUFFER_TOO_SMALL}, Case {11, HVIR_SUCCESS},
                          Case {12, HVIR_SUCCESS}, Case {64, HVIR_SUCCESS}}) {
        GuardedBuffer buffer(c.size);
        needed = kUnwritten;
        EXPECT_EQ(Hv().HVGetComponentFriendlyName(clsid, buffer.data(), c.size, &needed), c.result) << c.size;
        if (c.result == HVIR_SUCCESS) {
            EXPECT_STREQ(buffer.data(), "Ten chars!");
            EXPECT_EQ(needed, kUnwritten);
        } else {
            EXPECT_EQ(needed, 12u);
        }
        EXPECT_TRUE(buffer.GuardIntact()) << c.size;
    }
}

TEST_F(ComponentFunctions, FriendlyNameFailures)
{
    char buffer[64];
    unsigned long needed = kUnwritten;
    EXPECT_EQ(Hv().HVGetComponentFriendlyName(clsid, buffer, sizeof(buffer), &needed), HVIR_NOT_REGISTERED);
    // The size pointer is required even when the buffer is large enough, and its absence is
    // reported ahead of the missing registration.
    EXPECT_EQ(Hv().HVGetComponentFriendlyName(clsid, buffer, sizeof(buffer), nullptr), HVIR_INVALID_ARGUMENT);
    const DWORD number = 5;
    // A default value that exists but is not a string counts as no friendly name at all, giving
    // the same result as a missing entry.
    WriteValue(HKEY_LOCAL_MACHINE, ComponentKey(), nullptr, REG_DWORD, &number, sizeof(number));
    EXPECT_EQ(Hv().HVGetComponentFriendlyName(clsid, buffer, sizeof(buffer), &needed), HVIR_NOT_REGISTERED);
    EXPECT_EQ(needed, kUnwritten);
}

TEST_F(ComponentFunctions, FriendlyNameStoredWithoutItsNulIsTerminated)
{
    // The registry stores the bytes it is given, so a REG_SZ value can lack its NUL. Here 4 bytes
    // are stored, and the reader must supply the terminator without writing past the caller's
    // buffer.
    WriteValue(HKEY_LOCAL_MACHINE, ComponentKey(), nullptr, REG_SZ, "abcd", 4);
    unsigned long needed = kUnwritten;
    GuardedBuffer exact(4);
    EXPECT_EQ(Hv().HVGetComponentFriendlyName(clsid, exact.data(), exact.size(), &needed), HVIR_BUFFER_TOO_SMALL);
    EXPECT_GE(needed, 5u);  // the platform may count room for the NUL it adds
    EXPECT_TRUE(exact.GuardIntact());
    // Five bytes are just enough for "abcd" and the added NUL.
    GuardedBuffer room(5);
    EXPECT_EQ(Hv().HVGetComponentFriendlyName(clsid, room.data(), room.size(), &needed), HVIR_SUCCESS);
    EXPECT_STREQ(room.data(), "abcd");
    EXPECT_TRUE(room.GuardIntact());
}

// ------------------------------------------------------- property values

TEST_F(ComponentFunctions, PropertyValuesKeepTheirTypeAndBytes)
{
    // type is what the caller passes, registryType what must end up in the registry, and readBack
    // what the library reports when it reads the value again.
    struct Case {
        tagHVVALUETYPE type;
        DWORD registryType;
        std::string bytes;
        tagHVVALUETYPE readBack;
    };
    // The explicit lengths keep zero bytes that a plain literal would lose: the binary value has
    // one in the middle and "qbx" is stored with its NUL. The DWORD bytes are 0x12345678 in
    // little-endian order. Type 7 matches no enumerator, so it is stored as REG_NONE and comes
    // back as HVVT_OTHER.
    const Case cases[] = {
        {HVVT_BINARY, REG_BINARY, std::string("\x01\x00\xff", 3), HVVT_BINARY},
        {HVVT_DWORD, REG_DWORD, std::string("\x78\x56\x34\x12", 4), HVVT_DWORD},
        {HVVT_STRING, REG_SZ, std::string("qbx\0", 4), HVVT_STRING},
        {static_cast<tagHVVALUETYPE>(7), REG_NONE, "raw", HVVT_OTHER},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string name = "Property " + std::to_string(index++);
        // The save function takes a pointer to non-const data, so it gets a copy and the expected
        // bytes in the case stay const.
        std::string data = c.bytes;
        ASSERT_EQ(Hv().HVSaveComponentPropertyValue(clsid, name.c_str(), c.type,
                                                    reinterpret_cast<unsigned char*>(data.data()),
                                                    static_cast<unsigned long>(data.size())),
                  HVIR_SUCCESS);
        // The value is first read with the registry API itself. A mistake made alike in the
        // library's save and retrieve functions would cancel out if only those two were compared.
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, ComponentKey().c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
        DWORD type = 0, size = 64;
        unsigned char stored[64];
        ASSERT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, &type, stored, &size), ERROR_SUCCESS);
        RegCloseKey(key);
        EXPECT_EQ(type, c.registryType) << name;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(stored), size), c.bytes) << name;

        // The buffer has exactly the stored size, so the retrieve function must not demand a spare
        // byte for a terminator, even for strings.
        GuardedBuffer buffer(c.bytes.size());
        tagHVVALUETYPE readType = static_cast<tagHVVALUETYPE>(99);
        unsigned long count = kUnwritten;
        EXPECT_EQ(Hv().HVRetrieveComponentPropertyValue(clsid, name.c_str(), &readType, buffer.bytes(), buffer.size(),
                                                        &count),
                  HVIR_SUCCESS);
        EXPECT_EQ(readType, c.readBack) << name;
        EXPECT_EQ(count, c.bytes.size());
        // The count covers every stored byte, so for the string it is 4: three characters and the
        // NUL.
        EXPECT_EQ(std::string(buffer.data(), count), c.bytes);
        EXPECT_TRUE(buffer.GuardIntact());
    }
}

TEST_F(ComponentFunctions, RetrievePropertyValueFollowsTheValueReadRule)
{
    const DWORD number = 0x01020304;
    WriteValue(HKEY_LOCAL_MACHINE, ComponentKey(), "Number", REG_DWORD, &number, sizeof(number));
    // Wraps the call so that each case varies only the buffer and its size; the outputs are
    // references, which lets the caller reset them first.
    const auto retrieve = [&](unsigned char* buffer, unsigned long size, tagHVVALUETYPE& type, unsigned long& count) {
        return Hv().HVRetrieveComponentPropertyValue(clsid, "Number", &type, buffer, size, &count);
    };
    tagHVVALUETYPE type = static_cast<tagHVVALUETYPE>(99);
    unsigned long count = kUnwritten;
    EXPECT_EQ(retrieve(nullptr, 0, type, count), HVIR_SUCCESS);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(type, 99);  // the type only comes with a buffer

    struct Case {
        unsigned long size;
        tagHVINTRFCRESULT result;
    };
    // Value reads differ from string reads in two ways. A short buffer gives HVIR_REGISTRY_ERROR,
    // not HVIR_BUFFER_TOO_SMALL, and the byte count is stored on success as well as on failure.
    // The type changes only on success, so at size 3 it is still 99 while the count is 4.
    for (const Case& c : {Case {2, HVIR_REGISTRY_ERROR}, Case {3, HVIR_REGISTRY_ERROR}, Case {4, HVIR_SUCCESS},
                          Case {8, HVIR_SUCCESS}}) {
        GuardedBuffer buffer(c.size);
        type = static_cast<tagHVVALUETYPE>(99);
        count = kUnwritten;
        EXPECT_EQ(retrieve(buffer.bytes(), c.size, type, count), c.result) << c.size;
        EXPECT_EQ(count, 4u) << c.size;
        EXPECT_EQ(type, c.result == HVIR_SUCCESS ? HVVT_DWORD : 99) << c.size;
        EXPECT_TRUE(buffer.GuardIntact()) << c.size;
    }

    // REG_EXPAND_SZ has no enumerator of its own. Although it holds text, it must be reported as
    // HVVT_OTHER and not as HVVT_STRING.
    WriteValue(HKEY_LOCAL_MACHINE, ComponentKey(), "Expand", REG_EXPAND_SZ, "%x%", 4);
    unsigned char text[8];
    EXPECT_EQ(Hv().HVRetrieveComponentPropertyValue(clsid, "Expand", &type, text, sizeof(text), &count), HVIR_SUCCESS);
    EXPECT_EQ(type, HVVT_OTHER);
    // A missing property is a registry error, while a missing friendly name means
    // HVIR_NOT_REGISTERED.
    EXPECT_EQ(Hv().HVRetrieveComponentPropertyValue(clsid, "Missing", &type, text, sizeof(text), &count),
              HVIR_REGISTRY_ERROR);
}

TEST_F(ComponentFunctions, PropertyValueArgumentsThatCannotBeUsed)
{
    unsigned char data[4] = {};
    tagHVVALUETYPE type = HVVT_BINARY;
    // The arguments must be checked before the registry is touched: the refused save may not leave
    // an empty component key behind, which the next line verifies.
    EXPECT_EQ(Hv().HVSaveComponentPropertyValue(clsid, "x", HVVT_BINARY, nullptr, 4), HVIR_INVALID_ARGUMENT);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, ComponentKey()));
    EXPECT_EQ(Hv().HVRetrieveComponentPropertyValue(clsid, "x", &type, data, 4, nullptr), HVIR_INVALID_ARGUMENT);
    // The cast only supplies a count pointer that is not null, so that the missing type pointer is
    // the sole reason for refusal.
    EXPECT_EQ(
        Hv().HVRetrieveComponentPropertyValue(clsid, "x", nullptr, data, 4, reinterpret_cast<unsigned long*>(data)),
        HVIR_INVALID_ARGUMENT);
    // A null name is the default value, the friendly name.
    char name[] = "Friendly";
    // sizeof(name) is 9, the eight letters and the NUL, so the string is stored with its
    // terminator.
    EXPECT_EQ(Hv().HVSaveComponentPropertyValue(clsid, nullptr, HVVT_STRING, reinterpret_cast<unsigned char*>(name),
                                                sizeof(name)),
              HVIR_SUCCESS);
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, ComponentKey(), nullptr)->text(), "Friendly");
}

// ------------------------------------------------------------ enumeration

class EnumComponents : public ComponentTest {
protected:
    // Makes each member as a subkey of the category, named by its GUID. Repeated calls add to the
    // members already there.
    void AddMembers(int n)
    {
        for (int i = 0; i < n; ++i) {
            members.push_back(NewGuid());
            WriteString(HKEY_LOCAL_MACHINE, CategoryKey() + "\\" + GuidText(members.back()), nullptr, "member");
        }
    }
    bool IsMember(const GUID& guid) const { return std::find(members.begin(), members.end(), guid) != members.end(); }
    std::vector<GUID> members;
};

TEST_F(EnumComponents, CountsThenFillsUpToTheCapacity)
{
    AddMembers(3);
    unsigned long count = kUnwritten;
    ASSERT_EQ(Hv().HVEnumComponents(category.c_str(), nullptr, &count), HVIR_SUCCESS);
    EXPECT_EQ(count, 3u);

    const GUID sentinel = NewGuid();
    for (unsigned long capacity : {0ul, 1ul, 2ul, 3ul, 5ul}) {
        // Six elements exceed the largest capacity tried, so at least one sentinel lies beyond the
        // range the function may fill.
        std::vector<GUID> found(6, sentinel);
        count = capacity;
        ASSERT_EQ(Hv().HVEnumComponents(category.c_str(), found.data(), &count), HVIR_SUCCESS) << capacity;
        // The count returned is the number filled, not the number that exist: capacity 2 gives 2,
        // capacity 5 gives 3. Capacity 0 with a real array gives 0, whereas a null array asks for
        // the total.
        const unsigned long filled = std::min(capacity, 3ul);
        EXPECT_EQ(count, filled);
        for (unsigned long i = 0; i < filled; ++i)
            EXPECT_TRUE(IsMember(found[i])) << i;
        for (unsigned long i = filled; i < found.size(); ++i)
            EXPECT_EQ(found[i], sentinel) << i;
        // IsMember alone would accept one member returned three times, so a full result is
        // compared as a whole. Both lists are sorted because the order of enumeration is not
        // promised; the byte-wise order means nothing beyond being the same for both.
        if (filled == 3) {
            std::vector<GUID> sortedFound(found.begin(), found.begin() + 3), sortedMembers = members;
            const auto less = [](const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) < 0; };
            std::sort(sortedFound.begin(), sortedFound.end(), less);
            std::sort(sortedMembers.begin(), sortedMembers.end(), less);
            EXPECT_EQ(sortedFound, sortedMembers);
        }
    }
}

TEST_F(EnumComponents, NameThatIsNoGuidCountsAsNullGuid)
{
    // A class name registered with COM (here by the test itself) is no GUID
    // string either, and must not be looked up as one.
    const GUID named = NewGuid();
    // CLSIDFromString also accepts a class name registered like this and returns its CLSID. An
    // enumeration that used it unguarded would report the GUID in named instead of the null GUID.
    const std::string progId = "HVComponentTest.Named" + clsidText.substr(1, 8);
    WriteString(HKEY_LOCAL_MACHINE, "Software\\Classes\\" + progId + "\\CLSID", nullptr, GuidText(named));
    for (const std::string& name : {std::string("{not-a-guid}"), progId}) {
        // Clears the name of the previous round, so that exactly one subkey exists and the count
        // must be 1.
        DeleteTree(HKEY_LOCAL_MACHINE, CategoryKey());
        WriteString(HKEY_LOCAL_MACHINE, CategoryKey() + "\\" + name, nullptr, "odd");
        // Both elements start as real GUIDs, so a null GUID in the first one can only have been
        // written by the call.
        GUID found[2] = {NewGuid(), NewGuid()};
        unsigned long count = 2;
        EXPECT_EQ(Hv().HVEnumComponents(category.c_str(), found, &count), HVIR_SUCCESS) << name;
        EXPECT_EQ(count, 1u) << name;
        EXPECT_EQ(found[0], GUID_NULL) << name;
    }
    // This key lies outside the component's own tree. The loop uses EXPECT checks, which do not
    // end the test, so a mismatch there still reaches this removal.
    DeleteTree(HKEY_LOCAL_MACHINE, "Software\\Classes\\" + progId);
}

TEST_F(EnumComponents, MissingEmptyAndUnusableCategories)
{
    unsigned long count = kUnwritten;
    EXPECT_EQ(Hv().HVEnumComponents(category.c_str(), nullptr, &count), HVIR_NOT_REGISTERED);
    EXPECT_EQ(count, kUnwritten);

    // A category that exists without members is a success with count 0, distinct from one that
    // does not exist, which leaves the count alone.
    CreateKey(HKEY_LOCAL_MACHINE, CategoryKey());
    EXPECT_EQ(Hv().HVEnumComponents(category.c_str(), nullptr, &count), HVIR_SUCCESS);
    EXPECT_EQ(count, 0u);

    count = kUnwritten;
    // The check between denying and restoring access is an EXPECT, so a failure cannot skip the
    // restore and leave the key locked.
    DenyAllAccess(HKEY_LOCAL_MACHINE, CategoryKey());
    EXPECT_EQ(Hv().HVEnumComponents(category.c_str(), nullptr, &count), HVIR_ACCESS_DENIED);
    RestoreAccess(HKEY_LOCAL_MACHINE, CategoryKey());
    EXPECT_EQ(count, kUnwritten);

    EXPECT_EQ(Hv().HVEnumComponents(nullptr, nullptr, &count), HVIR_INVALID_ARGUMENT);
    EXPECT_EQ(Hv().HVEnumComponents(category.c_str(), nullptr, nullptr), HVIR_INVALID_ARGUMENT);
    // 55 characters of root and "Category\" leave room for 968 of the name.
    const std::string root = std::string(kComponentRoot) + "Category\\";
    // The name's length is derived from the root so that the whole path has 1023 characters, or
    // 1024 bytes with its NUL. That length is still looked up and merely not found; one character
    // more is refused as an argument.
    const std::string longest(1023 - root.size(), 'c');
    EXPECT_EQ(Hv().HVEnumComponents(longest.c_str(), nullptr, &count), HVIR_NOT_REGISTERED);
    EXPECT_EQ(Hv().HVEnumComponents((longest + "c").c_str(), nullptr, &count), HVIR_INVALID_ARGUMENT);
}

// --------------------------------------------------------------- creation

class CreateInstance : public ComponentTest {
protected:
    void SetFile(const std::string& file) { WriteString(HKEY_LOCAL_MACHINE, ComponentKey(), "File", file); }
    // GetModuleHandleA takes no reference, so asking does not change how many unloads the module
    // needs.
    static bool Loaded(const char* module) { return GetModuleHandleA(module) != nullptr; }
    // Sets the answer that the test module's DllCanUnloadNow will give, through a function the
    // module exports for this. The module must already be loaded. A failed ASSERT leaves only this
    // helper, not the calling test.
    static void SetCanUnloadNow(const char* module, HRESULT answer)
    {
        const HMODULE handle = GetModuleHandleA(module);
        ASSERT_NE(handle, nullptr) << module;
        using Setter = void(STDAPICALLTYPE*)(HRESULT);
        auto setter =
            reinterpret_cast<Setter>(reinterpret_cast<void (*)()>(GetProcAddress(handle, "TestSetCanUnloadNow")));
        ASSERT_NE(setter, nullptr);
        setter(answer);
    }
    tagHVINTRFCRESULT Create(IUnknown** object)
    {
        return Hv().HVCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     reinterpret_cast<void**>(object));
    }
};

TEST_F(CreateInstance, ModuleStaysLoadedUntilItCanUnloadOnceForEachCreation)
{
    constexpr char kModule[] = "hvtest_component.dll";
    SetFile(ExeDirectory() + kModule);
    ASSERT_FALSE(Loaded(kModule));

    IUnknown* first = nullptr;
    IUnknown* second = nullptr;
    // Each creation loads the module once more, so the module now carries two load references from
    // the library.
    ASSERT_EQ(Create(&first), HVIR_SUCCESS);
    ASSERT_EQ(Create(&second), HVIR_SUCCESS);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Releasing the objects does not unload anything; only HVFreeUnusedLibraries gives the load
    // references back, and only once the module agrees.
    first->Release();
    second->Release();

    SetCanUnloadNow(kModule, S_FALSE);
    Hv().HVFreeUnusedLibraries();
    ASSERT_TRUE(Loaded(kModule));

    // With a reference of our own, exactly two unloads leave the module loaded
    // until ours goes too.
    const HMODULE own = LoadLibraryA((ExeDirectory() + kModule).c_str());
    SetCanUnloadNow(kModule, S_OK);
    // The references go from three (two creations and our own) to one here, and to none at
    // FreeLibrary below. Had only one been returned, the module would outlive that call; had three
    // been returned, it would already be gone at the next check.
    Hv().HVFreeUnusedLibraries();
    EXPECT_TRUE(Loaded(kModule));
    FreeLibrary(own);
    EXPECT_FALSE(Loaded(kModule));
    Hv().HVFreeUnusedLibraries();  // the list is empty now
}

TEST_F(CreateInstance, BareFileNameIsTakenFromTheExecutablesDirectory)
{
    constexpr char kModule[] = "hvtest_component.dll";
    SetFile(kModule);
    // A working directory elsewhere must not matter.
    char previous[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, previous);
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    SetCurrentDirectoryA(temp);
    IUnknown* object = nullptr;
    const tagHVINTRFCRESULT result = Create(&object);
    // The working directory belongs to the whole process, so it is restored before the ASSERT,
    // which could end the test and leave later ones running in the temporary directory.
    SetCurrentDirectoryA(previous);
    ASSERT_EQ(result, HVIR_SUCCESS);
    object->Release();

    char loadedFrom[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(GetModuleHandleA(kModule), loadedFrom, MAX_PATH), 0u);
    // Windows file names ignore case, so the path reported by the loader may differ from the
    // expected one in case only.
    EXPECT_EQ(lstrcmpiA(loadedFrom, (ExeDirectory() + kModule).c_str()), 0) << loadedFrom;
    // The module must be gone before the test ends, since another test begins by asserting that it
    // is not loaded.
    SetCanUnloadNow(kModule, S_OK);
    Hv().HVFreeUnusedLibraries();
    EXPECT_FALSE(Loaded(kModule));
}

TEST_F(CreateInstance, FailuresLeaveNoModuleLoadedAndNoInterface)
{
    struct Case {
        const char* module;
        REFIID iid;
        tagHVINTRFCRESULT result;
    };
    // The cases stop creation at successive stages: no exported entry, no class object, no
    // instance, no such interface. In the last one the load itself fails. Whatever was loaded by
    // then must be unloaded again.
    const Case cases[] = {
        {"hvtest_component_noentry.dll", IID_IUnknown, HVIR_NO_CLASS_OBJECT_ENTRY},
        {"hvtest_component_badclass.dll", IID_IUnknown, HVIR_GET_CLASS_OBJECT_FAILED},
        {"hvtest_component_badcreate.dll", IID_IUnknown, HVIR_CREATE_INSTANCE_FAILED},
        {"hvtest_component.dll", IID_IClassFactory, HVIR_CREATE_INSTANCE_FAILED},  // the object has no such interface
        {"hvtest_no_such_module.dll", IID_IUnknown, HVIR_LOADLIBRARY_FAILED},
    };
    for (const Case& c : cases) {
        SetFile(ExeDirectory() + c.module);
        // Starts as an address that is not null, so a null afterwards proves that the function
        // cleared the output on failure.
        void* object = reinterpret_cast<void*>(static_cast<ULONG_PTR>(1));
        EXPECT_EQ(Hv().HVCreateInstance(clsid, nullptr, 0, c.iid, &object), c.result) << c.module;
        EXPECT_EQ(object, nullptr) << c.module;
        EXPECT_FALSE(Loaded(c.module)) << c.module;
    }
}

TEST_F(CreateInstance, ModulesStayLoadedWhenTheLibraryItselfUnloads)
{
    // A second copy of the library and of the component, so that neither is
    // shared with the other tests.
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string library = std::string(temp) + "hvcomponent_copy" + clsidText + ".dll";
    const std::string component = std::string(temp) + "hvtest_component_copy" + clsidText + ".dll";
    ASSERT_TRUE(CopyFileA((ExeDirectory() + "hvcomponent_test.dll").c_str(), library.c_str(), FALSE));
    ASSERT_TRUE(CopyFileA((ExeDirectory() + "hvtest_component.dll").c_str(), component.c_str(), FALSE));
    SetFile(component);

    const HMODULE copy = LoadLibraryA(library.c_str());
    ASSERT_NE(copy, nullptr);
    // decltype takes the signature and calling convention from the public header without calling
    // the linked function, so the pointer to the copy's export cannot drift from the declaration.
    auto create = reinterpret_cast<decltype(&::HVCreateInstance)>(
        reinterpret_cast<void (*)()>(GetProcAddress(copy, "HVCreateInstance")));
    ASSERT_NE(create, nullptr);
    IUnknown* object = nullptr;
    ASSERT_EQ(create(clsid, nullptr, 0, IID_IUnknown, reinterpret_cast<void**>(&object)), HVIR_SUCCESS);
    object->Release();
    FreeLibrary(copy);
    // Confirms that the library copy is really gone; otherwise finding the component still loaded
    // would prove nothing.
    EXPECT_EQ(GetModuleHandleA(library.c_str()), nullptr);
    const HMODULE kept = GetModuleHandleA(component.c_str());
    EXPECT_NE(kept, nullptr);
    if (kept)
        FreeLibrary(kept);  // the load reference that the list dropped
    // Windows refuses to delete a module file while it is loaded, so the files go last, after both
    // modules have been released.
    DeleteFileA(library.c_str());
    DeleteFileA(component.c_str());
}

TEST_F(CreateInstance, ComponentWithoutEntryOrFileIsNotRegistered)
{
    IUnknown* object = nullptr;
    EXPECT_EQ(Create(&object), HVIR_NOT_REGISTERED);
    // Creates the entry with a friendly name but no "File" value, which is reported just like a
    // missing entry.
    WriteString(HKEY_LOCAL_MACHINE, ComponentKey(), nullptr, "no file");
    EXPECT_EQ(Create(&object), HVIR_NOT_REGISTERED);
    // 300 characters exceed MAX_PATH, which is 260. The result is HVIR_NOT_REGISTERED, not a load
    // failure, so an overlong name counts as no usable file.
    SetFile(std::string(300, 'f'));  // longer than a path can be
    EXPECT_EQ(Create(&object), HVIR_NOT_REGISTERED);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(Hv().HVCreateInstance(clsid, nullptr, 0, IID_IUnknown, nullptr), HVIR_INVALID_ARGUMENT);
}

}  // namespace
