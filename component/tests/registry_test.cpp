// General registry helpers and the registration of server modules.
#include "component/tests/hv_test_support.h"

#include <sddl.h>

#include <cstring>
#include <string>

namespace {

// Keys of this test run under HKEY_CURRENT_USER.
class RegistryHelpers : public ::testing::Test {
protected:
    void SetUp() override
    {
        Hv();
        // The GUID text gives each test its own tree, so nothing left by an earlier run can
        // satisfy or spoil an expectation.
        base = "Software\\HVComponentTest" + GuidText(NewGuid());
    }
    // Runs after a failed ASSERT too, so a test that stops halfway still has its tree deleted.
    void TearDown() override { DeleteTree(HKEY_CURRENT_USER, base); }
    // The tail is appended without a separator and has to bring its own backslash. Key("") is the
    // base key itself, while Key("x") would name a sibling of base that TearDown does not delete.
    std::string Key(const std::string& tail) const { return base + tail; }
    std::string base;
};

// Writes through the library and checks with ReadValue, then reads through the library with
// buffers around the exact size, and ends with the inputs that must fail.
TEST_F(RegistryHelpers, StringValuesFollowTheStringReadRule)
{
    // Nothing has created \a or \b yet, so the call also has to create the keys on the way to the
    // value.
    ASSERT_EQ(Hv().HVSetRegistryStringValueData(HKEY_CURRENT_USER, Key("\\a\\b").c_str(), "Text", "hello"),
              HVIR_SUCCESS);
    const std::optional<RegValue> stored = ReadValue(HKEY_CURRENT_USER, Key("\\a\\b"), "Text");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(stored->text(), "hello");

    // Preset before each read, so that a call that leaves the size alone can be told from one that
    // reports a size.
    unsigned long needed = kUnwritten;
    EXPECT_EQ(Hv().HVGetRegistryStringValueData(HKEY_CURRENT_USER, Key("\\a\\b").c_str(), "Text", nullptr, 0, &needed),
              HVIR_SUCCESS);
    // "hello" takes five characters and a terminator. The reported 7 is therefore one more than a
    // read needs: the loop below succeeds with 6.
    EXPECT_EQ(needed, 7u);  // six bytes stored, plus one
    struct Case {
        unsigned long size;
        tagHVINTRFCRESULT result;
    };
    // One byte short, an exact fit and ample room.
    for (const Case& c : {Case {5, HVIR_BUFFER_TOO_SMALL}, Case {6, HVIR_SUCCESS}, Case {20, HVIR_SUCCESS}}) {
        GuardedBuffer buffer(c.size);
        needed = kUnwritten;
        EXPECT_EQ(Hv().HVGetRegistryStringValueData(HKEY_CURRENT_USER, Key("\\a\\b").c_str(), "Text", buffer.data(),
                                                    c.size, &needed),
                  c.result);
        // The size is reported only with HVIR_BUFFER_TOO_SMALL. A successful read leaves the
        // variable as it was, so callers cannot take the string's length from it.
        EXPECT_EQ(needed, c.result == HVIR_SUCCESS ? kUnwritten : 7u) << c.size;
        if (c.result == HVIR_SUCCESS) {
            EXPECT_STREQ(buffer.data(), "hello");
        }
        // Checked for the refused size as well, because a read that fails must not have written
        // past the five bytes it was given.
        EXPECT_TRUE(buffer.GuardIntact()) << c.size;
    }

    // The default value, a value that is not a string, a missing one, a null string.
    ASSERT_EQ(Hv().HVSetRegistryStringValueData(HKEY_CURRENT_USER, Key("").c_str(), nullptr, "default"), HVIR_SUCCESS);
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, Key(""), nullptr)->text(), "default");
    const DWORD number = 1;
    // The value exists but has the wrong type. The library answers this with the same code as for
    // the missing value below, so a caller cannot tell the two apart.
    WriteValue(HKEY_CURRENT_USER, Key(""), "Number", REG_DWORD, &number, sizeof(number));
    char buffer[16];
    EXPECT_EQ(Hv().HVGetRegistryStringValueData(HKEY_CURRENT_USER, Key("").c_str(), "Number", buffer, 16, &needed),
              HVIR_REGISTRY_ERROR);
    EXPECT_EQ(Hv().HVGetRegistryStringValueData(HKEY_CURRENT_USER, Key("").c_str(), "Missing", buffer, 16, &needed),
              HVIR_REGISTRY_ERROR);
    // The default value was written above and "default" with its terminator fits in 16 bytes, so
    // the null size pointer is the one reason left for a refusal.
    EXPECT_EQ(Hv().HVGetRegistryStringValueData(HKEY_CURRENT_USER, Key("").c_str(), nullptr, buffer, 16, nullptr),
              HVIR_INVALID_ARGUMENT);
    EXPECT_EQ(Hv().HVSetRegistryStringValueData(HKEY_CURRENT_USER, Key("").c_str(), "Null", nullptr),
              HVIR_REGISTRY_ERROR);
    // The failed write must not leave an empty value behind.
    EXPECT_FALSE(ReadValue(HKEY_CURRENT_USER, Key(""), "Null"));
}

