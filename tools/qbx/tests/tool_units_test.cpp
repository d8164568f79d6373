// The building blocks of the qbx tool: WAV parsing, code packing, argument
// parsing, crash-safe output and the job runner.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <sstream>

#include "reader/qbx_format.h"
#include "tools/qbx/cli_args.h"
#include "tools/qbx/file_io.h"
#include "tools/qbx/job_runner.h"
#include "tools/qbx/qbx_writer.h"
#include "tools/qbx/tests/tool_test_support.h"
#include "tools/wav/wav_writer.h"
#include "testsupport/qbx_test_file.h"
#include "tools/qbx/wav_file.h"

namespace qbx {
namespace {

    using qbxformat::LoadLe16;
    using qbxformat::LoadLe32;
    using qbxformat::StoreLe16;
    using qbxformat::StoreLe32;

    using test::ScratchDir;

    // A RIFF file assembled from chunks; `fmt` is a 16-byte PCM format body.
    struct RiffBuilder {
        std::vector<uint8_t> bytes;
        RiffBuilder()
        {
            // The zeros inside the literal rule out copying it as a C string, hence the explicit
            // 12 bytes. The RIFF size stays 0 whatever is added, so the files that parse below
            // show that ParseWav does not rely on it.
            static const char kHeader[] = "RIFF\0\0\0\0WAVE";
            bytes.assign(kHeader, kHeader + 12);
        }
        // With claimedSize left at its default the chunk gets its body's real size and, if needed,
        // a padding byte. A size such as 1000 for a body of two bytes is written as given and
        // without padding, which makes a chunk that runs past the end of the file.
        RiffBuilder& Chunk(const char* id, const std::vector<uint8_t>& body, uint32_t claimedSize = ~0u)
        {
            bytes.insert(bytes.end(), id, id + 4);
            uint8_t size[4];
            StoreLe32(size, claimedSize == ~0u ? static_cast<uint32_t>(body.size()) : claimedSize);
            bytes.insert(bytes.end(), size, size + 4);
            bytes.insert(bytes.end(), body.begin(), body.end());
            // RIFF chunks start at even offsets, and the padding is not counted in the size: a
            // body of 3 bytes is stored with size 3 and takes up 4.
            if (body.size() % 2 != 0 && claimedSize == ~0u)
                bytes.push_back(0);
            // Returned for chaining. Callers copy bytes out within the same expression, while the
            // temporary builder still exists.
            return *this;
        }
    };

    std::vector<uint8_t> FmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits)
    {
        std::vector<uint8_t> b(16);
        StoreLe16(&b[0], tag);
        StoreLe16(&b[2], channels);
        StoreLe32(&b[4], rate);
        // This and the next field follow from the others: 8000 Hz, one channel and 16 bits give
        // 16000 bytes per second and 2 bytes per frame.
        StoreLe32(&b[8], rate * channels * bits / 8);
        StoreLe16(&b[12], static_cast<uint16_t>(channels * bits / 8));
        StoreLe16(&b[14], bits);
        return b;
    }

    TEST(WavFile, HeaderRoundTripsThroughTheParser)
    {
        uint8_t header[wav::kHeaderSize];
        wav::BuildHeader(1, 8000, 6, header);
        std::vector<uint8_t> file(header, header + wav::kHeaderSize);
        // Three little-endian samples: 01 00 is 1, FF 7F is 32767 and 00 80 is -32768, so byte
        // order, sign and both extremes are covered.
        for (uint8_t b : {0x01, 0x00, 0xFF, 0x7F, 0x00, 0x80})
            file.push_back(b);
        // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36 for the rest of the
        // header, plus 6 bytes of data.
        EXPECT_EQ(LoadLe32(header + 4), 36u + 6u);
        EXPECT_EQ(LoadLe32(header + 28), 16000u);  // bytes per second
        WavPcm pcm;
        std::string error;
        ASSERT_TRUE(ParseWav(file, &pcm, &error)) << error;
        EXPECT_EQ(pcm.channels, 1);
        EXPECT_EQ(pcm.sampleRate, 8000u);
        EXPECT_EQ(pcm.samples, (std::vector<int16_t> {1, 32767, -32768}));
    }

