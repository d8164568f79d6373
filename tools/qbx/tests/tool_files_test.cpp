// What the commands do with the names they are given: outputs that are not
// regular files (written into, never replaced), outputs that are an input
// (refused), long names and names outside the 8-bit code page, and inputs
// that are not regular files.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "reader/qbx_format.h"
#include "testsupport/qbx_test_file.h"
#include "testsupport/test_signal.h"
#include "tools/qbx/tests/tool_test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace qbx {
namespace {

    using namespace qbxtest;
    using test::ReadBytes;
    using test::RunQbxCommand;
    using test::ScratchDir;
    using test::WriteBytes;
    namespace fs = std::filesystem;

    using test::kSample;
    using test::kSampleWav;

    // The three commands that write a file, each with its output last.
    std::vector<std::vector<std::string>> Writers(const ScratchDir& dir)
    {
        // Every call leaves codes.raw in the directory, which is why the listings checked by the
        // tests that use these commands include it. An empty string marks where the output name
        // goes, so no other argument may be empty.
        WriteBytes(dir / "codes.raw", NoiseBytes(70001, 4));
        return {
            {"decode", "-o", "", kSample},
            {"encode", "--bits", "3", kSampleWav, ""},
            {"g726", "decode", "--bits", "4", "--law", "linear", dir / "codes.raw", ""},
        };
    }