// Covers creation and removal in one tree. The steps build on each other: \x is created first,
// then filled, and finally deleted with everything below it.
TEST_F(RegistryHelpers, KeysAndValuesAreAddedAndDeleted)
{
    ASSERT_EQ(Hv().HVAddRegistryKey(HKEY_CURRENT_USER, Key("\\x\\y\\z").c_str()), HVIR_SUCCESS);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, Key("\\x\\y\\z")));

    // Two values in one key, so that deleting one can be seen to leave the other.
    WriteString(HKEY_CURRENT_USER, Key("\\x"), "Gone", "1");
    WriteString(HKEY_CURRENT_USER, Key("\\x"), "Kept", "2");
    EXPECT_EQ(Hv().HVDeleteRegistryValueName(HKEY_CURRENT_USER, Key("\\x").c_str(), "Gone"), HVIR_SUCCESS);
    EXPECT_FALSE(ReadValue(HKEY_CURRENT_USER, Key("\\x"), "Gone"));
    EXPECT_TRUE(ReadValue(HKEY_CURRENT_USER, Key("\\x"), "Kept"));
    // Deleting a name that is already gone is an error, not a silent success. The same holds for
    // the key at the end of this test.
    EXPECT_EQ(Hv().HVDeleteRegistryValueName(HKEY_CURRENT_USER, Key("\\x").c_str(), "Gone"), HVIR_REGISTRY_ERROR);

    // A second branch next to \x\y\z, with a value at its end, so the deletion has to go through
    // several levels and siblings. RegDeleteKey by itself refuses a key that has subkeys.
    WriteString(HKEY_CURRENT_USER, Key("\\x\\y\\z2\\deep"), "v", "3");
    EXPECT_EQ(Hv().HVDeleteRegistryKey(HKEY_CURRENT_USER, Key("\\x").c_str()), HVIR_SUCCESS);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, Key("\\x")));
    // Deleting a key leaves its parent in place, even when the parent is now empty. Unregistration
    // behaves differently and prunes empty parents.
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, Key("")));
    // An empty path would name the root itself, here the whole hive of the user, so the call has
    // to refuse it.
    EXPECT_EQ(Hv().HVDeleteRegistryKey(HKEY_CURRENT_USER, ""), HVIR_REGISTRY_ERROR);
    EXPECT_EQ(Hv().HVDeleteRegistryKey(HKEY_CURRENT_USER, Key("\\x").c_str()), HVIR_REGISTRY_ERROR);
}

// The locked child \t\b has a deletable sibling on either side by name. Whatever order the
// deletion takes, stopping at the first failure would leave at least one sibling unless \t\b came
// last.
TEST_F(RegistryHelpers, DeleteKeyRemovesWhatItCanAroundAnUndeletableChild)
{
    for (const char* child : {"\\t\\a", "\\t\\b\\inner", "\\t\\c\\inner"})
        CreateKey(HKEY_CURRENT_USER, Key(child));
    DenyAllAccess(HKEY_CURRENT_USER, Key("\\t\\b"));
    // The result and the two checks are held in locals until access is restored. No expectation
    // runs while the key is locked, and TearDown can delete the tree afterwards.
    const tagHVINTRFCRESULT result = Hv().HVDeleteRegistryKey(HKEY_CURRENT_USER, Key("\\t").c_str());
    const bool aGone = !KeyExists(HKEY_CURRENT_USER, Key("\\t\\a"));
    const bool cGone = !KeyExists(HKEY_CURRENT_USER, Key("\\t\\c"));
    RestoreAccess(HKEY_CURRENT_USER, Key("\\t\\b"));
    EXPECT_EQ(result, HVIR_ACCESS_DENIED);
    EXPECT_TRUE(aGone);
    EXPECT_TRUE(cGone);
    // Looked up after RestoreAccess, since a lookup through the locked key could fail for lack of
    // access and look like a deletion.
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, Key("\\t\\b\\inner")));
}

