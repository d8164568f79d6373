// The built qbx program as a shell runs it: exit statuses, binary data on
// standard output (no newline translation on Windows), a lost standard
// output, pipes, interruptions, names on the command line and memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "testsupport/qbx_test_file.h"
#include "testsupport/test_signal.h"
#include "tools/qbx/tests/process_runner.h"
#include "tools/qbx/tests/tool_test_support.h"
#include "tools/wav/wav_writer.h"
#include "tools/qbx/wav_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qbx {
namespace {

    using namespace qbxtest;
    using test::ProgramResult;
    using test::ProgramRun;
    using test::ReadBytes;
    using test::RunProgram;
    using test::ScratchDir;
    using test::WriteBytes;
    namespace fs = std::filesystem;

    using test::kSample;
    using test::kSampleWav;

#ifdef _WIN32
    const std::string kNullDevice = "NUL";
    const std::string kFullDevice = "Z:\\dev\\full";  // Wine's view of the host's; the tests run under Wine
#else
    const std::string kFullDevice = "/dev/full";  // only opened as standard output here
#endif

    // Runs "qbx ARGS" through the system's command interpreter. The paths in
    // these tests hold no blanks, so nothing needs quoting.
    int Qbx(const std::string& args)
    {
        const std::string program = test::ToolPath("qbx");
        // On POSIX std::system returns a wait status and not the bare exit code, so an exit code
        // of 1 arrives as 256. Callers may therefore compare the result only with zero.
        // Redirections in args are carried out by the interpreter.
        return std::system((program + " " + args).c_str());
    }

    // Builds the description of a run without starting it. Callers add standard input, limits or a
    // callback to the result before they hand it to RunProgram.
    ProgramRun QbxRun(std::vector<std::string> args)
    {
        ProgramRun run;
        run.args = {test::ToolPath("qbx")};
        run.args.insert(run.args.end(), args.begin(), args.end());
        return run;
    }

    // A recording long enough to be caught while it decodes (a sparse file:
    // its voice data reads as zeros).
    std::string LongRecording(const ScratchDir& dir, const std::string& name, uintmax_t voiceBytes)
    {
        WriteBytes(dir / name, QbxBuilder().Format(MonoFormat(qbxformat::kCodingAdpcm32)).Bytes());
        // The first 44 bytes are the headers, so the file ends exactly voiceBytes after them.
        // Growing the file avoids writing hundreds of megabytes.
        fs::resize_file(test::PathOf(dir / name), 44 + voiceBytes);
        return dir / name;
    }

    TEST(QbxProgram, WritesTheWavToStandardOutputUnchanged)
    {
        ScratchDir dir;
        // On Windows this turns the path's forward slashes into backslashes before it passes
        // through the command interpreter; elsewhere it changes nothing.
        const std::string sample = fs::path(kSample).make_preferred().string();
        ASSERT_EQ(Qbx("decode -o " + (dir / "file.wav") + " " + sample), 0);
        // With a text-mode stream on Windows each 0x0A byte would leave as 0x0D 0x0A, and the
        // comparison below would fail.
        ASSERT_EQ(Qbx("decode -o - " + sample + " > " + (dir / "stdout.wav")), 0);
        const std::vector<uint8_t> file = ReadBytes(dir / "file.wav");
        // A WAV file of nothing but its 44-byte header would make the comparison pass without any
        // audio.
        ASSERT_GT(file.size(), 44u);
        EXPECT_EQ(ReadBytes(dir / "stdout.wav"), file);
    }

    TEST(QbxProgram, FailsWithAMessageOnStandardError)
    {
        ScratchDir dir;
        EXPECT_NE(Qbx("info " + (dir / "missing.qbx") + " 2> " + (dir / "err.txt")), 0);
        const std::vector<uint8_t> err = ReadBytes(dir / "err.txt");
        const std::string text(err.begin(), err.end());
        // rfind with position 0 tests for a prefix. What follows "cannot open: " is left open, so
        // the test does not depend on the wording of the reason.
        EXPECT_EQ(text.rfind("qbx: " + (dir / "missing.qbx") + ": cannot open: ", 0), 0u) << text;
        EXPECT_NE(Qbx("frobnicate 2> " + (dir / "err.txt")), 0);
        EXPECT_EQ(Qbx("--help > " + (dir / "out.txt")), 0);
    }