    // The slot is found by being empty, not by its position: decode has it before the input, the
    // other two at the end. The arguments are taken by value, so one command can be filled in
    // again for a second output.
    std::vector<std::string> WithOutput(std::vector<std::string> args, const std::string& out)
    {
        for (std::string& a : args)
            if (a.empty())
                a = out;
        return args;
    }

#ifndef _WIN32
    // Reads a FIFO while a command writes into it.
    class FifoReader {
    public:
        explicit FifoReader(const std::string& path)
        {
            EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
            // Non-blocking, so that a command that never opens the FIFO
            // cannot hang the test.
            fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
            // Reading has to run beside the command, because a writer blocks once the FIFO is
            // full. The thread is started in the constructor body, when every member already
            // exists, including bytes_, which is declared after thread_.
            thread_ = std::thread([this] {
                char buffer[65536];
                for (;;) {
                    // With no writer, read gives 0 both before the command opens the FIFO and
                    // after it has closed it. With a writer that has nothing ready it gives -1.
                    // Only done_ tells the two zeros apart, so until it is set both results just
                    // mean waiting a millisecond.
                    const ssize_t n = read(fd_, buffer, sizeof buffer);
                    // Data is tested before done_, so what is still in the FIFO when Take is
                    // called is drained first: with 3000 bytes left, one pass stores them and a
                    // later one reads 0 and stops.
                    if (n > 0)
                        bytes_.insert(bytes_.end(), buffer, buffer + n);
                    else if (n == 0 && done_)
                        break;
                    else
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        }
        // Everything written, once the writer has finished.
        std::vector<uint8_t> Take()
        {
            // Call this once, after the command has returned. Set earlier, the flag could end the
            // loop on the zero that is read before the FIFO is opened; without it the join below
            // would never return.
            done_ = true;
            // bytes_ has no lock. The join is what makes it readable here, and it also has to come
            // before the descriptor is closed under the reading thread.
            thread_.join();
            close(fd_);
            return bytes_;
        }

    private:
        int fd_ = -1;
        // Set by the test's thread and polled by the reading thread, hence atomic.
        std::atomic<bool> done_ {false};
        std::thread thread_;
        std::vector<uint8_t> bytes_;
    };
#else
    // A named pipe's server end, read while a command writes into it.
    class PipeReader {
    public:
        explicit PipeReader(const std::string& name) : name_(name)
        {
            // The pipe is created before the thread starts and before the command runs, so the
            // name can already be opened. It has a single instance and blocking calls, so the
            // thread simply waits for its one client.
            pipe_ = CreateNamedPipeW(test::PathOf(name).wstring().c_str(), PIPE_ACCESS_INBOUND,
                                     PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 65536, 0, nullptr);
            EXPECT_NE(pipe_, INVALID_HANDLE_VALUE);
            thread_ = std::thread([this] {
                // If the client got in first, this call fails at once with the pipe already
                // connected. Reading works in either case, so the result is not looked at.
                ConnectNamedPipe(pipe_, nullptr);
                char buffer[65536];
                DWORD n = 0;
                // ReadFile fails once the client has closed its end and the data is used up. That
                // is the normal end of the output, so this reader needs no flag like the FIFO's
                // done_.
                while (ReadFile(pipe_, buffer, sizeof buffer, &n, nullptr) && n > 0)
                    bytes_.insert(bytes_.end(), buffer, buffer + n);
            });
        }
        std::vector<uint8_t> Take()
        {
            // A command that never connected: connect once, so the server
            // stops waiting.
            HANDLE unblock = CreateFileW(test::PathOf(name_).wstring().c_str(), GENERIC_WRITE, 0, nullptr,
                                         OPEN_EXISTING, 0, nullptr);
            // Opening fails when the command has already used the one instance, and then there is
            // nothing to undo. Otherwise this handle is the client: closing it makes ReadFile
            // fail, and Take returns no bytes.
            if (unblock != INVALID_HANDLE_VALUE)
                CloseHandle(unblock);
            thread_.join();
            CloseHandle(pipe_);
            return bytes_;
        }

    private:
        // Kept so that Take can open the pipe by name as a client.
        std::string name_;
        HANDLE pipe_ = INVALID_HANDLE_VALUE;
        std::thread thread_;
        std::vector<uint8_t> bytes_;
    };
#endif

    // Each command runs twice, first into a regular file for reference and then into the pipe, and
    // the bytes must match. A pipe cannot be rewound, so anything at the start that depends on the
    // length must be right when it is first written.
    TEST(QbxOutputs, APipeIsWrittenIntoAndStaysAPipe)
    {
        ScratchDir dir;
        int serial = 0;
        for (const auto& command : Writers(dir)) {
            SCOPED_TRACE(command[0]);
            auto r = RunQbxCommand(WithOutput(command, dir / "regular.out"));
            ASSERT_EQ(r.status, 0) << r.err;
            const std::vector<uint8_t> expected = ReadBytes(dir / "regular.out");
            fs::remove(test::PathOf(dir / "regular.out"));
#ifdef _WIN32
            // Pipe names are shared by the whole machine, so the process id keeps test runs going
            // on at the same time apart, and the serial number keeps the three commands apart.
            const std::string pipe =
                "\\\\.\\pipe\\qbx-tool-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(serial++);
            PipeReader reader(pipe);
#else
            const std::string pipe = dir / ("fifo" + std::to_string(serial++));
            FifoReader reader(pipe);
#endif
            r = RunQbxCommand(WithOutput(command, pipe));
            // Take comes before any check. An assertion that left the test earlier would destroy a
            // thread that is still joinable, which ends the whole program.
            const std::vector<uint8_t> got = reader.Take();
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(got == expected) << got.size() << " bytes, expected " << expected.size();
#ifndef _WIN32
            // lstat looks at the name itself. Had the command renamed a finished file over the
            // FIFO, this would find a regular file.
            struct stat st {};
            EXPECT_TRUE(lstat(pipe.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
            fs::remove(pipe);
#endif
            // regular.out and the FIFO are gone by now, so anything besides codes.raw would be a
            // leftover of the command, such as a temporary file.
            EXPECT_EQ(dir.Entries(), std::vector<std::string> {"codes.raw"});
        }
    }

    TEST(QbxOutputs, ADeviceIsWrittenIntoAndAFullOneIsReported)
    {
        for (const char* mode : {"null", "full"}) {
            SCOPED_TRACE(mode);
            ScratchDir dir;
            const auto commands = Writers(dir);
            const bool full = std::strcmp(mode, "full") == 0;
#ifdef _WIN32
            // NUL is the platform's own; a full device exists under Wine only.
            const std::string device = full ? "Z:\\dev\\full" : "NUL";
#else
            // These are the Linux minor numbers of the memory devices: 3 is null, which accepts
            // everything, and 7 is full, where every write fails for lack of space.
            const unsigned minor = full ? 7 : 3;
            const std::string device = test::CharDevice(dir, mode, minor);
#endif
            for (const auto& command : commands) {
                SCOPED_TRACE(command[0]);
                const auto r = RunQbxCommand(WithOutput(command, device));
                if (full) {
                    EXPECT_EQ(r.status, 1);
                    // The whole error output is compared, so a second message about the same
                    // failure would also fail the test.
                    EXPECT_EQ(r.err, "qbx: " + device + ": cannot write: " + test::DiskFullText() + "\n");
                } else {
                    EXPECT_EQ(r.status, 0) << r.err;
                    EXPECT_EQ(r.err, "");
                }
#ifndef _WIN32
                // Checked after failed writes too: clearing up a broken output must not delete the
                // device.
                EXPECT_TRUE(test::IsCharDevice(device, minor)) << device << " is no longer the device";
#endif
            }
            std::vector<std::string> entries = dir.Entries();
            // The device may stand in the scratch directory under the name of the mode. If it is
            // not there, nothing is erased and the listing is compared as it is.
            entries.erase(std::remove(entries.begin(), entries.end(), std::string(mode)), entries.end());
            EXPECT_EQ(entries, std::vector<std::string> {"codes.raw"});
        }
    }

#ifndef _WIN32
    // Wine cannot make symbolic links for a Windows program to test with.
    TEST(QbxOutputs, ASymbolicLinkStaysALinkToTheNewOutput)
    {
        ScratchDir dir;
        fs::create_directories(dir.path() / "store");
        fs::create_directories(dir.path() / "links");
        // Targets are relative to the directory of the link, so ../store/old.out seen from links
        // is store/old.out. The order of the rows matters: the chain goes through links/to-old,
        // which the first row creates.
        const struct {
            const char* link;
            const char* target;  // as the link spells it
            const char* file;    // where the output must land
            bool exists;
        } cases[] = {
            {"links/to-old", "../store/old.out", "store/old.out", true},
            {"links/to-new", "../store/new.out", "store/new.out", false},
            {"links/chain", "to-old", "store/old.out", true},
        };
        for (const auto& command : Writers(dir)) {
            SCOPED_TRACE(command[0]);
            auto r = RunQbxCommand(WithOutput(command, dir / "expected.out"));
            ASSERT_EQ(r.status, 0) << r.err;
            const std::vector<uint8_t> expected = ReadBytes(dir / "expected.out");
            // The previous command left this file behind. Without it the link to new.out dangles
            // again, and the output has to be created through it.
            fs::remove(dir.path() / "store/new.out");
            for (const auto& c : cases) {
                SCOPED_TRACE(c.link);
                // Old content is put back for each case, so a command that left the target alone
                // cannot pass on the result of an earlier one.
                WriteBytes(dir / "store/old.out", test::AsBytes("old"));
                // This removes the link and not its target. It is needed from the second command
                // on, since create_symlink fails if the name exists.
                fs::remove(dir.path() / c.link);
                fs::create_symlink(c.target, dir.path() / c.link);
                r = RunQbxCommand(WithOutput(command, dir / c.link));
                ASSERT_EQ(r.status, 0) << r.err;
                // An assertion, because read_symlink throws when the name is no longer a link.
                ASSERT_TRUE(fs::is_symlink(dir.path() / c.link));
                EXPECT_EQ(fs::read_symlink(dir.path() / c.link), c.target);
                EXPECT_TRUE(ReadBytes(dir / c.file) == expected);
                EXPECT_EQ(dir.Entries(), (std::vector<std::string> {"codes.raw", "expected.out", "links", "store"}));
            }
            std::vector<std::string> stored;
            for (const auto& e : fs::directory_iterator(dir.path() / "store"))
                stored.push_back(e.path().filename().string());
            // A directory is iterated in no fixed order. The list shows that no temporary file
            // stays beside the link's target either.
            std::sort(stored.begin(), stored.end());
            EXPECT_EQ(stored, (std::vector<std::string> {"new.out", "old.out"}));
        }
    }
#endif

    TEST(QbxOutputs, AnOutputThatIsAnInputIsRefusedHoweverItIsNamed)
    {
        ScratchDir dir;
        fs::create_directories(dir.path() / "sub");
        const std::vector<uint8_t> recording = ReadBytes(kSample);
        const std::vector<uint8_t> wav = ReadBytes(kSampleWav);
        const std::vector<uint8_t> codes = NoiseBytes(5000, 9);
        WriteBytes(dir / "rec.qbx", recording);
        WriteBytes(dir / "in.wav", wav);
        WriteBytes(dir / "codes.raw", codes);
        WriteBytes(dir / "a", recording);      // decodes to a.wav ...
        WriteBytes(dir / "a.wav", recording);  // ... which is an input too
        // A hard link is a second, equal name of the same file, so comparing or resolving paths
        // cannot reveal it.
        fs::create_hard_link(dir.path() / "rec.qbx", dir.path() / "hard.qbx");
        fs::create_hard_link(dir.path() / "in.wav", dir.path() / "hard.wav");
        const std::string rec = dir / "rec.qbx";
        const std::string raw = dir / "codes.raw";
        const struct {
            std::vector<std::string> args;
            std::string out;
            std::string in;
            // Set for the -d case only: a would become a.wav, which is an input, and is refused,
            // while a.wav still becomes a.wav.wav. The command exits with 1 although one output
            // was made.
            std::string alsoWritten = {};  // by the part of the command that may go on
        } cases[] = {
            {{"decode", "-o", rec, rec}, rec, rec},
            {{"decode", "-o", dir / "hard.qbx", rec}, dir / "hard.qbx", rec},
            {{"decode", "-o", dir / "sub/../rec.qbx", rec}, dir / "sub/../rec.qbx", rec},
#ifdef _WIN32
            {{"decode", "-o", dir / "REC.QBX", rec}, dir / "REC.QBX", rec},
#else
            {{"decode", "-o", dir / "sym.qbx", rec}, dir / "sym.qbx", rec},
#endif
            {{"decode", "-d", test::Utf8Of(dir.path()), dir / "a", dir / "a.wav"},
             test::Utf8Of(dir.path()) + "/a.wav",
             dir / "a.wav",
             "a.wav.wav"},
            {{"encode", "--bits", "4", dir / "in.wav", dir / "in.wav"}, dir / "in.wav", dir / "in.wav"},
            {{"encode", "--bits", "4", dir / "in.wav", dir / "hard.wav"}, dir / "hard.wav", dir / "in.wav"},
            {{"g726", "encode", "--bits", "4", "--law", "alaw", raw, raw}, raw, raw},
            {{"g726", "decode", "--bits", "5", "--law", "ulaw", raw, dir / "sub/../codes.raw"},
             dir / "sub/../codes.raw",
             raw},
        };
#ifndef _WIN32
        // The table above only holds the name, so the link can be made here, but it must exist
        // before the listing below is taken.
        fs::create_symlink("rec.qbx", dir.path() / "sym.qbx");
#endif
        const std::vector<std::string> entries = dir.Entries();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.args[0] + " " + c.out);
            const auto r = RunQbxCommand(c.args);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("qbx: " + c.out + ": the same file as the input " + c.in), std::string::npos) << r.err;
            // All inputs are compared after every case, because the cases share one directory and
            // damage done by one would otherwise show up in another.
            EXPECT_TRUE(ReadBytes(rec) == recording);
            EXPECT_TRUE(ReadBytes(dir / "in.wav") == wav);
            EXPECT_TRUE(ReadBytes(dir / "codes.raw") == codes);
            EXPECT_TRUE(ReadBytes(dir / "a.wav") == recording);
            if (!c.alsoWritten.empty()) {
                // remove returns true only if the file was there, so this proves that the other
                // output was written and also restores the listing for the next check.
                EXPECT_TRUE(fs::remove(dir.path() / c.alsoWritten));
            }
            EXPECT_EQ(dir.Entries(), entries);
        }
    }

    TEST(QbxOutputs, TheLongestLegalNameIsWritten)
    {
        // 255 bytes is the limit of one name; the temporary name must fit it
        // too, so it is the one that gives way.
        std::string ascii(247, 'n');
        std::string wide;
        while (wide.size() < 246)
            wide += "\xD0\xB6";  // U+0436, two bytes in UTF-8, one unit in UTF-16
        // The first name has 247 + 4 = 251 bytes. The second grows by two bytes up to 246 and ends
        // at 250 bytes, but only 127 UTF-16 units. At most five bytes remain below 255, so a
        // longer suffix added to the full name would not fit.
        for (const std::string& name : {ascii + ".wav", wide + ".wav"}) {
            SCOPED_TRACE(name.size());
            ScratchDir dir;
            for (const auto& command : Writers(dir)) {
                SCOPED_TRACE(command[0]);
                const auto r = RunQbxCommand(WithOutput(command, dir / name));
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(dir.Entries(), (std::vector<std::string> {"codes.raw", name}));
                EXPECT_GT(ReadBytes(dir / name).size(), 1000u);
                // On Windows a path built directly from a narrow string is read in the code page,
                // so the UTF-8 name goes through PathOf. Removing the file gives the next command
                // a free name.
                fs::remove(dir.path() / test::PathOf(name));
            }
        }
    }

    TEST(QbxNames, NamesOutsideTheCodePageAreReadAndWritten)
    {
        ScratchDir dir;
        const std::string recording = dir / "запись-録音.qbx";
        const std::string sound = dir / "звук.wav";
        WriteBytes(recording, ReadBytes(kSample));
        WriteBytes(sound, ReadBytes(kSampleWav));
        auto r = RunQbxCommand({"info", recording});
        ASSERT_EQ(r.status, 0) << r.err;
        // Searching backwards from position 0 can only match at the start, so the output must
        // begin with the name in the same UTF-8 bytes as it was given.
        EXPECT_EQ(r.out.rfind(recording + "\n  coding           0", 0), 0u) << r.out;
        // Without -o the output is named after the recording, with .wav in place of .qbx. The next
        // command names its output itself, and the two files must be equal.
        r = RunQbxCommand({"decode", recording});
        ASSERT_EQ(r.status, 0) << r.err;
        r = RunQbxCommand({"decode", "-o", dir / "выход-出力.wav", recording});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(ReadBytes(dir / "запись-録音.wav") == ReadBytes(dir / "выход-出力.wav"));
        r = RunQbxCommand({"encode", "--bits", "5", sound, dir / "код.qbx"});
        ASSERT_EQ(r.status, 0) << r.err;
        r = RunQbxCommand({"g726", "encode", "--bits", "4", "--law", "linear", sound, dir / "коды.raw"});
        ASSERT_EQ(r.status, 0) << r.err;
        // Two inputs and four outputs, in the order of their UTF-8 bytes: в is D0 B2, з is D0 B7
        // and к is D0 BA.
        EXPECT_EQ(dir.Entries(), (std::vector<std::string> {"выход-出力.wav", "запись-録音.qbx", "запись-録音.wav",
                                                            "звук.wav", "код.qbx", "коды.raw"}));
        EXPECT_GT(ReadBytes(dir / "код.qbx").size(), 1000u);
    }

    TEST(QbxInputs, OnlyRegularFilesAreReadAndStandardInputOnlyWhereItCanBe)
    {
        ScratchDir dir;
#ifdef _WIN32
        const std::string device = "NUL";
#else
        const std::string device = "/dev/null";
#endif
        const std::string decodeNote = " (a QBX file is read from a regular file)\n";
        const std::string streamNote = " (to read a pipe, give - and redirect standard input)\n";
        // The status separates two kinds of refusal: 1 for a named input that turns out not to be
        // a regular file, 2 for a command line that asks for standard input where a QBX file is
        // needed.
        const struct {
            std::vector<std::string> args;
            int status;
            std::string message;
        } cases[] = {
            {{"info", device}, 1, "qbx: " + device + ": not a regular file" + decodeNote},
            {{"decode", "-o", dir / "x.wav", device}, 1, "qbx: " + device + ": not a regular file" + decodeNote},
            {{"encode", "--bits", "4", device, dir / "x.qbx"},
             1,
             "qbx: " + device + ": not a regular file" + streamNote},
            {{"g726", "decode", "--bits", "4", "--law", "alaw", device, dir / "x.raw"},
             1,
             "qbx: " + device + ": not a regular file" + streamNote},
            {{"info", "-"}, 2, "qbx info: a QBX file is read by name, not from standard input (see qbx info --help)\n"},
            {{"decode", "-o", dir / "x.wav", "-"},
             2,
             "qbx decode: a QBX file is read by name, not from standard input (see qbx decode --help)\n"},
        };
        const std::vector<uint8_t> sample = ReadBytes(kSample);
        for (const auto& c : cases) {
            // Standard input carries a valid recording in every case, so - is refused as a matter
            // of rule and not because nothing could be read.
            const auto r = RunQbxCommand(c.args, std::string(sample.begin(), sample.end()));
            EXPECT_EQ(r.status, c.status) << c.message;
            EXPECT_EQ(r.err, c.message);
            // The directory starts empty here, so a refused input must not leave even an empty
            // output behind.
            EXPECT_TRUE(dir.Entries().empty());
        }
    }

}  // namespace
}  // namespace qbx