// The destination already holds one value that clashes with the source and one that does not,
// which separates merging from replacing the key.
TEST_F(RegistryHelpers, CopyKeyCopiesTheTreeAndMergesIntoTheDestination)
{
    const DWORD number = 42;
    const unsigned char blob[3] = {9, 8, 7};
    WriteString(HKEY_CURRENT_USER, Key("\\src"), "Name", "source");
    WriteValue(HKEY_CURRENT_USER, Key("\\src"), "Number", REG_DWORD, &number, sizeof(number));
    // Placed two levels down, so the copy must create \dst\sub and \dst\sub\deeper itself.
    WriteValue(HKEY_CURRENT_USER, Key("\\src\\sub\\deeper"), "Blob", REG_BINARY, blob, sizeof(blob));
    WriteString(HKEY_CURRENT_USER, Key("\\dst"), "Name", "old");
    WriteString(HKEY_CURRENT_USER, Key("\\dst"), "Other", "kept");

    ASSERT_EQ(Hv().HVCopyRegistryKey(HKEY_CURRENT_USER, HKEY_CURRENT_USER, Key("\\src").c_str(), Key("\\dst").c_str()),
              HVIR_SUCCESS);
    // On a clash the source wins: "old" becomes "source". Values that exist only in the
    // destination stay.
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, Key("\\dst"), "Name")->text(), "source");
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, Key("\\dst"), "Other")->text(), "kept");
    const std::optional<RegValue> copiedNumber = ReadValue(HKEY_CURRENT_USER, Key("\\dst"), "Number");
    ASSERT_TRUE(copiedNumber);
    // The type has to survive the copy along with the data; a DWORD that arrived as a string or as
    // plain bytes would fail here.
    EXPECT_EQ(copiedNumber->type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(copiedNumber->data.size(), 4u);
    const std::optional<RegValue> copiedBlob = ReadValue(HKEY_CURRENT_USER, Key("\\dst\\sub\\deeper"), "Blob");
    ASSERT_TRUE(copiedBlob);
    EXPECT_EQ(copiedBlob->type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(copiedBlob->data, std::vector<unsigned char>(blob, blob + 3));
    // The source is unchanged.
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, Key("\\src"), "Name")->text(), "source");

    // A missing source is a registry error. The nesting refusals in the next test are argument
    // errors instead.
    EXPECT_EQ(
        Hv().HVCopyRegistryKey(HKEY_CURRENT_USER, HKEY_CURRENT_USER, Key("\\missing").c_str(), Key("\\dst2").c_str()),
        HVIR_REGISTRY_ERROR);
}

