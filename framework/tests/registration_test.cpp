// Self-registration against the platform's real registry and filter mapper.
// The test program carries its own class table, with class ids made fresh for
// each run; everything registered is removed again.
#include "framework/registration.h"
#include "framework/tests/registry_reads.h"
#include "framework/tests/test_support.h"
#include "winreg/reg_key.h"

#include <aclapi.h>
#include <uuids.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using qbxtest::KeyExists;
using qbxtest::Unexpected;

CLSID g_filterClsid;  // a row with a setup record
CLSID g_plainClsid;   // a row without one
GUID g_pinSubtype;    // the filter's pin type, unique to the run

// Dynamic initialisation runs before main, so the three ids have values before a test starts. The
// flag exists to give the lambda something to initialise. The setup tables below hold the
// addresses of these ids and not copies, so they see the fresh values whatever the order of
// initialisation.
const bool g_idsMade = [] {
    CoCreateGuid(&g_filterClsid);
    CoCreateGuid(&g_plainClsid);
    CoCreateGuid(&g_pinSubtype);
    return true;
}();

const AMOVIESETUP_MEDIATYPE kPinTypes[] = {{&MEDIATYPE_Audio, &g_pinSubtype}};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPinTypes},
};
const AMOVIESETUP_FILTER kFilterSetup = {&g_filterClsid, L"QbxSrc Registration Test Filter", MERIT_UNLIKELY, 1, kPins};

// The class table needs a creation function in its rows, but no test here makes an object of these
// classes.
CUnknownCore* CreateNothing(IUnknown*, HRESULT* hr)
{
    *hr = E_NOTIMPL;
    return nullptr;
}

}  // namespace

// A const at namespace scope has internal linkage by default; extern makes the table visible to
// other translation units. The order of the rows matters: the class key failure test locks the key
// of the first row and expects the second row not to be reached.
extern const FactoryTemplate g_Templates[] = {
    {L"QbxSrc Registration Test Filter", &g_filterClsid, CreateNothing, nullptr, &kFilterSetup},
    {L"QbxSrc Registration Test Object", &g_plainClsid, CreateNothing, nullptr, nullptr},
};
// Kept by hand, so it must change together with the number of rows above.
extern const int g_TemplateCount = 2;

namespace {

std::string GuidText(const GUID& guid)
{
    // The text form is 32 hex digits, four dashes and two braces, 38 characters, plus the
    // terminating NUL. It is plain ASCII, so the narrow copy below fits in 39 bytes too.
    WCHAR wide[39];
    StringFromGUID2(guid, wide, 39);
    char text[39];
    WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, nullptr, nullptr);
    return text;
}

std::string ClassKey(const GUID& clsid) { return "CLSID\\" + GuidText(clsid); }

// The key under which the mapper keeps a filter of the legacy category, its instance being named
// by the filter's own class id. Unlike a search through the mapper, it can be checked for a class
// that has no pins to match.
std::string MapperKey(const GUID& clsid)
{
    return ClassKey(CLSID_LegacyAmFilterCategory) + "\\Instance\\" + GuidText(clsid);
}

// A REG_SZ value with the byte count the registry holds for it.
struct StringValue {
    bool found = false;
    std::string text;
    DWORD bytes = 0;
};

// A null name reads the key's default value. A missing key, a missing value and a value of another
// type all come back as an empty text, so a comparison with the expected string fails without
// further checks.
StringValue ReadString(const std::string& path, const char* name)
{
    StringValue value;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return value;
    // Zero-filled because the registry may hold a string without its NUL; data shorter than the
    // buffer then still ends at one.
    char data[1024] = {};
    DWORD type = 0, size = sizeof data;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
        value.found = true;
        value.text = data;
        value.bytes = size;
    }
    RegCloseKey(key);
    return value;
}

// Missing parents have to be made on the way, since the tests go straight to deep paths such as
// root\a\b\c. The ASSERT leaves this helper but not the calling test, which goes on with the
// failure recorded.
void CreateKey(HKEY root, const std::string& path)
{
    winreg::Key key;
    ASSERT_EQ(ERROR_SUCCESS, key.Create(root, path.c_str(), KEY_WRITE)) << path;
}

// Whether a key with an empty access list really refuses to be opened.
bool AccessIsHonoured(HKEY root, const std::string& path)
{
    HKEY key = nullptr;
    // Asks for the rights that are needed to list a key's children and to delete it.
    const LONG status = RegOpenKeyExA(root, path.c_str(), 0, KEY_ENUMERATE_SUB_KEYS | DELETE, &key);
    if (status == ERROR_SUCCESS)
        RegCloseKey(key);
    // Access denied is the one answer that counts. A key that does not exist also fails to open,
    // but proves nothing about access lists.
    return status == ERROR_ACCESS_DENIED;
}