    TEST(QbxProgram, ALostStandardOutputIsAFailure)
    {
        ScratchDir dir;
        WriteBytes(dir / "codes.raw", NoiseBytes(3000, 2));
        const std::vector<std::vector<std::string>> commands = {
            {"info", kSample},
            {"decode", "-o", "-", kSample},
            {"encode", "--bits", "4", kSampleWav, "-"},
            {"g726", "decode", "--bits", "4", "--law", "alaw", dir / "codes.raw", "-"},
            {"--help"},
            {"decode", "--help"},
        };
        for (const auto& command : commands) {
            SCOPED_TRACE(command[0] + " " + command.back());
            ProgramRun run = QbxRun(command);
            // The full device can be opened but refuses what is written to it. Short output such
            // as the help text may stay in a buffer until it is flushed, so success has to be
            // decided after the flush.
            run.stdoutFile = kFullDevice;
            const ProgramResult r = RunProgram(run);
            ASSERT_TRUE(r.started);
            EXPECT_EQ(r.exitCode, 1);
            // The whole of standard error is compared, so a second message or a missing newline
            // fails the test too.
            EXPECT_EQ(r.err, "qbx: standard output: cannot write: " + test::DiskFullText() + "\n");
        }
    }

    TEST(QbxProgram, ReadsPipesOnlyAsStandardInputAndNeverWaitsOnOne)
    {
        ScratchDir dir;
        const std::vector<uint8_t> sample = ReadBytes(kSample);
        const std::vector<uint8_t> wav = ReadBytes(kSampleWav);
        // Encode and g726 stream standard input from a pipe: the same bytes
        // as from the file.
        const struct {
            std::vector<std::string> args;
            // The g726 case gets the whole recording, headers included, as if it were bare codes.
            // That is enough here, as only the equality of the two outputs counts.
            std::vector<uint8_t> input;
        } streams[] = {
            {{"encode", "--bits", "5", "-", "-"}, wav},
            {{"g726", "decode", "--packed", "--bits", "3", "--law", "linear", "-", "-"}, sample},
        };
        for (const auto& s : streams) {
            SCOPED_TRACE(s.args[0]);
            WriteBytes(dir / "input", s.input);
            // In both commands the first "-" is the input and the second the output. Only the
            // first is replaced, so the run from the file still writes to standard output, where
            // its bytes can be captured.
            std::vector<std::string> fromFile = s.args;
            *std::find(fromFile.begin(), fromFile.end(), "-") = dir / "input";
            const ProgramResult file = RunProgram(QbxRun(fromFile));
            ASSERT_EQ(file.exitCode, 0) << file.err;
            ProgramRun run = QbxRun(s.args);
            run.stdinPipe = true;
            run.stdinData.assign(s.input.begin(), s.input.end());
            const ProgramResult piped = RunProgram(run);
            ASSERT_EQ(piped.exitCode, 0) << piped.err;
            // Keeps two empty or nearly empty outputs from counting as a match.
            EXPECT_GT(piped.out.size(), 1000u);
            // Compared inside EXPECT_TRUE so that a mismatch does not print both binary outputs.
            EXPECT_TRUE(piped.out == file.out);
        }
        // The directory must be empty at the end of the test, so the test clears away its own
        // input.
        fs::remove(test::PathOf(dir / "input"));

#ifndef _WIN32
        // A named pipe with no writer: opening it to read would wait for one.
        const std::string fifo = dir / "fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        const std::string decodeNote = " (a QBX file is read from a regular file)\n";
        const std::string streamNote = " (to read a pipe, give - and redirect standard input)\n";
        const struct {
            std::vector<std::string> args;
            std::string input;  // "pipe": the recording through a pipe on standard input
            std::string message;
        } refused[] = {
            {{"info", fifo}, "", "qbx: " + fifo + ": not a regular file" + decodeNote},
            {{"decode", "-o", dir / "x.wav", fifo}, "", "qbx: " + fifo + ": not a regular file" + decodeNote},
            {{"encode", "--bits", "4", fifo, dir / "x.qbx"}, "", "qbx: " + fifo + ": not a regular file" + streamNote},
            {{"g726", "encode", "--bits", "4", "--law", "ulaw", fifo, dir / "x.raw"},
             "",
             "qbx: " + fifo + ": not a regular file" + streamNote},
            {{"info", "/dev/stdin"}, "pipe", "qbx: /dev/stdin: not a regular file" + decodeNote},
            {{"decode", "-o", dir / "x.wav", "/dev/stdin"}, "pipe", "qbx: /dev/stdin: not a regular file" + decodeNote},
        };
        for (const auto& c : refused) {
            SCOPED_TRACE(c.args[0] + " " + c.args.back());
            ProgramRun run = QbxRun(c.args);
            // A program stuck opening the named pipe would never end by itself; the limit turns
            // that into a failure after 20 seconds.
            run.timeoutMs = 20000;
            run.stdinPipe = c.input == "pipe";
            run.stdinData.assign(sample.begin(), sample.end());
            const ProgramResult r = RunProgram(run);
            ASSERT_FALSE(r.timedOut);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err, c.message);
        }
        // Standard input that is a regular file is a regular file.
        ProgramRun run = QbxRun({"info", "/dev/stdin"});
        run.stdinFile = kSample;
        const ProgramResult r = RunProgram(run);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out.rfind("/dev/stdin\n  coding           0", 0), 0u);
        fs::remove(fifo);