    // A wav::Output that keeps what it is given and counts the rewrites.
    struct MemoryOutput : wav::Output {
        std::vector<uint8_t> bytes;
        // Tells a header completed at the end from one that was right at the start.
        int rewrites = 0;
        void Write(const void* data, size_t size) override
        {
            bytes.insert(bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        }
        void Rewrite(uint64_t offset, const void* data, size_t size) override
        {
            ++rewrites;
            // Overwrites in place and never grows the vector, so offset + size must lie within
            // what was already written.
            std::memcpy(bytes.data() + offset, data, size);
        }
    };

    TEST(WavWriter, WritesTheHeaderAgainOnlyWhenItsSizesChange)
    {
        const std::vector<int16_t> samples = {1, -2, 32767, -32768};
        std::string error;
        // Sizes known up front (a stream cannot be rewritten): one pass.
        MemoryOutput known;
        wav::Writer a;
        // The 8 is the data size in bytes, four samples of two bytes each. Finish then gets the
        // same channels and rate, which leaves nothing in the header to change.
        ASSERT_TRUE(a.Start(known, 1, 8000, 8, &error)) << error;
        a.PutSamples(samples.data(), samples.size());
        ASSERT_TRUE(a.Finish(1, 8000, &error)) << error;
        EXPECT_EQ(known.rewrites, 0);
        WavPcm pcm;
        ASSERT_TRUE(ParseWav(known.bytes, &pcm, &error)) << error;
        EXPECT_EQ(pcm.samples, samples);
        EXPECT_EQ(LoadLe32(&known.bytes[40]), 8u);

        // Known only at the end: the header is completed in place.
        MemoryOutput later;
        wav::Writer b;
        // Started with a data size of 0. Finish then has 8 bytes to record as well as a different
        // channel count and rate, and one rewrite must cover all three.
        ASSERT_TRUE(b.Start(later, 1, 8000, 0, &error)) << error;
        // The first file's data is already little-endian PCM, so it goes in as bytes, starting
        // just past the header.
        b.PutBytes(known.bytes.data() + wav::kHeaderSize, 8);
        ASSERT_TRUE(b.Finish(2, 11025, &error)) << error;
        EXPECT_EQ(later.rewrites, 1);
        ASSERT_TRUE(ParseWav(later.bytes, &pcm, &error)) << error;
        EXPECT_EQ(pcm.channels, 2);
        EXPECT_EQ(pcm.sampleRate, 11025u);
        EXPECT_EQ(LoadLe16(&later.bytes[34]), 16);  // always 16-bit PCM
        // Samples are kept interleaved, so the same four values now stand for two stereo frames.
        EXPECT_EQ(pcm.samples, samples);

        MemoryOutput huge;
        wav::Writer c;
        EXPECT_FALSE(c.Start(huge, 1, 8000, wav::kMaxDataBytes + 1, &error));
        EXPECT_EQ(error, "too long for a WAV file");
        // The refusal has to come before the first write, since a header already sent to a stream
        // could not be taken back.
        EXPECT_TRUE(huge.bytes.empty());
    }

    TEST(WavFile, SkipsOtherChunksAndAcceptsExtensiblePcm)
    {
        std::vector<uint8_t> ext = FmtBody(0xFFFE, 1, 8000, 16);
        // The extensible format body is the 16 basic bytes, a 2-byte extension size and the 22
        // bytes of extension that this size announces, 40 in all.
        ext.resize(40);
        StoreLe16(&ext[16], 22);
        StoreLe16(&ext[18], 16);
        StoreLe16(&ext[24], 1);  // sub-format GUID begins with the PCM tag
        const std::vector<uint8_t> file = RiffBuilder()
                                              .Chunk("LIST", {'a', 'b', 'c'})  // odd size, padded
                                              .Chunk("fmt ", ext)
                                              .Chunk("data", {0x10, 0x00, 0x20, 0x00})
                                              .bytes;
        WavPcm pcm;
        std::string error;
        ASSERT_TRUE(ParseWav(file, &pcm, &error)) << error;
        EXPECT_EQ(pcm.samples, (std::vector<int16_t> {16, 32}));
    }

