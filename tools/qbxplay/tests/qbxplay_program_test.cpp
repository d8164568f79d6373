// qbxplay.exe against the registered filter: what it refuses (the files qbx
// refuses, for the reason qbx gives), that it never hangs and never leaves a
// partial WAV, where its WAV goes, and names outside the code page.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

#include "filter/tests/qbx_module_fixture.h"
#include "reader/qbx_format.h"
#include "testsupport/qbx_test_file.h"
#include "testsupport/test_signal.h"
#include "tools/qbx/tests/process_runner.h"
#include "tools/qbx/tests/tool_test_support.h"

namespace {

using namespace qbxtest;

using qbx::test::ProgramResult;
using qbx::test::ProgramRun;
using qbx::test::ReadBytes;
using qbx::test::RunProgram;
using qbx::test::ScratchDir;
using qbx::test::WriteBytes;
namespace fs = std::filesystem;

// Longer than any run of these tests takes: a run that reaches it hung.
constexpr int kHangMs = 90000;

// The program's path goes first in the argument list, followed by args. A run past kHangMs shows
// in the result's timedOut.
ProgramResult Tool(const char* name, const std::vector<std::string>& args)
{
    ProgramRun run;
    run.args = {qbx::test::ToolPath(name)};
    run.args.insert(run.args.end(), args.begin(), args.end());
    run.timeoutMs = kHangMs;
    return RunProgram(run);
}

// The reason of a one-line message "PROGRAM: FILE: reason\n".
std::string ReasonIn(const std::string& message, const std::string& program, const std::string& file)
{
    // For example, "qbx: a.qbx: bad\n" gives "bad". A message of another shape comes back whole in
    // parentheses, so a failed comparison prints what the program really wrote.
    const std::string head = program + ": " + file + ": ";
    if (message.rfind(head, 0) != 0 || message.empty() || message.back() != '\n' ||
        message.find('\n') != message.size() - 1)
        return "(not one line about the file: " + message + ")";
    return message.substr(head.size(), message.size() - head.size() - 1);
}

std::vector<uint8_t> Recording(const qbxformat::FormatFields& format, size_t bytes, uint32_t seed = 3)
{
    return QbxBuilder().Format(format).Data(NoiseBytes(bytes, seed)).Bytes();
}

// Starts from a mono format and then overwrites the channels and the bits, so the fields can
// contradict each other, such as 0 channels or 65535 channels with a block of 65534.
qbxformat::FormatFields Format(uint16_t channels, uint32_t rate, uint16_t align, uint16_t bits)
{
    qbxformat::FormatFields f = MonoFormat(qbxformat::kCodingAdpcm32, rate, align);
    f.channels = channels;
    f.bitsPerSample = bits;
    return f;
}

// The expected reasons are not spelled out here: qbx decodes each file first, and its message is
// the reference for both modes of qbxplay.
TEST(Qbxplay, RefusesWhatQbxRefusesForTheSameReasonAndNeverHangs)
{
    ScratchDir dir;
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        uintmax_t sparseSize;  // grown to this size when not 0
    } files[] = {
        {"channels65535.qbx", Recording(Format(65535, 8000, 65534, 16), 8000), 0},
        {"rate1.qbx", Recording(Format(1, 1, 2, 16), 8000), 0},
        {"bits8.qbx", Recording(Format(1, 8000, 2, 8), 8000), 0},
        {"bits65535.qbx", Recording(Format(1, 8000, 2, 65535), 8000), 0},
        {"align65535.qbx", Recording(Format(1, 8000, 65535, 16), 8000), 0},
        {"align0.qbx", Recording(Format(1, 8000, 0, 16), 8000), 0},
        {"channels0.qbx", Recording(Format(0, 8000, 0, 16), 8000), 0},
        {"coding9.qbx", Recording(MonoFormat(9), 8000), 0},
        {"empty.qbx", QbxBuilder().Format(MonoFormat(qbxformat::kCodingAdpcm32)).Bytes(), 0},
        {"magic.qbx", qbx::test::AsBytes("RIFF....WAVEfmt "), 0},
        {"huge.qbx", QbxBuilder().Format(MonoFormat(qbxformat::kCodingAdpcm32)).Bytes(), (uintmax_t {1} << 32) + 1044},
    };
    // The bytes are written before the file is grown, so the header stays in front. The huge file
    // ends at 4294967296 + 1044 = 4294968340 bytes, a size that does not fit in 32 bits.
    for (const auto& f : files) {
        WriteBytes(dir / f.name, f.bytes);
        if (f.sparseSize != 0)
            fs::resize_file(dir.path() / f.name, f.sparseSize);
    }
    std::vector<std::string> names;
    for (const auto& f : files)
        names.push_back(f.name);
    // Never written, so that a file that cannot be opened is covered too.
    names.push_back("missing.qbx");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string file = dir / name;
        const ProgramResult qbx = Tool("qbx", {"decode", "-o", dir / "decoded.wav", file});
        // Unless qbx refuses the file there is no reason to compare with, so the test stops here.
        ASSERT_EQ(qbx.exitCode, 1) << qbx.err;
        const std::string reason = ReasonIn(qbx.err, "qbx", file);
        for (const char* mode : {"-o", "--discard"}) {
            SCOPED_TRACE(mode);
            // -o needs its file name right behind it: inserting at index 2 gives FILE -o
            // played.wav --quiet, while --discard takes no name.
            std::vector<std::string> args = {file, mode, "--quiet"};
            if (std::strcmp(mode, "-o") == 0)
                args.insert(args.begin() + 2, dir / "played.wav");
            const ProgramResult play = Tool("qbxplay", args);
            ASSERT_FALSE(play.timedOut);
            EXPECT_EQ(play.exitCode, 1);
            EXPECT_EQ(ReasonIn(play.err, "qbxplay", file), reason);
        }
        // Looks for .wav anywhere in a name, not just at its end, and so counts what qbx's own
        // decode may have left as well.
        std::vector<std::string> left = dir.Entries();
        EXPECT_EQ(
            std::count_if(left.begin(), left.end(), [](const std::string& n) { return n.find(".wav") != n.npos; }), 0);
    }
}