#endif
        // The test has removed its own files by now, so any entry left would be an output or a
        // temporary file of a refused command.
        EXPECT_TRUE(dir.Entries().empty());
    }

    TEST(QbxProgram, AnInterruptedDecodeRemovesItsTemporaryFiles)
    {
        ScratchDir dir;
        // 400 MiB of codes decode to 1.6 GB of PCM: far from done when the
        // interruption comes, once a temporary file holds a megabyte.
        const std::string recording = LongRecording(dir, "long.qbx", uintmax_t {400} << 20);
        fs::create_directories(dir.path() / "out");
        // Wraps an interruption in a callback for whileRunning that holds back until a large
        // enough temporary file exists. Each call makes a new flag, so every run gets its own
        // interruption.
        auto interruptOnce = [&](auto interrupt) {
            // The flag is held through a shared_ptr so that copies of the callback agree on
            // whether the interruption was sent.
            return [&dir, interrupt, sent = std::make_shared<bool>(false)](const test::Child& child) {
                if (*sent)
                    return;
                // The program changes this directory meanwhile, so a failure to open it is taken
                // as an error code and not thrown.
                std::error_code ec;
                for (const auto& e : fs::directory_iterator(dir.path() / "out", ec))
                    if (e.path().filename().string().find(".tmp-") != std::string::npos &&
                        e.file_size(ec) > (1u << 20)) {
                        *sent = interrupt(child);
                        // If interrupt reported failure, the flag is still false and the next call
                        // tries again.
                        return;
                    }
            };
        };
        // Outputs go to "out", apart from the recordings, so that cleaning up can be checked as an
        // empty directory. The second command names three recordings, which covers a run with
        // several outputs.
        const std::vector<std::vector<std::string>> commands = {
            {"decode", "-o", dir / "out/long.wav", recording},
            {"decode", "-d", dir / "out", recording, dir / "copy1.qbx", dir / "copy2.qbx"},
        };
        // Hard links give the same recording two more names, so no further long files are needed.
        // They must exist before the first run.
        fs::create_hard_link(test::PathOf(recording), dir.path() / "copy1.qbx");
        fs::create_hard_link(test::PathOf(recording), dir.path() / "copy2.qbx");
#ifdef _WIN32
        for (const auto& command : commands) {
            SCOPED_TRACE(command.size());
            ProgramRun run = QbxRun(command);
            // Ctrl+C reaches processes that share a console, so the child gets one of its own,
            // away from the test program.
            run.ownConsole = true;
            run.whileRunning = interruptOnce([](const test::Child& child) { return child.CtrlC(); });
            const ProgramResult r = RunProgram(run);
            ASSERT_FALSE(r.timedOut);
            // The status has its top bit set and does not fit a positive int, so both sides are
            // compared as DWORD.
            EXPECT_EQ(static_cast<DWORD>(r.exitCode), static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
            EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
        }
#else
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
            for (const auto& command : commands) {
                SCOPED_TRACE(std::string(strsignal(signal)) + ", " + std::to_string(command.size()) + " arguments");
                ProgramRun run = QbxRun(command);
                // Nothing is sent by hand here: the output would grow to 1.6 GB, so it is bound to
                // cross the 4 MiB limit.
                if (signal == SIGXFSZ)
                    run.fileSizeLimit = 4u << 20;  // the system sends it
                else
                    run.whileRunning =
                        interruptOnce([signal](const test::Child& child) { return child.Signal(signal); });
                const ProgramResult r = RunProgram(run);
                ASSERT_FALSE(r.timedOut);
                // The program has to die of the signal itself, not exit with a code after cleaning
                // up, so that its caller can tell it was interrupted.
                EXPECT_EQ(r.signal, signal) << r.err;
                EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
            }
        }
#endif
        // Entries sorts the names, so the list is in that order. It also shows that the recordings
        // survived.
        EXPECT_EQ(dir.Entries(), (std::vector<std::string> {"copy1.qbx", "copy2.qbx", "long.qbx", "out"}));
    }

    TEST(QbxProgram, NamesOnTheCommandLineArriveWhole)
    {
        ScratchDir dir;
        // No single-byte code page holds both the Cyrillic and the Chinese characters, so a
        // conversion to one on the way would damage the name.
        const std::string recording = dir / "запись-録音.qbx";
        WriteBytes(recording, ReadBytes(kSample));
        ProgramResult r = RunProgram(QbxRun({"info", recording}));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out.rfind(recording + "\n", 0), 0u) << r.out;
        r = RunProgram(QbxRun({"decode", "-o", dir / "выход.wav", recording}));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // ReadBytes gives an empty vector for a file it cannot open, so this also fails if the
        // output was created under another name.
        EXPECT_GT(ReadBytes(dir / "выход.wav").size(), 44u);
        r = RunProgram(QbxRun({"info", dir / "нет.qbx"}));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err.rfind("qbx: " + (dir / "нет.qbx") + ": cannot open: ", 0), 0u) << r.err;
    }

    TEST(QbxProgram, StreamsInConstantMemory)
    {
        // One input of 1 MiB and one of 8 MiB (sparse: zeros are codes and
        // silence alike): the larger may not cost more than a few MiB more
        // (holding it whole would cost 7 MiB at least, twice that for its
        // output).
        ScratchDir dir;
#ifndef _WIN32
        // As root CharDevice makes the node inside dir, so the name can be built only once the
        // directory exists.
        const std::string kNullDevice = test::CharDevice(dir, "null", 3);
#endif
        const struct {
            std::vector<std::string> args;
            bool wav;
        } commands[] = {
            {{"g726", "decode", "--bits", "4", "--law", "alaw", "", kNullDevice}, false},
            {{"g726", "decode", "--packed", "--bits", "3", "--law", "linear", "", kNullDevice}, false},
            {{"g726", "encode", "--bits", "5", "--law", "ulaw", "", kNullDevice}, false},
            {{"encode", "--bits", "4", "", kNullDevice}, true},
        };
        for (const auto& c : commands) {
            uint64_t peak[2] = {};
            for (int big = 0; big < 2; ++big) {
                const std::string input = dir / (big ? "big" : "small");
                const uintmax_t bytes = uintmax_t {big ? 8u : 1u} << 20;
                std::vector<uint8_t> head;
                if (c.wav) {
                    head.resize(wav::kHeaderSize);
                    // Only the header is written; the resize below supplies the samples as zeros.
                    // The header has to claim those bytes in advance.
                    wav::BuildHeader(1, 8000, static_cast<uint32_t>(bytes), head.data());
                }
                WriteBytes(input, head);
                fs::resize_file(test::PathOf(input), head.size() + bytes);
                // Copied for each size, because the input path is put into the list and the
                // command is used again.
                std::vector<std::string> args = c.args;
                *std::find(args.begin(), args.end(), "") = input;
                const ProgramResult r = RunProgram(QbxRun(args));
                ASSERT_EQ(r.exitCode, 0) << r.err;
                peak[big] = r.peakKiB;
            }
            SCOPED_TRACE(c.args[0] + " " + c.args[1]);
            // Two peaks of zero, as from a failed measurement, would satisfy the next check and
            // prove nothing.
            EXPECT_GT(peak[0], 0u);
            // The margin is 4096 KiB, while holding the input whole would add 7168 KiB.
            EXPECT_LT(peak[1], peak[0] + uint64_t {4} * 1024)
                << "peak KiB: " << peak[0] << " for 1 MiB, " << peak[1] << " for 8 MiB";
        }
    }

}  // namespace
}  // namespace qbx