    TEST(WavFile, DataChunkLongerThanTheFileIsTakenAsFarAsItGoes)
    {
        const std::vector<uint8_t> file =
            RiffBuilder().Chunk("fmt ", FmtBody(1, 1, 8000, 16)).Chunk("data", {1, 0, 2, 0, 3}, 0xFFFFFFFF).bytes;
        WavPcm pcm;
        std::string error;
        ASSERT_TRUE(ParseWav(file, &pcm, &error)) << error;
        EXPECT_EQ(pcm.samples, (std::vector<int16_t> {1, 2}));  // the odd byte is dropped
    }

    TEST(WavFile, RefusesWhatItCannotEncode)
    {
        const std::vector<uint8_t> pcm16 = FmtBody(1, 1, 8000, 16);
        const struct {
            const char* name;
            std::vector<uint8_t> file;
            // Where a file has several defects, the message shows which check comes first. The
            // file without channels also lacks a data chunk, yet its format is what gets reported.
            const char* message;
        } cases[] = {
            {"empty", {}, "not a WAV file"},
            {"other RIFF", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}, "not a WAV file"},
            {"8-bit", RiffBuilder().Chunk("fmt ", FmtBody(1, 1, 8000, 8)).Chunk("data", {1, 2}).bytes,
             "unsupported WAV format: need 16-bit linear PCM"},
            {"float", RiffBuilder().Chunk("fmt ", FmtBody(3, 1, 8000, 16)).Chunk("data", {1, 2}).bytes,
             "unsupported WAV format: need 16-bit linear PCM"},
            {"no channels", RiffBuilder().Chunk("fmt ", FmtBody(1, 0, 8000, 16)).bytes,
             "unsupported WAV format: no channels or sample rate 0"},
            {"short fmt", RiffBuilder().Chunk("fmt ", {1, 0, 1, 0}).bytes, "WAV format chunk too short"},
            {"no fmt", RiffBuilder().Chunk("data", {1, 2}).bytes, "WAV data chunk before its format chunk"},
            {"no data", RiffBuilder().Chunk("fmt ", pcm16).bytes, "WAV file has no data chunk"},
            {"chunk past end", RiffBuilder().Chunk("LIST", {1, 2}, 1000).bytes, "WAV file has no format chunk"},
        };
        for (const auto& c : cases) {
            WavPcm pcm;
            std::string error;
            EXPECT_FALSE(ParseWav(c.file, &pcm, &error)) << c.name;
            EXPECT_EQ(error, c.message) << c.name;
        }
    }

    TEST(CodePacker, PacksLeastSignificantBitFirst)
    {
        // In the 3-bit case the codes 2, 7, 7, 2 are shifted by 0, 3, 6 and 9 bits, which makes
        // 0x5FA, stored as FA 05. In the first case 0xA takes the low half of the byte and 0x2 the
        // high half.
        const struct {
            int bits;
            std::vector<uint32_t> codes;
            std::vector<uint8_t> bytes;
        } cases[] = {
            {4, {0xA, 0x2}, {0x2A}},
            {3, {2, 7, 7, 2}, {0xFA, 0x05}},  // the third code straddles the bytes
            {5, {0x1F, 0x00, 0x01}, {0x1F, 0x04}},
            {4, {0x1F}, {0x0F}},  // bits above the width are dropped
        };
        for (const auto& c : cases) {
            std::vector<uint8_t> out;
            CodePacker packer(c.bits, &out);
            for (uint32_t code : c.codes)
                packer.Put(code);
            // Flush writes out the last, partly filled byte with its unused high bits zero: a
            // single 4-bit code 0xF gives 0x0F.
            packer.Flush();
            EXPECT_EQ(out, c.bytes) << c.bits << "-bit codes";
        }
    }