// Gives a key an empty access list (everything denied) or a full one back.
void SetAccess(HKEY root, const std::string& path, bool allow)
{
    HKEY key = nullptr;
    // The owner of a key may rewrite its access list even when that list grants nothing. This is
    // what lets a key locked by this function be opened again to unlock it.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(root, path.c_str(), 0, WRITE_DAC, &key)) << path;
    ACL* acl = nullptr;
    EXPLICIT_ACCESSA everyone = {};
    if (allow) {
        everyone.grfAccessPermissions = KEY_ALL_ACCESS;
        everyone.grfAccessMode = SET_ACCESS;
        // The entry is for this key alone; keys below it do not inherit it.
        everyone.grfInheritance = NO_INHERITANCE;
        everyone.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
        everyone.Trustee.ptstrName = const_cast<char*>("EVERYONE");
        ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), SetEntriesInAclA(1, &everyone, nullptr, &acl));
    } else {
        // A list with no entries denies everyone, while a null list would let everyone in, so the
        // empty one has to be a real ACL. The header by itself is a complete empty list, hence
        // sizeof the plain structure.
        static ACL empty;
        ASSERT_TRUE(InitializeAcl(&empty, sizeof empty, ACL_REVISION));
        acl = &empty;
    }
    // The protected flag cuts the key off from its parent. Without it, entries inherited from the
    // parent would be merged in and the empty list would still grant access.
    const DWORD status =
        SetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, acl, nullptr);
    // SetEntriesInAclA allocated the full list, which the caller must free; the empty one is
    // static storage and must not go to LocalFree.
    if (allow)
        LocalFree(acl);
    RegCloseKey(key);
    // Checked last, so that a failure still frees the list and closes the key.
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), status) << path;
}

// The filters the real mapper finds for the test pin's output type.
std::vector<CLSID> FiltersWithTestOutput()
{
    std::vector<CLSID> found;
    // Callers count one class id in the answer instead of looking at its length, so other
    // installed filters that turn up do no harm.
    qbxtest::MapperFilters(MEDIATYPE_Audio, g_pinSubtype, TRUE, &found);
    return found;
}

// A count and not a yes or no, because registering twice must leave exactly one entry and a
// duplicate has to show as 2.
int CountOf(const std::vector<CLSID>& list, const CLSID& clsid)
{
    int n = 0;
    for (const CLSID& c : list)
        n += IsEqualCLSID(c, clsid) ? 1 : 0;
    return n;
}

// Whether the old-style mapper lists the filter.
bool ListedByMapper1(const CLSID& clsid)
{
    // Failure to create the mapper or its enumerator reads as not listed.
    IFilterMapper* mapper = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                                reinterpret_cast<void**>(&mapper))))
        return false;
    bool listed = false;
    IEnumRegFilters* filters = nullptr;
    // Asks for no minimum merit, no input pin and no rendering, but for an output pin of the test
    // type. A success code may come without an enumerator, so the pointer is tested as well.
    if (SUCCEEDED(mapper->EnumMatchingFilters(&filters, 0, FALSE, GUID_NULL, GUID_NULL, FALSE, TRUE, MEDIATYPE_Audio,
                                              g_pinSubtype)) &&
        filters) {
        REGFILTER* filter = nullptr;
        ULONG fetched = 0;
        // The enumerator allocates the record it hands out and the caller frees it. The loop goes
        // on after a match, with the result kept by the "or".
        while (filters->Next(1, &filter, &fetched) == S_OK && fetched == 1) {
            listed = listed || IsEqualCLSID(filter->Clsid, clsid);
            CoTaskMemFree(filter);
        }
        filters->Release();
    }
    mapper->Release();
    return listed;
}

// Gives each test COM on its thread and sweeps HKEY_CLASSES_ROOT afterwards. Trees that tests make
// under HKEY_CURRENT_USER are outside this sweep, so those tests remove their own.
class Registration : public ::testing::Test {
protected:
    // A fatal failure here makes the test framework skip the test body, but TearDown still runs.
    void SetUp() override { ASSERT_HR(S_OK, com_.Result()); }
    void TearDown() override
    {
        // Whatever a test left behind goes, under every name it may have used.
        for (const GUID* clsid : {&g_filterClsid, &g_plainClsid}) {
            for (const std::string& path : {ClassKey(*clsid), MapperKey(*clsid), "Filter\\" + GuidText(*clsid)}) {
                HKEY key = nullptr;
                // A test may have locked the key and stopped before unlocking it. Full access
                // comes first, as the delete below would be refused otherwise.
                if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, WRITE_DAC, &key) == ERROR_SUCCESS) {
                    RegCloseKey(key);
                    SetAccess(HKEY_CLASSES_ROOT, path, true);
                }
                // The result is not looked at, since in most cases the key is not there. The check
                // that follows decides.
                RegDeleteTreeA(HKEY_CLASSES_ROOT, path.c_str());
                EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, path)) << "left behind: " << path;
            }
        }
    }

    static std::string ModulePath()
    {
        char path[MAX_PATH];
        // A null module means the running program. The registration code is linked into it, so
        // this is the path that InprocServer32 must hold.
        GetModuleFileNameA(nullptr, path, MAX_PATH);
        return path;
    }

    // A member, so COM is started before SetUp and ended after TearDown, and covers the whole
    // test.
    qbxtest::ScopedCoInit com_ {COINIT_APARTMENTTHREADED};
};