TEST(Qbxplay, AStartAtOrPastTheEndIsRefusedAndLeavesNoWav)
{
    ScratchDir dir;
    // Two seconds of 4-bit codes at 8000 samples a second.
    WriteBytes(dir / "two.qbx", Recording(MonoFormat(qbxformat::kCodingAdpcm32), 8000));
    // The 8000 bytes hold 16000 codes, which last 2.000 s, so "2" is the exact boundary: a start
    // equal to the duration is refused. The output has been opened by the time the duration is
    // known, so the refusal has to clean up after it.
    for (const char* start : {"2", "2.5", "1000"}) {
        SCOPED_TRACE(start);
        const ProgramResult play =
            Tool("qbxplay", {dir / "two.qbx", "-o", dir / "two.wav", "--start", start, "--quiet"});
        EXPECT_EQ(play.exitCode, 1);
        EXPECT_NE(
            ReasonIn(play.err, "qbxplay", dir / "two.qbx").find("is at or past the end (the recording lasts 2.000 s)"),
            std::string::npos)
            << play.err;
        EXPECT_EQ(dir.Entries(), std::vector<std::string> {"two.qbx"});
    }
    const ProgramResult play = Tool("qbxplay", {dir / "two.qbx", "-o", dir / "two.wav", "--start", "1.5", "--quiet"});
    EXPECT_EQ(play.exitCode, 0) << play.err;
    // Half a second is left, about 4000 samples or 8000 bytes of PCM. The bound behind the 44-byte
    // header is deliberately loose.
    EXPECT_GT(ReadBytes(dir / "two.wav").size(), 44u + 3000u);
}

