// INI-file helpers against temporary files.
#include "component/tests/hv_test_support.h"

#include <cstring>

namespace {

// Gives each test a file name of its own in the temporary directory. SetUp only makes up the name,
// so the file doesn't exist until a test writes to it, and tests of missing files rely on that.
// Get reads from section "Main" only, while Set and Keys take the section as an argument.
class IniFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        Hv();
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        // GetTempPathA ends its result with a backslash, so the name can follow directly.
        path = std::string(temp) + "hvtest" + GuidText(NewGuid()) + ".ini";
    }
    void TearDown() override { DeleteFileA(path.c_str()); }

    void Set(const char* section, const char* key, const std::string& value)
    {
        ASSERT_EQ(Hv().HVSetIniFileStringValueData(path.c_str(), section, key, value.c_str()), HVIR_SUCCESS);
    }
    tagHVINTRFCRESULT Get(const char* key, char* buffer, unsigned long size, unsigned long* needed)
    {
        return Hv().HVGetIniFileStringValueData(path.c_str(), "Main", key, buffer, size, needed);
    }
    tagHVINTRFCRESULT Keys(const char* section, char* buffer, unsigned long size, unsigned long* needed)
    {
        return Hv().HVGetIniFileKeyNames(path.c_str(), section, buffer, size, needed);
    }
    bool FileExists() const { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

    std::string path;
};

// A null buffer of size 0 asks for the size. With a real buffer, the size pointer is written only
// when the buffer is too small, and then the buffer itself stays as it was.
TEST_F(IniFile, ValuesFollowTheStringReadRule)
{
    Set("Main", "Name", "voice");
    unsigned long needed = kUnwritten;
    EXPECT_EQ(Get("Name", nullptr, 0, &needed), HVIR_SUCCESS);
    // Five characters of "voice" and the NUL.
    EXPECT_EQ(needed, 6u);
    struct Case {
        unsigned long size;
        tagHVINTRFCRESULT result;
    };
    for (const Case& c : {Case {0, HVIR_BUFFER_TOO_SMALL}, Case {5, HVIR_BUFFER_TOO_SMALL}, Case {6, HVIR_SUCCESS},
                          Case {32, HVIR_SUCCESS}}) {
        // With size 0 the pointer is still not null, because the guard bytes give the vector
        // storage. That makes this case a buffer that is too small and not a size query.
        GuardedBuffer buffer(c.size);
        needed = kUnwritten;
        EXPECT_EQ(Get("Name", buffer.data(), c.size, &needed), c.result) << c.size;
        EXPECT_EQ(needed, c.result == HVIR_SUCCESS ? kUnwritten : 6u) << c.size;
        if (c.result == HVIR_SUCCESS) {
            EXPECT_STREQ(buffer.data(), "voice");
        } else {
            EXPECT_TRUE(buffer.Untouched()) << c.size;
        }
        EXPECT_TRUE(buffer.GuardIntact()) << c.size;
    }
}

TEST_F(IniFile, LongValuesTakeLargerScratchBuffersUpToTheLimit)
{
    struct Case {
        std::size_t length;
        tagHVINTRFCRESULT result;
    };
    for (const Case& c : {Case {1022, HVIR_SUCCESS}, Case {1023, HVIR_SUCCESS}, Case {5000, HVIR_SUCCESS},
                          Case {16382, HVIR_SUCCESS}, Case {16383, HVIR_INI_FILE_ERROR}}) {
        const std::string value(c.length, 'v');
        // Writing has to succeed for each length, even 16383; the limit shows up only on reading.
        // Each round overwrites the value of the round before.
        Set("Main", "Long", value);
        unsigned long needed = kUnwritten;
        // 16382 characters is the longest value that can be read back. One more makes even the
        // size query fail.
        ASSERT_EQ(Get("Long", nullptr, 0, &needed), c.result) << c.length;
        if (c.result != HVIR_SUCCESS)
            continue;
        EXPECT_EQ(needed, c.length + 1);
        std::vector<char> buffer(needed);
        ASSERT_EQ(Get("Long", buffer.data(), needed, &needed), HVIR_SUCCESS);
        EXPECT_EQ(std::string(buffer.data()), value);
    }
}

// No file, an empty value, an unknown key and an unknown section give one and the same error, and
// none of them writes the size.
TEST_F(IniFile, MissingAndEmptyValuesAreAlike)
{
    unsigned long needed = kUnwritten;
    EXPECT_EQ(Get("Name", nullptr, 0, &needed), HVIR_INI_FILE_ERROR);  // no file
    Set("Main", "Empty", "");
    EXPECT_EQ(Get("Empty", nullptr, 0, &needed), HVIR_INI_FILE_ERROR);
    EXPECT_EQ(Get("Missing", nullptr, 0, &needed), HVIR_INI_FILE_ERROR);
    EXPECT_EQ(Keys("Nowhere", nullptr, 0, &needed), HVIR_INI_FILE_ERROR);
    EXPECT_EQ(needed, kUnwritten);
}