// A copy into its own subtree could go on enumerating the keys it has just created, so the library
// has to refuse before it writes anything.
TEST_F(RegistryHelpers, CopyKeyRefusesADestinationInsideTheSource)
{
    WriteString(HKEY_CURRENT_USER, Key("\\src\\sub"), "v", "1");
    struct Case {
        std::string source, destination;
    };
    // In turn: directly below the source, below an existing subkey, with different letter case
    // (registry key names ignore case), and with a trailing backslash on the source. Each
    // destination lies inside the source once both paths are read as the registry reads them.
    const Case cases[] = {
        {Key("\\src"), Key("\\src\\copy")},
        {Key("\\src"), Key("\\src\\sub\\copy")},
        {Key("\\src"), Key("\\SRC\\Copy")},
        {Key("\\src\\"), Key("\\src\\copy")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hv().HVCopyRegistryKey(HKEY_CURRENT_USER, HKEY_CURRENT_USER, c.source.c_str(), c.destination.c_str()),
                  HVIR_INVALID_ARGUMENT)
            << c.destination;
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, c.destination)) << c.destination;
    }
    // The empty source stands for all of HKEY_CURRENT_USER, so every destination under that root
    // lies inside it.
    EXPECT_EQ(Hv().HVCopyRegistryKey(HKEY_CURRENT_USER, HKEY_CURRENT_USER, "", Key("\\copy").c_str()),
              HVIR_INVALID_ARGUMENT);
    // A sibling whose name merely starts like the source is fine.
    EXPECT_EQ(Hv().HVCopyRegistryKey(HKEY_CURRENT_USER, HKEY_CURRENT_USER, Key("\\src").c_str(), Key("\\src2").c_str()),
              HVIR_SUCCESS);
    // "\src" is a prefix of "\src2" as text, so the containment check must compare whole key
    // names. Reading the value back shows that the copy took place.
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, Key("\\src2\\sub"), "v")->text(), "1");
}

// The current user's key under HKEY_USERS, named by the user's SID: the same
// key as HKEY_CURRENT_USER, spelled another way.
std::string CurrentUserSid()
{
    HANDLE token = nullptr;
    // Failures give an empty string, which the calling test checks before it builds a path from
    // it.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    // A TOKEN_USER and the longest SID Windows allows (68 bytes) fit easily, so no first call is
    // needed to ask for the size.
    unsigned char buffer[256];
    DWORD size = 0;
    std::string text;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size)) {
        char* sid = nullptr;
        // The SID pointer leads back into buffer, so it is converted while the buffer is still
        // alive.
        if (ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
            text = sid;
            // The string was allocated by the conversion and belongs to the caller; it is copied
            // into text before it is freed.
            LocalFree(sid);
        }
    }
    CloseHandle(token);
    return text;
}

// Every key and value below a key, one line each, in enumeration order. A
// tree deeper than any test builds is reported as such rather than walked.
void DumpTree(HKEY root, const std::string& path, const std::string& prefix, int depth, std::string& out)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        // Recorded as text, so a missing key differs from an existing empty one, which adds
        // nothing at all.
        out += prefix + " <cannot open>\n";
        return;
    }
    // The starting key has depth 0, so keys down to 16 levels below it are listed. The key is
    // already open at this point and has to be closed before returning.
    if (depth > 16) {
        out += prefix + " <too deep>\n";
        RegCloseKey(key);
        return;
    }
    // Any failure ends the loop, the end of the list as well as data longer than the buffer. Trees
    // compared through this dump must keep their values within 512 bytes.
    for (DWORD i = 0;; ++i) {
        char name[256];
        unsigned char data[512];
        // Both sizes are input and output: each call overwrites them with actual lengths, so they
        // are set again for every value.
        DWORD nameLength = sizeof(name), dataSize = sizeof(data), type = 0;
        if (RegEnumValueA(key, i, name, &nameLength, nullptr, &type, data, &dataSize) != ERROR_SUCCESS)
            break;
        // The data is taken by its length and not as a C string, so zero bytes, including a stored
        // terminator, take part in the comparison.
        out += prefix + " value '" + name + "' type " + std::to_string(type) + " = " +
               std::string(reinterpret_cast<char*>(data), dataSize) + "\n";
    }
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD nameLength = sizeof(name);
        if (RegEnumKeyExA(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        out += prefix + "\\" + name + "\n";
        // The child is opened by its bare name relative to the open parent, while prefix collects
        // the path for the output. One handle per level stays open during the descent.
        DumpTree(key, name, prefix + "\\" + name, depth + 1, out);
    }
    RegCloseKey(key);
}

// Starts with an empty prefix, so the lines hold paths relative to the given key. Two trees in
// different places give equal text when their contents are equal.
std::string TreeText(HKEY root, const std::string& path)
{
    std::string out;
    DumpTree(root, path, "", 0, out);
    return out;
}