TEST(Qbxplay, TheWavGoesWhereQbxPutsItsOwnAndNowhereElse)
{
    ScratchDir dir;
    qbxformat::FormatFields stereo = MonoFormat(qbxformat::kCodingAdpcm40, 11025, 4);
    stereo.channels = 2;
    WriteBytes(dir / "stereo.qbx", Recording(stereo, 20000, 5));
    const std::string recording = dir / "stereo.qbx";
    // What qbx decodes is the reference: the WAVs that qbxplay writes below must match it byte for
    // byte.
    ASSERT_EQ(Tool("qbx", {"decode", "-o", dir / "qbx.wav", recording}).exitCode, 0);
    const std::vector<uint8_t> expected = ReadBytes(dir / "qbx.wav");
    // Offsets 22 and 34 of the WAV header hold the channel count and the bits per sample. The
    // checks make sure that the reference really is 16-bit stereo.
    ASSERT_EQ(qbxformat::LoadLe16(&expected[22]), 2);
    ASSERT_EQ(qbxformat::LoadLe16(&expected[34]), 16);

    // A file, over an old one; a name outside the code page.
    WriteBytes(dir / "old.wav", qbx::test::AsBytes("old"));
    for (const std::string& out : {dir / "old.wav", dir / "звук-音.wav"}) {
        SCOPED_TRACE(out);
        const ProgramResult play = Tool("qbxplay", {recording, "-o", out, "--quiet"});
        ASSERT_EQ(play.exitCode, 0) << play.err;
        EXPECT_TRUE(ReadBytes(out) == expected);
    }
    // A recording named outside the code page, and its WAV beside it.
    WriteBytes(dir / "запись-録音.qbx", ReadBytes(recording));
    // Without -o the output name is the input's with its extension replaced, so this also covers
    // the default name.
    ProgramResult named = Tool("qbxplay", {dir / "запись-録音.qbx", "--quiet"});
    ASSERT_EQ(named.exitCode, 0) << named.err;
    EXPECT_TRUE(ReadBytes(dir / "запись-録音.wav") == expected);
    // Both are removed so that the listing at the end of the test holds just the names expected
    // there.
    fs::remove(qbx::test::PathOf(dir / "запись-録音.qbx"));
    fs::remove(qbx::test::PathOf(dir / "запись-録音.wav"));

    // A named pipe gets the whole WAV, once complete.
    const std::string pipe = "\\\\.\\pipe\\qbxplay-test-" + std::to_string(GetCurrentProcessId());
    // Created before the program starts, so the name exists when it opens its output. The pipe is
    // inbound, with a single instance: the program writes and the test reads.
    HANDLE server = CreateNamedPipeW(qbx::test::PathOf(pipe).wstring().c_str(), PIPE_ACCESS_INBOUND,
                                     PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 65536, 0, nullptr);
    // Must come before the thread starts: an ASSERT that returned while the thread was still
    // joinable would terminate the process.
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> piped;
    // The result of ConnectNamedPipe is not needed, since it also reports failure when the client
    // connected first, and reading works then too. The loop ends once the writer has closed its
    // end and the data is drained.
    std::thread reader([&] {
        ConnectNamedPipe(server, nullptr);
        char buffer[65536];
        DWORD n = 0;
        while (ReadFile(server, buffer, sizeof buffer, &n, nullptr) && n > 0)
            piped.insert(piped.end(), buffer, buffer + n);
    });
    const ProgramResult play = Tool("qbxplay", {recording, "-o", pipe, "--quiet"});
    // If the program never opened the pipe, the reader would still be waiting in ConnectNamedPipe
    // and the join would hang. Opening and closing the pipe here releases it. When the single
    // instance is already taken this open fails, which does no harm.
    HANDLE unblock =
        CreateFileW(qbx::test::PathOf(pipe).wstring().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (unblock != INVALID_HANDLE_VALUE)
        CloseHandle(unblock);
    // piped belongs to the reader thread until this join, so it is checked only afterwards.
    reader.join();
    CloseHandle(server);
    EXPECT_EQ(play.exitCode, 0) << play.err;
    EXPECT_TRUE(piped == expected) << piped.size() << " bytes";

    // A device is written into; a full one is reported as full, and nothing
    // is left.
    ProgramResult r = Tool("qbxplay", {recording, "-o", "NUL", "--quiet"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = Tool("qbxplay", {recording, "-o", "Z:\\dev\\full", "--quiet"});  // Wine's view of the host's
    EXPECT_EQ(r.exitCode, 1);
    // Only the start of the message is fixed. The rest, the cause of the failed write, is not
    // compared.
    EXPECT_EQ(r.err.rfind("qbxplay: Z:\\dev\\full: cannot write: ", 0), 0u) << r.err;
    // The recording itself, however it is named, is never written over.
    fs::create_hard_link(dir.path() / "stereo.qbx", dir.path() / "same.qbx");
    const std::vector<uint8_t> original = ReadBytes(recording);
    // The second name differs from the recording's in both spelling and case but is a hard link to
    // the same file, so comparing paths would not catch it. Recognising it takes the file's
    // identity.
    for (const std::string& out : {recording, dir / "SAME.QBX"}) {
        r = Tool("qbxplay", {recording, "-o", out, "--quiet"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "qbxplay: " + out + ": the same file as the input " + recording + ": not written over\n");
        EXPECT_TRUE(ReadBytes(recording) == original);
    }
    // The complete listing also shows that no temporary file remains from the runs above, whether
    // they succeeded, failed or wrote to a pipe or device.
    EXPECT_EQ(dir.Entries(),
              (std::vector<std::string> {"old.wav", "qbx.wav", "same.qbx", "stereo.qbx", "звук-音.wav"}));
}

TEST(Qbxplay, CtrlCLeavesNoWav)
{
    // An hour of silence (a sparse file): far from written when Ctrl+C
    // comes, once the temporary WAV holds a megabyte.
    ScratchDir dir;
    WriteBytes(dir / "hour.qbx", QbxBuilder().Format(MonoFormat(qbxformat::kCodingAdpcm32)).Bytes());
    // At 8000 samples a second, 4-bit codes take 4000 bytes a second, so an hour is 14,400,000
    // bytes after the first 44. Decoded, that is 57,600,000 bytes of PCM, far more than the
    // megabyte waited for.
    fs::resize_file(dir.path() / "hour.qbx", 44 + 3600 * 4000);
    ProgramRun run;
    run.args = {qbx::test::ToolPath("qbxplay"), dir / "hour.qbx", "-o", dir / "hour.wav", "--quiet"};
    run.timeoutMs = kHangMs;
    // Ctrl+C goes to the processes that share a console, so the program gets its own and the test
    // is not interrupted with it.
    run.ownConsole = true;
    bool sent = false;
    // Set only when the Ctrl+C was really sent, sent lets a failed attempt be repeated at a later
    // call and stops a second one after a success. The temporary file is recognised by .tmp- in
    // its name.
    run.whileRunning = [&](const qbx::test::Child& child) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir.path(), ec))
            if (!sent && e.path().filename().string().find(".tmp-") != std::string::npos &&
                e.file_size(ec) > (1u << 20))
                sent = child.CtrlC();
    };
    const ProgramResult r = RunProgram(run);
    ASSERT_FALSE(r.timedOut);
    // Without this check, a program that ended before the file reached a megabyte would not be
    // told apart from one that was interrupted.
    EXPECT_TRUE(sent);
    // The status has its top bit set and would be negative as an int, so both sides are compared
    // as DWORD.
    EXPECT_EQ(static_cast<DWORD>(r.exitCode), static_cast<DWORD>(STATUS_CONTROL_C_EXIT)) << r.err;
    EXPECT_EQ(dir.Entries(), std::vector<std::string> {"hour.qbx"});
}

}  // namespace

// The tests need the filter registered, so the environment is added before RUN_ALL_TESTS, which
// sets it up ahead of the first test. GoogleTest takes ownership of the object, so it must not be
// deleted here.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new qbxtest::RegisteredModuleEnvironment);
    return RUN_ALL_TESTS();
}
