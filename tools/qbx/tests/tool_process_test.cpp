// The built qbx program as a shell runs it: exit statuses and binary data on
// standard output (no newline translation on Windows).
#include <gtest/gtest.h>

#include <cstdlib>

#include "tools/qbx/tests/tool_test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace qbx {
namespace {

    using test::ReadBytes;
    using test::ScratchDir;

    // The directory of this test program, where the build puts qbx as well.
    std::string ExecutableDirectory()
    {
        char path[4096] = {};
#ifdef _WIN32
        GetModuleFileNameA(nullptr, path, sizeof path - 1);
#else
        if (readlink("/proc/self/exe", path, sizeof path - 1) < 0)
            return ".";
#endif
        return std::filesystem::path(path).parent_path().string();
    }

    // Runs "qbx ARGS" through the system's command interpreter. The paths in
    // these tests hold no blanks, so nothing needs quoting.
    int Qbx(const std::string& args)
    {
        const std::string program = (std::filesystem::path(ExecutableDirectory()) / "qbx").string();
        return std::system((program + " " + args).c_str());
    }

    TEST(QbxProgram, WritesTheWavToStandardOutputUnchanged)
    {
        ScratchDir dir;
        const std::string sample =
            std::filesystem::path(QBX_SOURCE_DIR "/samples/speech.qbx").make_preferred().string();
        ASSERT_EQ(Qbx("decode -o " + (dir / "file.wav") + " " + sample), 0);
        ASSERT_EQ(Qbx("decode -o - " + sample + " > " + (dir / "stdout.wav")), 0);
        const std::vector<uint8_t> file = ReadBytes(dir / "file.wav");
        ASSERT_GT(file.size(), 44u);
        EXPECT_EQ(ReadBytes(dir / "stdout.wav"), file);
    }

    TEST(QbxProgram, FailsWithAMessageOnStandardError)
    {
        ScratchDir dir;
        EXPECT_NE(Qbx("info " + (dir / "missing.qbx") + " 2> " + (dir / "err.txt")), 0);
        const std::vector<uint8_t> err = ReadBytes(dir / "err.txt");
        const std::string text(err.begin(), err.end());
        EXPECT_EQ(text.rfind("qbx: " + (dir / "missing.qbx") + ": cannot open: ", 0), 0u) << text;
        EXPECT_NE(Qbx("frobnicate 2> " + (dir / "err.txt")), 0);
        EXPECT_EQ(Qbx("--help > " + (dir / "out.txt")), 0);
    }

}  // namespace
}  // namespace qbx