// The same key reached through another root: the user's key under
// HKEY_USERS, an open key handle, or a path with a doubled backslash (which
// the registry reads as one). A destination inside the source is refused
// however either is spelled, and nothing is written.
TEST_F(RegistryHelpers, CopyKeyRefusesADestinationInsideTheSourceHoweverItIsSpelled)
{
    const std::string sid = CurrentUserSid();
    ASSERT_FALSE(sid.empty());
    WriteString(HKEY_CURRENT_USER, Key("\\src\\sub"), "v", "1");
    WriteString(HKEY_CURRENT_USER, Key("\\src"), "w", "2");
    // Proves that the HKEY_USERS spelling reaches the keys just written. Without this, a refusal
    // below could come from a wrong path and not from the nesting.
    ASSERT_TRUE(KeyExists(HKEY_USERS, sid + "\\" + Key("\\src\\sub")));
    HKEY baseKey = nullptr;
    // Opened for writing too, so that missing rights on the handle are not what stops a copy made
    // through it.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, base.c_str(), 0, KEY_READ | KEY_WRITE, &baseKey), ERROR_SUCCESS);
    // The tree as it must look after every refused copy.
    const std::string before = TreeText(HKEY_CURRENT_USER, base);

    // base is "Software\HVComponentTest{...}"; its doubled spelling has two
    // backslashes after "Software".
    const std::string doubled = "Software\\\\" + base.substr(std::strlen("Software\\"));
    struct Case {
        const char* what;
        HKEY sourceRoot, destinationRoot;
        std::string source, destination;
    };
    // In the first five cases the roots differ as handles, so comparing the path strings alone
    // would find no nesting. With baseKey the paths start below base: "src\copy" there is
    // Key("\src\copy") under HKEY_CURRENT_USER. The last two share a root but differ in their
    // backslashes.
    const Case cases[] = {
        {"alias destination root", HKEY_CURRENT_USER, HKEY_USERS, Key("\\src"), sid + "\\" + Key("\\src\\copy")},
        {"alias source root", HKEY_USERS, HKEY_CURRENT_USER, sid + "\\" + Key("\\src"), Key("\\src\\sub\\copy")},
        {"open key as destination root", HKEY_CURRENT_USER, baseKey, Key("\\src"), "src\\copy"},
        {"open key as source root", baseKey, HKEY_CURRENT_USER, "src", Key("\\src\\copy")},
        {"whole root as the source", HKEY_CURRENT_USER, HKEY_USERS, "", sid + "\\" + Key("\\src\\copy")},
        {"doubled backslash in the destination", HKEY_CURRENT_USER, HKEY_CURRENT_USER, Key("\\src"),
         doubled + "\\src\\copy"},
        {"doubled backslash in the source", HKEY_CURRENT_USER, HKEY_CURRENT_USER, doubled + "\\src",
         Key("\\src\\copy")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hv().HVCopyRegistryKey(c.sourceRoot, c.destinationRoot, c.source.c_str(), c.destination.c_str()),
                  HVIR_INVALID_ARGUMENT)
            << c.what;
        // Compares everything below base, not just the destination, so a stray key or value
        // anywhere in the test's tree is noticed.
        EXPECT_EQ(TreeText(HKEY_CURRENT_USER, base), before) << c.what;
    }

    // The same key, and a sibling, spelled through another root are no nesting.
    EXPECT_EQ(Hv().HVCopyRegistryKey(HKEY_CURRENT_USER, HKEY_USERS, Key("\\src").c_str(),
                                     (sid + "\\" + Key("\\src")).c_str()),
              HVIR_SUCCESS);
    // Copying a key onto itself succeeds, and must neither lose a value nor add a key.
    EXPECT_EQ(TreeText(HKEY_CURRENT_USER, base), before);
    EXPECT_EQ(Hv().HVCopyRegistryKey(baseKey, HKEY_USERS, "src", (sid + "\\" + Key("\\src2")).c_str()), HVIR_SUCCESS);
    // Both dumps are relative to their own key, so src2 has to match src in names, types, data and
    // depth.
    EXPECT_EQ(TreeText(HKEY_CURRENT_USER, Key("\\src2")), TreeText(HKEY_CURRENT_USER, Key("\\src")));
    RegCloseKey(baseKey);
}

// ------------------------------------------------------------ registration