// Takes the table through register, register again, unregister and unregister again. Class keys
// are read straight from the registry, while the filter entry is looked for through the mapper,
// which shows that it can really be found by pin type.
TEST_F(Registration, RegisterModuleWritesClassKeysAndFilterEntry)
{
    ASSERT_HR(S_OK, RegisterModule(TRUE));

    const struct {
        const GUID* clsid;
        const char* name;
    } rows[] = {{&g_filterClsid, "QbxSrc Registration Test Filter"},
                {&g_plainClsid, "QbxSrc Registration Test Object"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.name, ReadString(ClassKey(*row.clsid), nullptr).text);
        const std::string server = ClassKey(*row.clsid) + "\\InprocServer32";
        EXPECT_EQ(ModulePath(), ReadString(server, nullptr).text);
        const StringValue threading = ReadString(server, "ThreadingModel");
        EXPECT_EQ("Both", threading.text);
        EXPECT_EQ(5u, threading.bytes);  // the terminating NUL is counted
    }
    EXPECT_EQ(1, CountOf(FiltersWithTestOutput(), g_filterClsid));
    // A row without a setup record gets class keys but no mapper entry.
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, MapperKey(g_plainClsid)));

    // A second registration replaces the entry instead of adding one.
    ASSERT_HR(S_OK, RegisterModule(TRUE));
    EXPECT_EQ(1, CountOf(FiltersWithTestOutput(), g_filterClsid));

    ASSERT_HR(S_OK, RegisterModule(FALSE));
    EXPECT_EQ(0, CountOf(FiltersWithTestOutput(), g_filterClsid));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, MapperKey(g_filterClsid)));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey(g_filterClsid)));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey(g_plainClsid)));

    // Unregistering what is not registered succeeds.
    EXPECT_HR(S_OK, RegisterModule(FALSE));
}

TEST_F(Registration, ClassKeyFailureStopsBeforeLaterRowsAndTheMapper)
{
    // The key has to exist beforehand so that it can be locked. Registration then meets a class
    // key it cannot write in the very first row.
    CreateKey(HKEY_CLASSES_ROOT, ClassKey(g_filterClsid));
    SetAccess(HKEY_CLASSES_ROOT, ClassKey(g_filterClsid), false);
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), RegisterModule(TRUE));
    // The second row's key is missing and the mapper has no entry, so the error ended the run and
    // was not just reported at its end.
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey(g_plainClsid)));
    EXPECT_EQ(0, CountOf(FiltersWithTestOutput(), g_filterClsid));

    // The two inner steps are called directly with the key still locked: both must hand up the
    // same code instead of turning it into a general failure.
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), UpdateServerKeys(L"C:\\test.ax", TRUE));
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED),
              WriteServerKeys(g_filterClsid, L"x", L"C:\\test.ax", L"Both", L"InprocServer32"));
}

TEST_F(Registration, DeleteKeyTree)
{
    // A tree of this run's own under the current user's key, where key access
    // lists are enforced in every registry view. Each test's key stands by
    // itself: a parent that tests share could be deleted by one of them while
    // another, running beside it, is creating a key in it.
    const std::string root = "Software\\QbxSrcTests." + ClassKey(g_plainClsid).substr(6);
    const HKEY base = HKEY_CURRENT_USER;
    EXPECT_HR(S_OK, DeleteKeyTree(base, root.c_str()));  // nothing there
    for (const char* path : {"\\a\\b\\c", "\\a\\d\\x", "\\e", "\\f\\g"})
        CreateKey(base, root + path);

    // An empty name must never empty the parent.
    EXPECT_HR(E_FAIL, DeleteKeyTree(base, ""));
    EXPECT_HR(E_FAIL, DeleteKeyTree(base, nullptr));
    // The deepest key is looked at, to show that the two refused calls removed nothing.
    EXPECT_TRUE(KeyExists(base, root + "\\a\\b\\c"));

    // A key whose children cannot be reached cannot be removed: it is
    // stepped over, and all else goes.
    SetAccess(base, root + "\\a\\d", false);
    // Where access lists are not enforced the locked key would simply be deleted, and the
    // expectations below would say nothing about stepping over it.
    ASSERT_TRUE(AccessIsHonoured(base, root + "\\a\\d"));
    // The locked key d stays, and with it its parents a and root, as a key with children is not
    // removed. The result is S_OK all the same, so success does not mean that the tree is gone.
    EXPECT_HR(S_OK, DeleteKeyTree(base, root.c_str()));
    EXPECT_FALSE(KeyExists(base, root + "\\a\\b"));
    EXPECT_FALSE(KeyExists(base, root + "\\e"));
    EXPECT_FALSE(KeyExists(base, root + "\\f"));
    // Unlocked again so that the last DeleteKeyTree can finish the job; x still being there shows
    // that nothing below d was touched.
    SetAccess(base, root + "\\a\\d", true);
    EXPECT_TRUE(KeyExists(base, root + "\\a\\d\\x"));

    EXPECT_HR(S_OK, DeleteKeyTree(base, root.c_str()));
    EXPECT_FALSE(KeyExists(base, root));
}