TEST_F(IniFile, KeyNamesComeAsAListEndingInTwoNuls)
{
    Set("Main", "a", "1");
    Set("Main", "bc", "2");
    unsigned long needed = kUnwritten;
    EXPECT_EQ(Keys("Main", nullptr, 0, &needed), HVIR_SUCCESS);
    EXPECT_EQ(needed, 6u);
    // The list is 'a', NUL, 'b', 'c', NUL and one closing NUL, six bytes in all.
    const char expected[6] = {'a', 0, 'b', 'c', 0, 0};
    for (unsigned long size : {5ul, 6ul, 9ul}) {
        GuardedBuffer buffer(size);
        needed = kUnwritten;
        const tagHVINTRFCRESULT result = Keys("Main", buffer.data(), size, &needed);
        if (size < 6) {
            EXPECT_EQ(result, HVIR_BUFFER_TOO_SMALL);
            EXPECT_EQ(needed, 6u);
        } else {
            EXPECT_EQ(result, HVIR_SUCCESS);
            EXPECT_EQ(needed, kUnwritten);
            EXPECT_EQ(std::memcmp(buffer.data(), expected, 6), 0);
            // At size 9 the bytes 6 to 8 must still hold the guard value, so the call may not
            // clear or fill the rest of the buffer.
            for (unsigned long i = 6; i < size; ++i)
                EXPECT_EQ(buffer.bytes()[i], kGuard) << "copied past the list";
        }
        EXPECT_TRUE(buffer.GuardIntact()) << size;
    }
}

TEST_F(IniFile, KeyListsThatFillTheFirstScratchBufferAreReadAgain)
{
    // A list of one key: its characters, NUL, NUL. 1021 characters fill the
    // first scratch buffer exactly; 1500 are cut there.
    for (std::size_t length : {1021u, 1500u, 9000u}) {
        // A section for each length keeps every list down to a single key.
        const std::string section = "Keys" + std::to_string(length);
        const std::string key(length, 'k');
        Set(section.c_str(), key.c_str(), "1");
        unsigned long needed = kUnwritten;
        ASSERT_EQ(Keys(section.c_str(), nullptr, 0, &needed), HVIR_SUCCESS) << length;
        EXPECT_EQ(needed, length + 2) << length;
        std::vector<char> buffer(needed);
        ASSERT_EQ(Keys(section.c_str(), buffer.data(), needed, &needed), HVIR_SUCCESS);
        EXPECT_EQ(std::string(buffer.data()), key);
        // The string comparison stops at the NUL at index length, so the closing NUL behind it
        // needs its own check.
        EXPECT_EQ(buffer[length + 1], '\0');
    }
}

TEST_F(IniFile, DeletingKeysAndSections)
{
    Set("Main", "a", "1");
    Set("Main", "b", "2");
    Set("Other", "c", "3");
    ASSERT_EQ(Hv().HVDeleteIniFileKeyName(path.c_str(), "Main", "a"), HVIR_SUCCESS);
    char buffer[16];
    unsigned long needed = kUnwritten;
    EXPECT_EQ(Get("a", buffer, sizeof(buffer), &needed), HVIR_INI_FILE_ERROR);
    ASSERT_EQ(Keys("Main", buffer, sizeof(buffer), &needed), HVIR_SUCCESS);
    // The literal holds 'b', the written NUL and its own terminator: the three bytes of a one-key
    // list.
    EXPECT_EQ(std::memcmp(buffer, "b\0", 3), 0);

    ASSERT_EQ(Hv().HVDeleteIniFileSectionName(path.c_str(), "Main"), HVIR_SUCCESS);
    // A deleted section reads like one that never existed, while its neighbour "Other" keeps its
    // key.
    EXPECT_EQ(Keys("Main", buffer, sizeof(buffer), &needed), HVIR_INI_FILE_ERROR);
    EXPECT_EQ(Keys("Other", buffer, sizeof(buffer), &needed), HVIR_SUCCESS);
}

TEST_F(IniFile, MissingArgumentsLeaveTheFileAlone)
{
    const char* file = path.c_str();
    char buffer[8];
    unsigned long needed = 0;
    // Each call has exactly one null argument. In the Win32 profile functions a null key or value
    // asks for a deletion, so a null that got through could remove data instead of failing.
    const tagHVINTRFCRESULT results[] = {
        Hv().HVSetIniFileStringValueData(nullptr, "s", "k", "v"),
        Hv().HVSetIniFileStringValueData(file, nullptr, "k", "v"),
        Hv().HVSetIniFileStringValueData(file, "s", nullptr, "v"),
        Hv().HVSetIniFileStringValueData(file, "s", "k", nullptr),
        Hv().HVGetIniFileStringValueData(file, nullptr, "k", buffer, 8, &needed),
        Hv().HVGetIniFileStringValueData(file, "s", nullptr, buffer, 8, &needed),
        Hv().HVGetIniFileStringValueData(file, "s", "k", buffer, 8, nullptr),
        Hv().HVGetIniFileKeyNames(nullptr, "s", buffer, 8, &needed),
        Hv().HVGetIniFileKeyNames(file, "s", buffer, 8, nullptr),
        Hv().HVDeleteIniFileKeyName(file, "s", nullptr),
        Hv().HVDeleteIniFileSectionName(file, nullptr),
    };
    int index = 0;
    // The printed index is the position of the failing call in the array above.
    for (tagHVINTRFCRESULT result : results)
        EXPECT_EQ(result, HVIR_INVALID_ARGUMENT) << index++;
    // SetUp made no file, so one found here would come from a call that should have been refused.
    EXPECT_FALSE(FileExists());
}

}  // namespace