class Registration : public ComponentTest {
protected:
    // Full path of the running test program, the value expected under "File" after a plain
    // registration.
    static std::string ExePath()
    {
        char path[MAX_PATH];
        GetModuleFileNameA(nullptr, path, MAX_PATH);
        return path;
    }
    // The component's entry inside its category is a subkey named by the class id.
    std::string MemberKey() const { return CategoryKey() + "\\" + clsidText; }
    // The test program itself plays the server module, so registration has a real file name to
    // record without loading a DLL.
    HINSTANCE module = GetModuleHandleA(nullptr);
};

// Checks the three entries a plain registration writes, then adds more below the component to see
// that unregistration takes the whole subtree.
TEST_F(Registration, RegisterServerWritesTheEntriesAndUnregisterRemovesThem)
{
    ASSERT_EQ(Hv().HVRegisterServer(module, clsid, "Test Filter", category.c_str(), nullptr, nullptr), HVIR_SUCCESS);
    const std::optional<RegValue> name = ReadValue(HKEY_LOCAL_MACHINE, ComponentKey(), nullptr);
    const std::optional<RegValue> file = ReadValue(HKEY_LOCAL_MACHINE, ComponentKey(), "File");
    const std::optional<RegValue> member = ReadValue(HKEY_LOCAL_MACHINE, MemberKey(), nullptr);
    ASSERT_TRUE(name && file && member);
    EXPECT_EQ(name->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(name->text(), "Test Filter");
    EXPECT_EQ(file->type, static_cast<DWORD>(REG_SZ));
    // Compared without regard to case, as Windows treats file names. Plain registration stores the
    // full path; the counted one below stores the bare file name.
    EXPECT_EQ(lstrcmpiA(file->text().c_str(), ExePath().c_str()), 0) << file->text();
    EXPECT_EQ(member->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(member->text(), "Test Filter");
    // Plain registration keeps no count, so a single unregistration removes the entry.
    EXPECT_FALSE(ReadValue(HKEY_LOCAL_MACHINE, ComponentKey(), "RefCount"));

    // Property values and the object subtree go with the component.
    WriteString(HKEY_LOCAL_MACHINE, ComponentKey(), "Media Format", "qbx");
    WriteString(HKEY_LOCAL_MACHINE, ComponentKey() + "\\Object\\x\\Default Settings", "v", "1");
    ASSERT_EQ(Hv().HVUnregisterServer(clsid, category.c_str(), nullptr, nullptr), HVIR_SUCCESS);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, ComponentKey()));
    // This component was the category's only member, so the emptied category key goes too.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, CategoryKey()));
}

// Counted registration under a private stand-in for HKEY_LOCAL_MACHINE, so
// that the pruning of the then empty parent keys can be seen.
TEST_F(Registration, CountedRegistrationsAreUndoneByTheLastUnregistration)
{
    const std::string machine = "Software\\HVComponentTestMachine" + clsidText;
    HKEY standIn = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_CURRENT_USER, machine.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &standIn, nullptr),
        ERROR_SUCCESS);
    ASSERT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, standIn), ERROR_SUCCESS);
    // Answers 0 for a missing value and for one of the wrong type or size, so the expectations
    // below compare with 1 and 2, which only a real count can give.
    const auto refCount = [&]() -> DWORD {
        const std::optional<RegValue> value = ReadValue(HKEY_LOCAL_MACHINE, ComponentKey(), "RefCount");
        if (!value || value->type != REG_DWORD || value->data.size() != 4)
            return 0;
        DWORD count;
        // The data is a plain byte vector, so the number is copied out rather than read through a
        // cast pointer.
        std::memcpy(&count, value->data.data(), 4);
        return count;
    };

    // With 1 as the last argument the registration is counted: RefCount is 1 after the first call
    // and 2 after the second.
    EXPECT_EQ(Hv().HVRegisterServerEx(module, clsid, "Counted", category.c_str(), nullptr, nullptr, 1), HVIR_SUCCESS);
    EXPECT_EQ(refCount(), 1u);
    EXPECT_EQ(Hv().HVRegisterServerEx(module, clsid, "Counted", category.c_str(), nullptr, nullptr, 1), HVIR_SUCCESS);
    EXPECT_EQ(refCount(), 2u);
    const std::optional<RegValue> file = ReadValue(HKEY_LOCAL_MACHINE, ComponentKey(), "File");
    ASSERT_TRUE(file);
    EXPECT_EQ(lstrcmpiA(file->text().c_str(), "component_tests.exe"), 0) << file->text();

    // Takes the count from 2 to 1 and must leave the component and its category entry usable for
    // the remaining registration.
    EXPECT_EQ(Hv().HVUnregisterServer(clsid, category.c_str(), nullptr, nullptr), HVIR_SUCCESS);
    EXPECT_EQ(refCount(), 1u);
    EXPECT_TRUE(ReadValue(HKEY_LOCAL_MACHINE, MemberKey(), nullptr));
    EXPECT_TRUE(ReadValue(HKEY_LOCAL_MACHINE, ComponentKey(), "File"));

    EXPECT_EQ(Hv().HVUnregisterServer(clsid, category.c_str(), nullptr, nullptr), HVIR_SUCCESS);
    // Looked up while the override is still active; afterwards the same paths would lead to the
    // real machine keys.
    const bool componentGone = !KeyExists(HKEY_LOCAL_MACHINE, ComponentKey());
    const bool vendorGone = !KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Halvern Tech");
    const bool softwareKept = KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE");

    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    RegCloseKey(standIn);
    DeleteTree(HKEY_CURRENT_USER, machine);
    EXPECT_TRUE(componentGone);
    EXPECT_TRUE(vendorGone);
    EXPECT_TRUE(softwareKept);
}