TEST_F(Registration, DeleteKeyTreeEndsAtAChildItCannotName)
{
    // A child whose name the ANSI code page cannot spell is listed under
    // another name, which then cannot be opened. The walk must step over it
    // instead of asking for the same child for ever.
    const std::wstring name = L"\x4e2d\x6587";
    // Conversion sets lossy when it had to put in a default character. Only then does the ANSI
    // listing show a name that differs from the real one, which is the case under test.
    char narrow[16] = {};
    BOOL lossy = FALSE;
    WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, narrow, sizeof narrow, nullptr, &lossy);
    ASSERT_TRUE(lossy) << "the code page spells the name; pick one it cannot";

    // substr(6) cuts off "CLSID\", which is six characters, and leaves the braced id. This root
    // uses the filter's id and the test above the plain one's, so the two trees stay apart even
    // when tests run side by side.
    const std::string root = "Software\\QbxSrcTests." + ClassKey(g_filterClsid).substr(6);
    // Copying character by character is enough because the path is plain ASCII.
    const std::wstring wideRoot(root.begin(), root.end());
    HKEY key = nullptr;
    // The wide call is needed, as no ANSI path can name this key. It also creates the parent u.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, (wideRoot + L"\\u\\" + name).c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    RegCloseKey(key);
    CreateKey(HKEY_CURRENT_USER, root + "\\plain");

    // The test is first of all that this call returns. It must also report success and have
    // removed the sibling that it can name.
    EXPECT_HR(S_OK, DeleteKeyTree(HKEY_CURRENT_USER, root.c_str()));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, root + "\\plain"));

    // The wide delete reaches the child that was stepped over, and leaves the registry as it was.
    RegDeleteTreeW(HKEY_CURRENT_USER, wideRoot.c_str());
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, root));
}

TEST_F(Registration, FilterSetupUsesTheOldStyleMapper)
{
    // A null setup record means there is nothing to do, which is told apart from real work by
    // S_FALSE.
    EXPECT_HR(S_FALSE, FilterSetupRegister(nullptr));
    EXPECT_HR(S_FALSE, FilterSetupUnregister(nullptr));
    EXPECT_FALSE(ListedByMapper1(g_filterClsid));

    EXPECT_HR(S_OK, FilterSetupRegister(&kFilterSetup));
    EXPECT_TRUE(ListedByMapper1(g_filterClsid));
    EXPECT_HR(S_OK, FilterSetupUnregister(&kFilterSetup));
    EXPECT_FALSE(ListedByMapper1(g_filterClsid));
    EXPECT_HR(S_OK, FilterSetupUnregister(&kFilterSetup));  // already gone
}

// ---------------------------------------------------------------------------
// The registration table.

// A value as "type:bytes", its stored length shown by the bytes; "<none>" when
// it is not there.
std::string ValueText(HKEY root, const std::string& path, const char* name)
{
    winreg::Key key;
    if (key.Open(root, path.c_str(), KEY_QUERY_VALUE) != ERROR_SUCCESS)
        return "<none>";
    char data[256];
    DWORD type = 0, size = sizeof data;
    if (RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS)
        return "<none>";
    // Built with an explicit length, so NULs inside the data are kept and a missing or extra
    // terminator makes the texts differ. A DWORD 7 becomes "4:" and the bytes 7, 0, 0, 0.
    return std::to_string(type) + ":" + std::string(data, size);
}

// The expected form of a REG_SZ, whose type number is 1. The NUL belongs to the stored data:
// "ours" gives five bytes after the colon.
std::string Sz(const char* text) { return "1:" + std::string(text, std::strlen(text) + 1); }

// REG_DWORD is type 4, stored in the same byte order as the number in memory.
std::string Dword(DWORD number) { return "4:" + std::string(reinterpret_cast<const char*>(&number), sizeof number); }

