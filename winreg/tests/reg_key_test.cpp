// The shared registry key and tree delete, against the real registry, under a
// key of this run's own below the current user's key.
#include "winreg/reg_key.h"

#include <aclapi.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <string>

namespace {

class RegKey : public ::testing::Test {
protected:
    void SetUp() override
    {
        GUID run;
        ASSERT_EQ(S_OK, CoCreateGuid(&run));
        // No parent shared with other tests, which run beside this one: one
        // of them could delete it while this one creates a key in it.
        root_ = "Software\\QbxSrcTests.winreg" + winreg::GuidString(run);
    }
    void TearDown() override { RegDeleteTreeA(HKEY_CURRENT_USER, root_.c_str()); }

    std::string Path(const char* below) const { return root_ + below; }
    bool Exists(const char* below) const
    {
        winreg::Key key;
        return key.Open(HKEY_CURRENT_USER, Path(below).c_str(), KEY_READ) == ERROR_SUCCESS;
    }
    void Make(const char* below) const
    {
        winreg::Key key;
        ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_CURRENT_USER, Path(below).c_str(), KEY_WRITE)) << below;
    }
    // Gives a key an access list that grants everyone exactly these rights.
    void Grant(const char* below, DWORD rights) const
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, Path(below).c_str(), 0, WRITE_DAC, &key));
        EXPLICIT_ACCESSA everyone = {};
        everyone.grfAccessPermissions = rights;
        everyone.grfAccessMode = SET_ACCESS;
        everyone.grfInheritance = NO_INHERITANCE;
        everyone.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
        everyone.Trustee.ptstrName = const_cast<char*>("EVERYONE");
        ACL* acl = nullptr;
        ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), SetEntriesInAclA(1, &everyone, nullptr, &acl));
        const DWORD status =
            SetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, acl, nullptr);
        LocalFree(acl);
        RegCloseKey(key);
        ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), status);
    }

    std::string root_;
};

TEST_F(RegKey, StringAndDwordValues)
{
    winreg::Key key;
    ASSERT_FALSE(key);
    ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_CURRENT_USER, Path("\\v").c_str(), KEY_ALL_ACCESS));
    ASSERT_TRUE(key);
    EXPECT_TRUE(key.IsEmpty());

    ASSERT_EQ(ERROR_SUCCESS, key.SetString("Name", "qbx"));
    ASSERT_EQ(ERROR_SUCCESS, key.SetString(nullptr, std::string("default")));
    ASSERT_EQ(ERROR_SUCCESS, key.SetDword("Count", 0x12345678));
    EXPECT_FALSE(key.IsEmpty());

    // Stored as the platform stores a string: REG_SZ, the NUL in the length.
    DWORD type = 0, size = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key.get(), "Name", nullptr, &type, nullptr, &size));
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    EXPECT_EQ(4u, size);

    std::string text;
    DWORD number = 0;
    EXPECT_EQ(ERROR_SUCCESS, key.GetString("Name", text));
    EXPECT_EQ("qbx", text);
    EXPECT_EQ(ERROR_SUCCESS, key.GetString("", text));
    EXPECT_EQ("default", text);
    EXPECT_EQ(ERROR_SUCCESS, key.GetDword("Count", number));
    EXPECT_EQ(0x12345678u, number);

    // A string written without its NUL loses no character.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key.get(), "Bare", 0, REG_SZ, reinterpret_cast<const BYTE*>("abc"), 3));
    EXPECT_EQ(ERROR_SUCCESS, key.GetString("Bare", text));
    EXPECT_EQ("abc", text);

    text = "untouched";
    EXPECT_EQ(ERROR_DATATYPE_MISMATCH, key.GetString("Count", text));
    EXPECT_EQ(ERROR_DATATYPE_MISMATCH, key.GetDword("Name", number));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, key.GetString("Missing", text));
    EXPECT_EQ("untouched", text);

    EXPECT_EQ(ERROR_SUCCESS, key.DeleteValue("Name"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, key.GetString("Name", text));

    // A moved key closes once; a failed open leaves nothing open.
    winreg::Key moved = std::move(key);
    EXPECT_FALSE(key);
    EXPECT_TRUE(moved);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, moved.Open(HKEY_CURRENT_USER, Path("\\none").c_str(), KEY_READ));
    EXPECT_FALSE(moved);

    EXPECT_EQ("{00000000-0000-0000-C000-000000000046}", winreg::GuidString(IID_IUnknown));
}

TEST_F(RegKey, DeleteTreeRemovesAllItCanAndSaysWhatStayed)
{
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, winreg::DeleteTree(HKEY_CURRENT_USER, Path("").c_str(), KEY_ALL_ACCESS));
    for (const char* path : {"\\a\\b\\c", "\\a\\d", "\\e"})
        Make(path);

    // An empty name must never empty the parent.
    EXPECT_EQ(ERROR_BADKEY, winreg::DeleteTree(HKEY_CURRENT_USER, "", KEY_ALL_ACCESS));
    EXPECT_EQ(ERROR_BADKEY, winreg::DeleteTree(HKEY_CURRENT_USER, nullptr, KEY_ALL_ACCESS));
    EXPECT_TRUE(Exists("\\a\\b\\c"));

    // A child that grants reading and deleting but not writing: full access
    // refuses it (and so its parents stay); access as granted deletes it.
    Grant("\\a\\d", KEY_READ | DELETE);
    EXPECT_EQ(ERROR_ACCESS_DENIED, winreg::DeleteTree(HKEY_CURRENT_USER, Path("").c_str(), KEY_ALL_ACCESS));
    EXPECT_TRUE(Exists("\\a\\d"));
    EXPECT_FALSE(Exists("\\a\\b"));
    EXPECT_FALSE(Exists("\\e"));

    EXPECT_EQ(ERROR_SUCCESS, winreg::DeleteTree(HKEY_CURRENT_USER, Path("").c_str(), MAXIMUM_ALLOWED));
    EXPECT_FALSE(Exists(""));
}

}  // namespace