// Each refused call must leave neither a component key nor a category key, whether it was turned
// away early or failed while writing.
TEST_F(Registration, RefusedRegistrationsWriteNothing)
{
    const std::string overlong(1100, 'c');
    struct Case {
        const char* what;
        HINSTANCE module;
        const char* description;
        const char* category;
        tagHVINTRFCRESULT result;
    };
    // The first three are turned down as arguments. A null description counts as a registry error,
    // the same answer HVSetRegistryStringValueData gives for a null string.
    const Case cases[] = {
        {"null module", nullptr, "d", nullptr, HVIR_INVALID_ARGUMENT},
        {"empty category", module, "d", "", HVIR_INVALID_ARGUMENT},
        {"overlong category", module, "d", overlong.c_str(), HVIR_INVALID_ARGUMENT},
        {"null description", module, nullptr, category.c_str(), HVIR_REGISTRY_ERROR},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hv().HVRegisterServer(c.module, clsid, c.description, c.category, nullptr, nullptr), c.result)
            << c.what;
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, ComponentKey())) << c.what;
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, CategoryKey())) << c.what;
    }
}

TEST_F(Registration, UnregisterWithoutEntries)
{
    // With no category named, unregistering an unknown component succeeds. An empty category is
    // not the same as a null one: null means none, "" is refused, as in registration.
    EXPECT_EQ(Hv().HVUnregisterServer(clsid, nullptr, nullptr, nullptr), HVIR_SUCCESS);
    EXPECT_EQ(Hv().HVUnregisterServer(clsid, "", nullptr, nullptr), HVIR_INVALID_ARGUMENT);
    // Registered without the category that unregistration names: the entry stays.
    ASSERT_EQ(Hv().HVRegisterServer(module, clsid, "Test Filter", nullptr, nullptr, nullptr), HVIR_SUCCESS);
    // The missing category entry makes the call fail with the component still in place, so a later
    // call without the category can remove it.
    EXPECT_EQ(Hv().HVUnregisterServer(clsid, category.c_str(), nullptr, nullptr), HVIR_REGISTRY_ERROR);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, ComponentKey()));
    EXPECT_EQ(Hv().HVUnregisterServer(clsid, nullptr, nullptr, nullptr), HVIR_SUCCESS);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, ComponentKey()));
}

}  // namespace