// Every key and value below path, as text.
std::string DumpTree(HKEY root, const std::string& path)
{
    // A key that cannot be opened adds nothing, so a missing tree is the empty string.
    winreg::Key key;
    if (key.Open(root, path.c_str(), KEY_READ) != ERROR_SUCCESS)
        return "";
    std::string out = "[" + path + "]\n";
    for (DWORD i = 0;; ++i) {
        char name[256];
        // Set anew in each pass: the call replaces it with the length of the name found, which
        // would be too small for a longer one next.
        DWORD length = sizeof name;
        if (RegEnumValueA(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        out += std::string(name) + "=" + ValueText(root, path, name) + "\n";
    }
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD length = sizeof name;
        if (RegEnumKeyExA(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        // A child's text, headed by its own full path, follows the values of its parent, so an
        // added or lost key shows even when it is empty.
        out += DumpTree(root, path + "\\" + name);
    }
    return out;
}

// Custom rows that log their calls and answer with scripted results.
std::vector<std::string> g_rowCalls;
// LoggedRow has no state of its own, so log and script are globals that a test sets before it runs
// the rows. The first matching entry gives the result.
std::vector<std::pair<std::string, HRESULT>> g_rowResults;  // call → result

// The letter is a template argument so that each row has a function of its own. LoggedRow<'a'>
// logs "+a" when registering and "-a" when unregistering.
template <char Name>
HRESULT LoggedRow(BOOL registering)
{
    const std::string call = std::string(registering ? "+" : "-") + Name;
    g_rowCalls.push_back(call);
    for (const auto& result : g_rowResults)
        if (result.first == call)
            return result.second;
    return S_OK;
}

TEST(RegistrationTable, ForwardsToRegisterBackwardsToUnregisterWithTheFailureRules)
{
    // Row b is the one whose failures are ignored; the cases use it to tell ignored from reported
    // failures.
    const std::vector<RegistrationRow> rows = {
        CustomRow(LoggedRow<'a'>),
        Ignored(CustomRow(LoggedRow<'b'>)),
        CustomRow(LoggedRow<'c'>),
        CustomRow(LoggedRow<'d'>),
    };
    struct Case {
        const char* what;
        BOOL registering;
        std::vector<std::pair<std::string, HRESULT>> results;
        HRESULT expected;
        std::vector<std::string> calls;
    };
    // The last two cases differ by direction. Registering ends at d, so its S_FALSE is the result.
    // Unregistering starts at d and ends at a, whose S_OK replaces the earlier S_FALSE. Failures
    // work the other way round: E_ACCESSDENIED from d is kept although a fails later with E_FAIL.
    const Case cases[] = {
        {"register", TRUE, {}, S_OK, {"+a", "+b", "+c", "+d"}},
        {"unregister", FALSE, {}, S_OK, {"-d", "-c", "-b", "-a"}},
        {"registering stops at a reported failure", TRUE, {{"+c", E_ACCESSDENIED}}, E_ACCESSDENIED, {"+a", "+b", "+c"}},
        {"an ignored failure neither stops nor counts", TRUE, {{"+b", E_FAIL}}, S_OK, {"+a", "+b", "+c", "+d"}},
        {"unregistering goes on and reports the first failure",
         FALSE,
         {{"-d", E_ACCESSDENIED}, {"-a", E_FAIL}},
         E_ACCESSDENIED,
         {"-d", "-c", "-b", "-a"}},
        {"unregistering ignores an ignored failure", FALSE, {{"-b", E_FAIL}}, S_OK, {"-d", "-c", "-b", "-a"}},
        {"the last reported row gives the success code", TRUE, {{"+d", S_FALSE}}, S_FALSE, {"+a", "+b", "+c", "+d"}},
        {"... unregistering too", FALSE, {{"-d", S_FALSE}}, S_OK, {"-d", "-c", "-b", "-a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_rowCalls.clear();
        g_rowResults = c.results;
        EXPECT_HR(c.expected, RegisterRows(rows, c.registering));
        EXPECT_EQ(c.calls, g_rowCalls);
    }
    g_rowResults.clear();
    // An empty table is a success and not an error.
    EXPECT_HR(S_OK, RegisterRows({}, TRUE));
}

TEST_F(Registration, ValueRowsRemoveOnlyWhatIsStillTheirs)
{
    const HKEY user = HKEY_CURRENT_USER;
    // Named by the third id, as the two tree tests use the class ids for their roots.
    const std::string base = "Software\\QbxSrcTests." + GuidText(g_pinSubtype);
    const std::string own = base + "\\own", shared = base + "\\shared";
    // Another program's key, with a value of its own and its data in a name
    // that this module shares.
    {
        winreg::Key key;
        ASSERT_EQ(ERROR_SUCCESS, key.Create(user, shared.c_str(), KEY_WRITE));
        ASSERT_EQ(ERROR_SUCCESS, key.SetString("other", "kept"));
        ASSERT_EQ(ERROR_SUCCESS, key.SetString("taken", "theirs"));
    }
    // A shared value gives way to one that is already there: "taken" keeps the other program's
    // data, while "mine" is free and gets written.
    const auto Shared = RegistrationRow::ValueOwner::Shared;
    // The order counts. The "Isolated" value goes into a class key that the first row must have
    // made; backwards, it is removed before that key.
    const std::vector<RegistrationRow> rows = {
        ClassTableRow(),
        InEarlierKey(DwordValueRow(HKEY_CLASSES_ROOT, ClassKey(g_plainClsid), "Isolated", 1)),
        StringValueRow(user, own, "", "default text"),
        DwordValueRow(user, own, "Count", 7),
        StringValueRow(user, shared, "taken", "ours", Shared),
        StringValueRow(user, shared, "mine", "ours", Shared),
        // Written only into a key that is there; this one is not.
        Ignored(InEarlierKey(StringValueRow(user, base + "\\missing", "v", "x"))),
    };
    // Holds the shared key with its two values and no "own" key. Getting this text back later
    // proves both that the module's key is gone and that the other program's is unchanged.
    const std::string before = DumpTree(user, base);

    ASSERT_HR(S_OK, RegisterRows(rows, TRUE));
    ASSERT_HR(S_OK, RegisterRows(rows, TRUE));  // the same entries again
    EXPECT_EQ("QbxSrc Registration Test Object", ReadString(ClassKey(g_plainClsid), nullptr).text);
    EXPECT_EQ(Dword(1), ValueText(HKEY_CLASSES_ROOT, ClassKey(g_plainClsid), "Isolated"));
    EXPECT_EQ(Sz("default text"), ValueText(user, own, nullptr));
    EXPECT_EQ(Dword(7), ValueText(user, own, "Count"));
    EXPECT_EQ(Sz("theirs"), ValueText(user, shared, "taken"));
    EXPECT_EQ(Sz("ours"), ValueText(user, shared, "mine"));
    EXPECT_EQ(Sz("kept"), ValueText(user, shared, "other"));
    EXPECT_FALSE(KeyExists(user, base + "\\missing"));

    ASSERT_HR(S_OK, RegisterRows(rows, FALSE));
    EXPECT_EQ(before, DumpTree(user, base));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey(g_plainClsid)));
    EXPECT_HR(S_OK, RegisterRows(rows, FALSE));  // nothing left to remove
    EXPECT_EQ(before, DumpTree(user, base));

    // What another program changed after registration is its own now.
    ASSERT_HR(S_OK, RegisterRows(rows, TRUE));
    {
        winreg::Key key;
        ASSERT_EQ(ERROR_SUCCESS, key.Open(user, own.c_str(), KEY_SET_VALUE));
        ASSERT_EQ(ERROR_SUCCESS, key.SetString(nullptr, "changed"));
        ASSERT_EQ(ERROR_SUCCESS, key.Open(user, shared.c_str(), KEY_SET_VALUE));
        // Changes the type as well as the data, so the entry no longer matches what the row wrote.
        ASSERT_EQ(ERROR_SUCCESS, key.SetDword("mine", 5));
    }
    ASSERT_HR(S_OK, RegisterRows(rows, FALSE));
    EXPECT_EQ(Sz("changed"), ValueText(user, own, nullptr));
    // Removal is decided value by value: the untouched count goes, although the changed default
    // value beside it stays and keeps the key in place.
    EXPECT_EQ("<none>", ValueText(user, own, "Count"));
    EXPECT_EQ(Dword(5), ValueText(user, shared, "mine"));
    EXPECT_EQ(Sz("theirs"), ValueText(user, shared, "taken"));

    // TearDown does not look under the current user's key, so the tree goes here.
    RegDeleteTreeA(user, base.c_str());
}

// ---------------------------------------------------------------------------
// The mapper calls, seen through test doubles.

// Records every call as one line and answers with scripted results.
class CallLog {
public:
    // The call is logged before a result is looked up, so a call that fails is in the list too.
    HRESULT Answer(const std::string& call)
    {
        calls.push_back(call);
        // Rules match from the start of the line. "RegisterFilter" therefore does not catch
        // "UnregisterFilter ...", and a rule with "RegisterPin " and its space does not catch
        // "RegisterPinType ...". The first match wins.
        for (const auto& rule : failures)
            if (call.rfind(rule.first, 0) == 0)
                return rule.second;
        return S_OK;
    }
    std::vector<std::string> calls;
    std::vector<std::pair<std::string, HRESULT>> failures;  // call prefix → result
};

// A null pointer gives an empty string, so a missing name can be logged like any other.
std::string Narrow(const WCHAR* text)
{
    char buffer[256] = {};
    if (text)
        WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, sizeof buffer, nullptr, nullptr);
    return buffer;
}

// Turns the calls that registration is meant to make into log lines, with the arguments spelled
// out, and sends the others to Unexpected. It lives on the test's stack, so the reference counts
// are fixed numbers and Release deletes nothing.
class FakeMapper1 : public IFilterMapper {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE RegisterFilter(CLSID clsid, LPCWSTR name, DWORD merit) override
    {
        return log.Answer("RegisterFilter " + GuidText(clsid) + " " + Narrow(name) + " " + std::to_string(merit));
    }
    HRESULT STDMETHODCALLTYPE RegisterFilterInstance(CLSID, LPCWSTR, CLSID*) override
    {
        return Unexpected("IFilterMapper::RegisterFilterInstance");
    }
    HRESULT STDMETHODCALLTYPE RegisterPin(CLSID clsid, LPCWSTR name, BOOL rendered, BOOL output, BOOL zero, BOOL many,
                                          CLSID connectsToFilter, LPCWSTR connectsToPin) override
    {
        // The four flags become digits in the order rendered, output, zero, many: a pin with
        // output and many set reads "0101".
        return log.Answer("RegisterPin " + GuidText(clsid) + " " + Narrow(name) + " " + std::to_string(rendered) +
                          std::to_string(output) + std::to_string(zero) + std::to_string(many) + " " +
                          GuidText(connectsToFilter) + " '" + Narrow(connectsToPin) + "'");
    }
    HRESULT STDMETHODCALLTYPE RegisterPinType(CLSID clsid, LPCWSTR name, CLSID major, CLSID sub) override
    {
        return log.Answer("RegisterPinType " + GuidText(clsid) + " " + Narrow(name) + " " + GuidText(major) + " " +
                          GuidText(sub));
    }
    HRESULT STDMETHODCALLTYPE UnregisterFilter(CLSID clsid) override
    {
        return log.Answer("UnregisterFilter " + GuidText(clsid));
    }
    HRESULT STDMETHODCALLTYPE UnregisterFilterInstance(CLSID) override
    {
        return Unexpected("IFilterMapper::UnregisterFilterInstance");
    }
    HRESULT STDMETHODCALLTYPE UnregisterPin(CLSID, LPCWSTR) override
    {
        return Unexpected("IFilterMapper::UnregisterPin");
    }
    HRESULT STDMETHODCALLTYPE EnumMatchingFilters(IEnumRegFilters**, DWORD, BOOL, CLSID, CLSID, BOOL, BOOL, CLSID,
                                                  CLSID) override
    {
        return Unexpected("IFilterMapper::EnumMatchingFilters");
    }
    CallLog log;
};

// The counterpart for the newer interface, which gets the pins in one record instead of call by
// call. Pointer arguments are logged merely as present or "-", and the record is kept for the test
// to look into.
class FakeMapper2 : public IFilterMapper2 {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateCategory(REFCLSID, DWORD, LPCWSTR) override
    {
        return Unexpected("IFilterMapper2::CreateCategory");
    }
    HRESULT STDMETHODCALLTYPE UnregisterFilter(const CLSID* category, LPCOLESTR instance, REFCLSID clsid) override
    {
        return log.Answer("UnregisterFilter " + std::string(category ? "category" : "-") + " " +
                          std::string(instance ? "instance" : "-") + " " + GuidText(clsid));
    }
    HRESULT STDMETHODCALLTYPE RegisterFilter(REFCLSID clsid, LPCWSTR name, IMoniker** moniker, const CLSID* category,
                                             LPCOLESTR instance, const REGFILTER2* filter) override
    {
        // A shallow copy: the pin array still belongs to the caller. It is taken before the
        // answer, so it is there even when the call is scripted to fail.
        lastFilter = *filter;
        return log.Answer("RegisterFilter " + GuidText(clsid) + " " + Narrow(name) + " " +
                          std::string(moniker ? "moniker" : "-") + " " + std::string(category ? "category" : "-") +
                          " " + std::string(instance ? "instance" : "-"));
    }
    HRESULT STDMETHODCALLTYPE EnumMatchingFilters(IEnumMoniker**, DWORD, BOOL, DWORD, BOOL, DWORD, const GUID*,
                                                  const REGPINMEDIUM*, const CLSID*, BOOL, BOOL, DWORD, const GUID*,
                                                  const REGPINMEDIUM*, const CLSID*) override
    {
        return Unexpected("IFilterMapper2::EnumMatchingFilters");
    }
    CallLog log;
    REGFILTER2 lastFilter = {};
};

const HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// Two pins, the first with two types, to see the order of the calls.
const GUID kSub2 = {0x2, 0, 0x10, {0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71}};
const AMOVIESETUP_MEDIATYPE kTwoTypes[] = {{&MEDIATYPE_Audio, &g_pinSubtype}, {&MEDIATYPE_Audio, &kSub2}};
// The second pin leaves out the filter it connects to, the pin name and the types. The null class
// id must reach the mapper as GUID_NULL, and no type call may follow.
const AMOVIESETUP_PIN kTwoPins[] = {
    {const_cast<LPWSTR>(L"Out"), FALSE, TRUE, FALSE, TRUE, &CLSID_NULL, L"In", 2, kTwoTypes},
    {const_cast<LPWSTR>(L"In"), TRUE, FALSE, TRUE, FALSE, nullptr, nullptr, 0, nullptr},
};
// The merit 0x600000 is 6291456 in decimal, the form in which it appears in the log.
const AMOVIESETUP_FILTER kTwoPinSetup = {&g_filterClsid, L"Two", 0x600000, 2, kTwoPins};

TEST(MapperCalls, OldStyleMapperGetsFilterPinsAndTypesInOrder)
{
    const std::string id = GuidText(g_filterClsid);
    const std::string none = GuidText(GUID_NULL);
    // The complete sequence for registering. A case names how many calls it gets through, and the
    // log must equal that many lines from the front.
    const std::vector<std::string> all = {
        "UnregisterFilter " + id,
        "RegisterFilter " + id + " Two 6291456",
        "RegisterPin " + id + " Out 0101 " + none + " 'In'",
        "RegisterPinType " + id + " Out " + GuidText(MEDIATYPE_Audio) + " " + GuidText(g_pinSubtype),
        "RegisterPinType " + id + " Out " + GuidText(MEDIATYPE_Audio) + " " + GuidText(kSub2),
        "RegisterPin " + id + " In 1010 " + none + " ''",
    };
    struct Case {
        const char* what;
        BOOL registering;
        std::vector<std::pair<std::string, HRESULT>> failures;
        HRESULT expected;
        size_t calls;  // how many of the calls above are made
    };
    // Not-found counts as success, even from the last pin when registering. Other failures stop
    // the run at once: the second type is the fifth call, so five lines are logged and the "In"
    // pin is not tried.
    const Case cases[] = {
        {"register", TRUE, {}, S_OK, 6},
        {"register after not-found", TRUE, {{"UnregisterFilter", kNotFound}}, S_OK, 6},
        {"unregister", FALSE, {}, S_OK, 1},
        {"unregister not-found", FALSE, {{"UnregisterFilter", kNotFound}}, S_OK, 1},
        {"unregister fails", FALSE, {{"UnregisterFilter", E_ACCESSDENIED}}, E_ACCESSDENIED, 1},
        {"filter fails", TRUE, {{"RegisterFilter", E_FAIL}}, E_FAIL, 2},
        {"second type fails",
         TRUE,
         {{"RegisterPinType " + id + " Out " + GuidText(MEDIATYPE_Audio) + " " + GuidText(kSub2), E_OUTOFMEMORY}},
         E_OUTOFMEMORY,
         5},
        {"last pin not found", TRUE, {{"RegisterPin " + id + " In", kNotFound}}, S_OK, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new mapper for each case starts with an empty log.
        FakeMapper1 mapper;
        mapper.log.failures = c.failures;
        EXPECT_HR(c.expected, RegisterWithMapper1(&kTwoPinSetup, &mapper, c.registering));
        EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + c.calls), mapper.log.calls);
    }
    FakeMapper1 mapper;
    // With no setup record the mapper is not called at all.
    EXPECT_HR(S_FALSE, RegisterWithMapper1(nullptr, &mapper, TRUE));
    EXPECT_TRUE(mapper.log.calls.empty());
}

TEST(MapperCalls, FilterMapper2GetsAVersionOneRecord)
{
    const std::string id = GuidText(g_filterClsid);
    struct Case {
        const char* what;
        BOOL registering;
        std::vector<std::pair<std::string, HRESULT>> failures;
        HRESULT expected;
        size_t calls;
    };
    // Here a failed unregister before registering does not matter, even with a code other than
    // not-found. When unregistering is the whole job, the same call's failure is reported unless
    // it is not-found.
    const Case cases[] = {
        {"register", TRUE, {}, S_OK, 2},
        {"register over a failed unregister", TRUE, {{"UnregisterFilter", E_FAIL}}, S_OK, 2},
        {"register fails", TRUE, {{"RegisterFilter", E_ACCESSDENIED}}, E_ACCESSDENIED, 2},
        {"unregister not-found", FALSE, {{"UnregisterFilter", kNotFound}}, S_OK, 1},
        {"unregister fails", FALSE, {{"UnregisterFilter", E_ACCESSDENIED}}, E_ACCESSDENIED, 1},
    };
    // The dashes stand for null pointers: no category and no instance name in both calls, and no
    // moniker asked for when registering.
    const std::vector<std::string> all = {"UnregisterFilter - - " + id, "RegisterFilter " + id + " Two - - -"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeMapper2 mapper;
        mapper.log.failures = c.failures;
        EXPECT_HR(c.expected, RegisterWithMapper2(&kTwoPinSetup, &mapper, c.registering));
        EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + c.calls), mapper.log.calls);
        // The record is filled by RegisterFilter, which is the second call; with one call it would
        // still be all zeros.
        if (c.calls == 2) {
            EXPECT_EQ(1u, mapper.lastFilter.dwVersion);
            EXPECT_EQ(0x600000u, mapper.lastFilter.dwMerit);
            EXPECT_EQ(2u, mapper.lastFilter.cPins);
            // Compares addresses: the setup record's own pin array is passed on, not a converted
            // copy.
            EXPECT_EQ(kTwoPins, mapper.lastFilter.rgPins);
        }
    }
    FakeMapper2 mapper;
    EXPECT_HR(S_FALSE, RegisterWithMapper2(nullptr, &mapper, FALSE));
    EXPECT_TRUE(mapper.log.calls.empty());
}

}  // namespace