    TEST(QbxWriter, WritesHeaderFormatChunkAndWholeCodeGroups)
    {
        const struct {
            int bits;
            uint16_t coding;
            size_t samples;
            size_t dataBytes;
        } cases[] = {
            {4, 0, 5, 3},  // 5 codes -> 6 (two per byte)
            {3, 1, 9, 6},  // 9 codes -> 16 (eight per three bytes)
            {5, 2, 8, 5},  // exactly one group
            {3, 1, 0, 0},
        };
        for (const auto& c : cases) {
            std::vector<int16_t> samples(c.samples, 1000);
            const std::vector<uint8_t> file = EncodeQbxFile(samples.data(), samples.size(), c.bits, 11025);
            // The data is rounded up to whole groups: nine 3-bit codes become 16, which is 48 bits
            // or 6 bytes. With no samples the file is still complete up to the start of its data.
            ASSERT_EQ(file.size(), kQbxWriterDataOffset + c.dataBytes) << c.bits;
            EXPECT_EQ(std::memcmp(file.data(), "QBX ", 4), 0);
            // The offsets below are written as 12, where the format chunk starts, plus a position
            // within the chunk. Its 12 bytes of header and 20 of body fill the 32 bytes of the
            // chunk area.
            EXPECT_EQ(LoadLe32(&file[8]), 32u);  // chunk area size
            EXPECT_EQ(std::memcmp(&file[12], "VFMT", 4), 0);
            EXPECT_EQ(LoadLe32(&file[12 + 8]), 20u);  // body size
            EXPECT_EQ(LoadLe16(&file[12 + 16]), c.coding);
            EXPECT_EQ(LoadLe16(&file[12 + 18]), 1);  // channels
            EXPECT_EQ(LoadLe32(&file[12 + 20]), 11025u);
            EXPECT_EQ(LoadLe16(&file[12 + 28]), 2);   // PCM block alignment
            EXPECT_EQ(LoadLe16(&file[12 + 30]), 16);  // PCM bits per sample
        }
    }

    TEST(QbxWriter, CodesAreTheEncodersAndThePaddingIsEncodedSilence)
    {
        const std::vector<int16_t> samples = {0, 3000, -12000, 32767, -32768, 42, 7};
        for (int bits : qbxtest::AllCodeBits()) {
            const std::vector<uint8_t> file = EncodeQbxFile(samples.data(), samples.size(), bits, 8000);
            std::vector<uint8_t> expected;
            CodePacker packer(bits, &expected);
            AdpcmCoderState state;
            // One state runs through all the codes, padding included, because an ADPCM code
            // depends on the samples before it. Packing plain zero codes at the end would not be
            // the same as encoding silence.
            AdpcmCoder::ResetState(state);
            const size_t group = adpcm::RateOfBits(bits)->GroupCodes();
            // Rounds up to a multiple of the group. Seven samples in groups of eight give (7 + 7)
            // / 8 * 8 = 8, so one silent sample is added.
            const size_t padded = (samples.size() + group - 1) / group * group;
            for (size_t i = 0; i < padded; ++i)
                packer.Put(static_cast<uint32_t>(
                    AdpcmCoder::EncoderOf(bits)(i < samples.size() ? samples[i] : 0, PcmCoding::Linear, state)));
            packer.Flush();
            EXPECT_EQ(std::vector<uint8_t>(file.begin() + kQbxWriterDataOffset, file.end()), expected)
                << bits << "-bit codes";
        }
    }

    TEST(CliArgs, SplitsOptionsValuesAndOperands)
    {
        ParsedArgs a;
        std::string error;
        // The flag beside each option says whether it takes a value, given either after "=" or as
        // the next argument. The value of -o may itself be a dash. After "--" everything is an
        // operand, so --rate ends up there although it is a declared option.
        ASSERT_TRUE(ParseArgs({"--bits=4", "in", "-o", "-", "--packed", "--", "--rate"},
                              {{"--bits", true}, {"-o", true}, {"--packed", false}, {"--rate", true}}, &a, &error))
            << error;
        EXPECT_EQ(a.values["--bits"], "4");
        EXPECT_EQ(a.values["-o"], "-");
        EXPECT_TRUE(a.Has("--packed"));
        EXPECT_FALSE(a.Has("--rate"));
        EXPECT_EQ(a.operands, (std::vector<std::string> {"in", "--rate"}));
    }

    TEST(CliArgs, RejectsMalformedOptions)
    {
        // The messages name the option alone, so "--packed=1" is reported without its value.
        const struct {
            std::vector<std::string> args;
            const char* message;
        } cases[] = {
            {{"--nope"}, "unknown option --nope"},
            {{"-o"}, "option -o needs a value"},
            {{"--packed=1"}, "option --packed takes no value"},
            {{"-o", "a", "-o", "b"}, "option -o given twice"},
        };
        for (const auto& c : cases) {
            ParsedArgs a;
            std::string error;
            EXPECT_FALSE(ParseArgs(c.args, {{"-o", true}, {"--packed", false}}, &a, &error));
            EXPECT_EQ(error, c.message);
        }
    }