namespace {

// Every call here meets a key it may not open, and must say HVIR_ACCESS_DENIED rather than the
// general registry error.
TEST_F(Registration, RefusedAccessIsReportedAsSuch)
{
    // Written before access is denied, so the calls find a key that exists but is locked.
    WriteString(HKEY_LOCAL_MACHINE, ComponentKey(), nullptr, "Locked");
    DenyAllAccess(HKEY_LOCAL_MACHINE, ComponentKey());
    char buffer[64];
    unsigned long size = 0;
    unsigned char data[4] = {};
    tagHVVALUETYPE type = HVVT_BINARY;
    // The initializers run in order and only collect results, so access is restored below whatever
    // the calls return.
    const tagHVINTRFCRESULT results[] = {
        Hv().HVRegisterServer(module, clsid, "Locked", nullptr, nullptr, nullptr),
        Hv().HVUnregisterServer(clsid, nullptr, nullptr, nullptr),
        Hv().HVGetComponentFriendlyName(clsid, buffer, sizeof(buffer), &size),
        Hv().HVSaveComponentPropertyValue(clsid, "v", HVVT_BINARY, data, sizeof(data)),
        Hv().HVRetrieveComponentPropertyValue(clsid, "v", &type, data, sizeof(data), &size),
        Hv().HVGetRegistryStringValueData(HKEY_LOCAL_MACHINE, ComponentKey().c_str(), nullptr, buffer, sizeof(buffer),
                                          &size),
        Hv().HVDeleteRegistryKey(HKEY_LOCAL_MACHINE, ComponentKey().c_str()),
    };
    RestoreAccess(HKEY_LOCAL_MACHINE, ComponentKey());
    int index = 0;
    for (tagHVINTRFCRESULT result : results)
        EXPECT_EQ(result, HVIR_ACCESS_DENIED) << index++;
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, ComponentKey()));
}

}  // namespace

namespace {

// A stored 0 must not be counted down: as an unsigned DWORD it would wrap to 4294967295 and the
// entry would outlive its last user.
TEST_F(Registration, StoredCountOfZeroIsTheLastRegistration)
{
    ASSERT_EQ(Hv().HVRegisterServer(module, clsid, "Zero", nullptr, nullptr, nullptr), HVIR_SUCCESS);
    const DWORD zero = 0;
    // Planted by hand, because a plain registration writes no RefCount.
    WriteValue(HKEY_LOCAL_MACHINE, ComponentKey(), "RefCount", REG_DWORD, &zero, sizeof(zero));
    EXPECT_EQ(Hv().HVUnregisterServer(clsid, nullptr, nullptr, nullptr), HVIR_SUCCESS);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, ComponentKey()));
}

}  // namespace

namespace {

// The parents that unregistration prunes go only when they are empty: a value
// of some other program in any of them keeps that key (and so its parents).
TEST_F(Registration, PruningKeepsParentsThatStillHoldValues)
{
    const std::string machine = "Software\\HVComponentTestMachine" + clsidText;
    // From the innermost parent outwards. The third entry is the component root without its last
    // character, the separator that lets "Category" be appended.
    const std::string parents[] = {CategoryKey(), std::string(kComponentRoot) + "Category",
                                   std::string(kComponentRoot).substr(0, std::strlen(kComponentRoot) - 1),
                                   "SOFTWARE\\Halvern Tech"};
    for (const std::string& parent : parents) {
        HKEY standIn = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, machine.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &standIn,
                                  nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, standIn), ERROR_SUCCESS);
        WriteString(HKEY_LOCAL_MACHINE, parent, "Owner", "someone else");
        // Outcomes are kept in locals until the override is undone, so the ASSERT on kept cannot
        // leave the redirection active.
        const tagHVINTRFCRESULT registered =
            Hv().HVRegisterServer(module, clsid, "Pruned", category.c_str(), nullptr, nullptr);
        const tagHVINTRFCRESULT unregistered = Hv().HVUnregisterServer(clsid, category.c_str(), nullptr, nullptr);
        const std::optional<RegValue> kept = ReadValue(HKEY_LOCAL_MACHINE, parent, "Owner");
        const bool componentGone = !KeyExists(HKEY_LOCAL_MACHINE, ComponentKey());

        RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
        RegCloseKey(standIn);
        DeleteTree(HKEY_CURRENT_USER, machine);
        EXPECT_EQ(registered, HVIR_SUCCESS) << parent;
        // Having to keep a parent is no failure: unregistration still reports success and the
        // component itself is gone.
        EXPECT_EQ(unregistered, HVIR_SUCCESS) << parent;
        EXPECT_TRUE(componentGone) << parent;
        ASSERT_TRUE(kept) << parent;
        EXPECT_EQ(kept->text(), "someone else") << parent;
    }
}

}  // namespace
