// The binaries carry the project's version: the VERSIONINFO resource of
// QbxSrc.ax, qbx.exe and qbxplay.exe as Explorer reads it (GetFileVersionInfo,
// VerQueryValue), and what qbx --version and qbxplay --version say, all
// compared with the version the build was configured with.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/qbx/tests/process_runner.h"

namespace {

// One row of the table that both tests walk: the version resource is checked for every row,
// --version just for rows that name a tool.
struct Binary {
    const char* file;
    DWORD fileType;
    const char* tool;  // the name it gives itself in --version, or nullptr
};

const Binary kBinaries[] = {
    {"QbxSrc.ax", VFT_DLL, nullptr},
    {"qbx.exe", VFT_APP, "qbx"},
    {"qbxplay.exe", VFT_APP, "qbxplay"},
};

// Looks up a string of the version resource in two steps, since the strings sit under a key made
// from a language and a code page. The first pair of the translation table is used: language
// 0x0409 with code page 0x04b0 gives \StringFileInfo\040904b0\ProductName. A failed lookup returns
// a bracketed marker, so the caller's comparison fails and shows which step went wrong.
std::string StringEntry(const std::vector<char>& info, const char* name)
{
    struct Translation {
        WORD language;
        WORD codePage;
    }* translations = nullptr;
    UINT size = 0;
    // An entry shorter than one pair is refused before translations is dereferenced.
    if (!VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &size) ||
        size < sizeof *translations)
        return "<no translation>";
    char path[128];
    std::snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\%s", translations->language, translations->codePage,
                  name);
    char* text = nullptr;
    if (!VerQueryValueA(info.data(), path, reinterpret_cast<void**>(&text), &size) || !text)
        return "<missing>";
    // text points into info, so the result is a copy that can outlive the buffer.
    return std::string(text);
}

// "1.2.3" as the four 16-bit numbers of VS_FIXEDFILEINFO: 1, 2, 3, 0.
void ExpectNumbers(DWORD high, DWORD low, const std::string& version)
{
    unsigned a = 0, b = 0, c = 0;
    // A failed ASSERT leaves just this helper, so the calling test goes on to its next check.
    ASSERT_EQ(std::sscanf(version.c_str(), "%u.%u.%u", &a, &b, &c), 3) << version;
    EXPECT_EQ(HIWORD(high), a);
    EXPECT_EQ(LOWORD(high), b);
    EXPECT_EQ(HIWORD(low), c);
    EXPECT_EQ(LOWORD(low), 0u);
}

TEST(VersionInfo, EveryBinaryCarriesTheProjectVersion)
{
    for (const Binary& binary : kBinaries) {
        SCOPED_TRACE(binary.file);
        const std::string path = (qbx::test::ExecutableDirectory() / binary.file).string();
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
        // A failed ASSERT here ends the whole test, so binaries later in the table stay unchecked.
        ASSERT_GT(size, 0u) << "no version resource in " << path;
        std::vector<char> info(size);
        ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));

        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT fixedSize = 0;
        ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedSize));
        ASSERT_GE(fixedSize, sizeof *fixed);
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        ExpectNumbers(fixed->dwFileVersionMS, fixed->dwFileVersionLS, QBX_PROJECT_VERSION);
        ExpectNumbers(fixed->dwProductVersionMS, fixed->dwProductVersionLS, QBX_PROJECT_VERSION);
        EXPECT_EQ(fixed->dwFileType, binary.fileType);

        EXPECT_EQ(StringEntry(info, "FileVersion"), QBX_PROJECT_VERSION);
        EXPECT_EQ(StringEntry(info, "ProductVersion"), QBX_PROJECT_VERSION);
        EXPECT_EQ(StringEntry(info, "ProductName"), "QbxSrc");
        EXPECT_EQ(StringEntry(info, "OriginalFilename"), binary.file);
        EXPECT_EQ(StringEntry(info, "CompanyName"), "Halvern Tech");
        // rfind from position 0 can match only at the very start, so this is a prefix test that
        // leaves the rest of the notice free; a missing entry gives npos and fails.
        EXPECT_EQ(StringEntry(info, "LegalCopyright").rfind("Copyright (C) ", 0), 0u);
        const std::string description = StringEntry(info, "FileDescription");
        EXPECT_NE(description.find("QBX"), std::string::npos) << description;
    }
}

TEST(VersionInfo, ToolsReportTheProjectVersion)
{
    for (const Binary& binary : kBinaries) {
        if (!binary.tool)
            continue;
        SCOPED_TRACE(binary.file);
        qbx::test::ProgramRun run;
        run.args = {qbx::test::ToolPath(binary.tool), "--version"};
        const qbx::test::ProgramResult result = qbx::test::RunProgram(run);
        ASSERT_TRUE(result.started);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // qbx writes its output in binary, qbxplay's in text mode (CRLF).
        std::string line = result.out;
        // Drops just the \r before the final newline, so "qbxplay (QbxSrc) 1.2.3\r\n" is compared
        // as if it ended in \n alone. A carriage return anywhere else still fails the test.
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0)
            line.erase(line.size() - 2, 1);
        EXPECT_EQ(line, std::string(binary.tool) + " (QbxSrc) " QBX_PROJECT_VERSION "\n");
        EXPECT_EQ(result.err, "");
    }
}

}  // namespace