    TEST(CliArgs, ParsesUnsignedNumbersStrictly)
    {
        unsigned long v = 0;
        EXPECT_TRUE(ParseUnsigned("8000", 1, 1000000, &v));
        EXPECT_EQ(v, 8000u);
        // 0 and 1000001 lie just outside the range. The last number does not fit a 32-bit unsigned
        // long, as on Windows, and must fail there rather than wrap. "-1" and "+5" are forms that
        // strtoul would accept.
        for (const char* bad : {"", "0", "-1", "12x", "+5", "1000001", "99999999999"})
            EXPECT_FALSE(ParseUnsigned(bad, 1, 1000000, &v)) << bad;
    }

    TEST(OutputFile, AppearsOnlyOnCommitAndReplacesTheOldFile)
    {
        ScratchDir dir;
        const std::string target = dir / "out.bin";
        test::WriteBytes(target, {'o', 'l', 'd'});
        // Open takes a stream for the name "-"; with a real path nothing should depend on it.
        std::ostringstream unused;
        std::string error;
        {
            OutputFile out;
            ASSERT_TRUE(out.Open(target, unused, &error)) << error;
            out.Write("new", 3);
            // What was written goes to the temporary file, so a reader of the target still sees
            // the old content in full.
            EXPECT_EQ(test::ReadBytes(target), test::AsBytes("old"));
            EXPECT_EQ(dir.Entries().size(), 2u);  // target and temporary
                                                  // Destroyed without Commit: the old file stays, the temporary goes.
        }
        EXPECT_EQ(test::ReadBytes(target), test::AsBytes("old"));
        EXPECT_EQ(dir.Entries(), std::vector<std::string> {"out.bin"});

        OutputFile out;
        ASSERT_TRUE(out.Open(target, unused, &error)) << error;
        out.Write("new data", 8);
        // Changes a byte already written, as is needed to complete a WAV header once the sizes are
        // known.
        out.Rewrite(0, "N", 1);
        ASSERT_TRUE(out.Commit(&error)) << error;
        EXPECT_EQ(test::ReadBytes(target), test::AsBytes("New data"));
        // Commit leaves no temporary file behind: only the target remains.
        EXPECT_EQ(dir.Entries(), std::vector<std::string> {"out.bin"});
    }

    TEST(OutputFile, ReportsWhyItCannotCreateTheFile)
    {
        ScratchDir dir;
        std::ostringstream unused;
        OutputFile out;
        std::string error;
        // The parent directory does not exist, so the failure shows in Open, before any work is
        // spent on output that could not be kept.
        EXPECT_FALSE(out.Open(dir / "missing-dir/out.bin", unused, &error));
        EXPECT_EQ(error.rfind("cannot create: ", 0), 0u) << error;
    }

    TEST(OutputFile, DashWritesToTheStream)
    {
        std::ostringstream stream;
        OutputFile out;
        std::string error;
        ASSERT_TRUE(out.Open("-", stream, &error));
        out.Write("pcm", 3);
        ASSERT_TRUE(out.Commit(&error)) << error;
        // The stream is examined only after Commit, so the test does not require the bytes to
        // arrive any sooner.
        EXPECT_EQ(stream.str(), "pcm");
    }

    TEST(JobRunner, RunsEveryJobOnceWhateverTheThreadCount)
    {
        // 0 threads must still get the work done, and 64 is more than there are jobs. The counts
        // below add an empty list and a single job.
        for (unsigned threads : {0u, 1u, 3u, 64u}) {
            for (size_t count : {size_t {0}, size_t {1}, size_t {50}}) {
                // The counters are atomic because jobs may run on several threads at once. Each
                // starts at 0, so a skipped job shows as 0 and a repeated one as 2.
                std::vector<std::atomic<int>> runs(count);
                // RunJobs may return only when every job has finished: the lambda refers to runs,
                // which is read right after and destroyed at the end of this pass.
                RunJobs(count, threads, [&](size_t i) { runs[i]++; });
                for (size_t i = 0; i < count; ++i)
                    EXPECT_EQ(runs[i], 1) << threads << " threads, job " << i;
            }
        }
    }

}  // namespace
}  // namespace qbx
