// The qbx commands end to end: files in a scratch directory, the commands run
// as the tool runs them, their output files, messages and exit statuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "reader/qbx_format.h"
#include "reader/tests/memory_file_source.h"
#include "testsupport/qbx_test_file.h"
#include "testsupport/test_signal.h"
#include "tools/qbx/decode_file.h"
#include "tools/qbx/qbx_writer.h"
#include "tools/qbx/tests/tool_test_support.h"
#include "tools/wav/wav_writer.h"
#include "tools/qbx/wav_file.h"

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

    // Samples of several channels are interleaved, and the data size counts bytes over all
    // channels: {1, 2, 3, 4} with two channels makes 8 bytes of data, or two stereo frames.
    std::vector<uint8_t> WavBytes(const std::vector<int16_t>& samples, uint16_t channels = 1, uint32_t rate = 8000)
    {
        std::vector<uint8_t> file(wav::kHeaderSize);
        wav::BuildHeader(channels, rate, static_cast<uint32_t>(2 * samples.size()), file.data());
        const std::vector<uint8_t> data = LittleEndianBytes(samples);
        file.insert(file.end(), data.begin(), data.end());
        return file;
    }

    // The PCM of a WAV file written by the tool, checking its header on the way.
    std::vector<int16_t> PcmOfWav(const std::vector<uint8_t>& file)
    {
        // The size at offset 40 covers the PCM alone, and the one at offset 4 everything after the
        // first 8 bytes. With a 44-byte header, 1002 samples must give 2004 and 2040 in a file of
        // 2048 bytes. A mismatch is recorded, but the samples are still returned, so the caller's
        // own comparisons run as well.
        WavPcm pcm;
        std::string error;
        EXPECT_TRUE(ParseWav(file, &pcm, &error)) << error;
        EXPECT_EQ(qbxformat::LoadLe32(&file[40]) + wav::kHeaderSize, file.size());
        EXPECT_EQ(qbxformat::LoadLe32(&file[4]) + 8, file.size());
        return pcm.samples;
    }

    // The field at offset 8 counts the bytes between the 12-byte file header and the voice data.
    // For a file from the encoder it is 32, which puts the data at 44. The file must hold at least
    // that much, as nothing is checked here.
    std::vector<uint8_t> VoiceData(const std::vector<uint8_t>& qbxFile)
    {
        const uint32_t offset = 12 + qbxformat::LoadLe32(&qbxFile[8]);
        return {qbxFile.begin() + offset, qbxFile.end()};
    }

    TEST(QbxEncode, DecodeGivesBackWhatTheDecoderMakesOfTheCodes)
    {
        // The codes column is the sample count rounded up to a whole code-word group. 1001 samples
        // become 1002 at 4 bits (groups of 2) and 1008 at 3 bits (groups of 8), while 1000 at 5
        // bits is already a multiple of 8.
        const struct {
            int bits;
            uint16_t coding;
            const char* rate;
            size_t samples;
            size_t codes;  // whole code-word groups
        } cases[] = {
            {4, 0, "32 kbit/s", 1001, 1002},
            {3, 1, "24 kbit/s", 1001, 1008},
            {5, 2, "40 kbit/s", 1000, 1000},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.bits) + "-bit codes");
            ScratchDir dir;
            const std::vector<int16_t> signal = VoiceSignal(c.samples);
            WriteBytes(dir / "in.wav", WavBytes(signal));
            auto r = RunQbxCommand({"encode", "--bits", std::to_string(c.bits), dir / "in.wav", dir / "v.qbx"});
            ASSERT_EQ(r.status, 0) << r.err;
            const std::vector<uint8_t> qbxFile = ReadBytes(dir / "v.qbx");
            const std::vector<uint8_t> data = VoiceData(qbxFile);
            // Whole groups end on a byte boundary, so the sizes match exactly: 1008 codes of 3
            // bits are 3024 bits, or 378 bytes.
            EXPECT_EQ(data.size() * 8, c.codes * c.bits);
            // The format record starts right after the 12-byte file header.
            EXPECT_EQ(qbxformat::ParseFormatRecord(&qbxFile[12]).coding, c.coding);

            r = RunQbxCommand({"decode", "-o", dir / "out.wav", dir / "v.qbx"});
            ASSERT_EQ(r.status, 0) << r.err;
            const std::vector<int16_t> decoded = PcmOfWav(ReadBytes(dir / "out.wav"));
            EXPECT_EQ(decoded, ReferenceDecode(data, c.bits));
            // This is an assertion, not an expectation, because the loop below indexes decoded by
            // the input's sample count.
            ASSERT_EQ(decoded.size(), c.codes);

            // A faithful coder: the decoded signal follows the input closely.
            double signalPower = 0, errorPower = 0;
            // The sum stops at the input's length. The decoded signal can be longer by the codes
            // of silence that completed the last group, and these have no input to be compared
            // with.
            for (size_t i = 0; i < c.samples; ++i) {
                signalPower += double(signal[i]) * signal[i];
                errorPower += double(signal[i] - decoded[i]) * (signal[i] - decoded[i]);
            }
            // The signal-to-noise ratio must exceed 3 dB for each bit of the code word: 9, 12 and
            // 15 dB for 3, 4 and 5 bits. Swapped or misaligned codes would fall far below that.
            EXPECT_GT(10 * std::log10(signalPower / errorPower), 3.0 * c.bits);

            r = RunQbxCommand({"info", dir / "v.qbx"});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find("coding           " + std::to_string(c.coding) + " (" + std::to_string(c.bits) +
                                 "-bit code words)"),
                      std::string::npos)
                << r.out;
            EXPECT_NE(r.out.find("ADPCM rate       " + std::string(c.rate)), std::string::npos) << r.out;
            // The line end is part of the pattern, so that 1002 would not also match a longer
            // number that starts with the same digits.
            EXPECT_NE(r.out.find("samples          " + std::to_string(c.codes) + "\n"), std::string::npos) << r.out;
        }
    }

    TEST(QbxEncode, RateOptionSetsTheRecordedSampleRate)
    {
        ScratchDir dir;
        // The WAV says 8000 Hz and the option 16000. The option replaces the recorded rate without
        // resampling: the 16000 samples stay 16000 codes, so they last 1.000 s, and 4 bits at
        // 16000 Hz make 64 kbit/s. Resampling would have doubled the count and given 2 s.
        WriteBytes(dir / "in.wav", WavBytes(VoiceSignal(16000), 1, 8000));
        auto r = RunQbxCommand({"encode", "--bits=4", "--rate", "16000", dir / "in.wav", dir / "v.qbx"});
        ASSERT_EQ(r.status, 0) << r.err;
        r = RunQbxCommand({"info", dir / "v.qbx"});
        EXPECT_NE(r.out.find("ADPCM rate       64 kbit/s"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("sample rate      16000 Hz"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("duration         1.000 s"), std::string::npos) << r.out;
    }

    TEST(QbxInfo, DescribesTheBundledSample)
    {
        const auto r = RunQbxCommand({"info", kSample});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<uint8_t> data = VoiceData(ReadBytes(kSample));
        // The sizes are derived from the sample file itself, so the test holds for a sample of
        // another length. Each byte carries two 4-bit codes, hence twice as many samples as bytes.
        const std::string expected = kSample +
                                     "\n"
                                     "  coding           0 (4-bit code words)\n"
                                     "  ADPCM rate       32 kbit/s\n"
                                     "  channels         1\n"
                                     "  sample rate      8000 Hz\n"
                                     "  bits per sample  16\n"
                                     "  voice data       " +
                                     std::to_string(data.size()) +
                                     " bytes at offset 44\n"
                                     "  samples          " +
                                     std::to_string(2 * data.size()) + "\n";
        // The fixed part is compared as a prefix and the rest must equal the duration line, so
        // together they pin the whole output and nothing may follow it.
        EXPECT_EQ(r.out.substr(0, expected.size()), expected);
        char duration[64];
        std::snprintf(duration, sizeof duration, "  duration         %.3f s\n",
                      2.0 * static_cast<double>(data.size()) / 8000);
        EXPECT_EQ(r.out.substr(expected.size()), duration);
    }

    TEST(QbxInfo, ReportsEachFileAndGoesOnAfterABadOne)
    {
        ScratchDir dir;
        // Twelve bytes are a complete file header, so the refusal is about the magic and not about
        // a truncated file.
        WriteBytes(dir / "bad.qbx", test::AsBytes("RIFF0000WAVE"));
        qbxformat::FormatFields f = MonoFormat(7);
        WriteBytes(dir / "odd.qbx", QbxBuilder().Format(f).Data({1, 2, 3}).Bytes());
        // The readable sample stands between two bad files, which shows that a failure neither
        // stops the later files nor hides the earlier description. The status is still 1.
        const auto r = RunQbxCommand({"info", dir / "bad.qbx", kSample, dir / "odd.qbx"});
        EXPECT_EQ(r.status, 1);
        // A file that cannot be decoded is described, and refused as decode
        // refuses it.
        EXPECT_EQ(r.err, "qbx: " + (dir / "bad.qbx") + ": not a QBX file: bad magic\nqbx: " + (dir / "odd.qbx") +
                             ": unsupported coding 7\n");
        EXPECT_NE(r.out.find(kSample + "\n"), std::string::npos);
        // The pattern starts with a blank line, which must separate this description from the
        // sample's.
        EXPECT_NE(r.out.find("\n\n" + (dir / "odd.qbx") + "\n  coding           7 (unknown, not decoded)\n"),
                  std::string::npos)
            << r.out;
        // The file has three bytes of voice data, but an unknown coding has no code width to count
        // samples with, so samples and duration are zero.
        EXPECT_NE(r.out.find("  samples          0\n  duration         0.000 s\n"), std::string::npos);
    }

    TEST(QbxDecode, StandardOutputGetsTheSameWavAsAFile)
    {
        ScratchDir dir;
        auto r = RunQbxCommand({"decode", "-o", dir / "speech.wav", kSample});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<uint8_t> file = ReadBytes(dir / "speech.wav");
        EXPECT_EQ(PcmOfWav(file), ReferenceDecode(VoiceData(ReadBytes(kSample)), 4));
        r = RunQbxCommand({"decode", "-o", "-", kSample});
        ASSERT_EQ(r.status, 0) << r.err;
        // The comparison covers the whole stream: the header's size fields must be as right on
        // standard output as in a file, and no message may be mixed in with the bytes.
        EXPECT_EQ(test::AsBytes(r.out), file);
    }

    TEST(QbxDecode, StartsAtTheVoiceDataWhateverComesBeforeIt)
    {
        // A long format chunk and another chunk between it and the voice data.
        const std::vector<uint8_t> data = NoiseBytes(300, 3);
        // 300 bytes hold 600, 800 and 480 codes for codings 0, 1 and 2. These are even counts, so
        // the two-channel WAV ends on a whole frame.
        for (uint16_t coding : {0, 1, 2}) {
            ScratchDir dir;
            // Two channels of 16 bits need a block alignment of 4. The codes are still decoded as
            // one sequence, as the comparison with ReferenceDecode shows; channel count and rate
            // only pass through to the WAV header.
            qbxformat::FormatFields f = MonoFormat(coding, 11025);
            f.channels = 2;
            f.blockAlignment = 4;
            WriteBytes(dir / "v.qbx", QbxBuilder().Format(f, 6).Chunk("NOTE", {'h', 'i'}).Data(data).Bytes());
            const auto r = RunQbxCommand({"decode", "-o", dir / "v.wav", dir / "v.qbx"});
            ASSERT_EQ(r.status, 0) << r.err;
            const std::vector<uint8_t> wav = ReadBytes(dir / "v.wav");
            EXPECT_EQ(PcmOfWav(wav), ReferenceDecode(data, qbxformat::CodeWordBits(coding))) << coding;
            EXPECT_EQ(qbxformat::LoadLe16(&wav[22]), 2);       // channels
            EXPECT_EQ(qbxformat::LoadLe32(&wav[24]), 11025u);  // sample rate
        }
    }

    TEST(QbxDecode, SeveralFilesGoBesideTheirInputsOrIntoADirectory)
    {
        ScratchDir dir;
        const std::vector<uint8_t> sample = ReadBytes(kSample);
        const std::vector<int16_t> expected = ReferenceDecode(VoiceData(sample), 4);
        // Inputs named so that their WAV names are plain to predict.
        const std::vector<std::pair<std::string, std::string>> names = {
            {"a.qbx", "a.wav"}, {"B.QBX", "B.wav"}, {"noext", "noext.wav"}, {"c.qbx.bak", "c.qbx.bak.wav"}};
        // The extension is replaced whatever its case, so B.QBX gives B.wav. A name that does not
        // end in it keeps its whole text and gets .wav added, as c.qbx.bak does.
        std::vector<std::string> args = {"decode"};
        for (const auto& [in, out] : names) {
            WriteBytes(dir / in, sample);
            args.push_back(dir / in);
        }
        auto r = RunQbxCommand(args, {}, 3);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const auto& [in, out] : names)
            EXPECT_EQ(PcmOfWav(ReadBytes(dir / out)), expected) << out;

        fs::create_directory(dir.path() / "wavs");
        // The option goes in after the command word, and the same inputs are decoded again. The
        // outputs of the first run lie beside the inputs and do not disturb the check of the new
        // directory.
        args.insert(args.begin() + 1, {"-d", dir / "wavs"});
        r = RunQbxCommand(args, {}, 8);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> wavs;
        wavs.reserve(names.size());
        for (const auto& [in, out] : names)
            wavs.push_back(out);
        // Directory iteration has no fixed order, so both lists are sorted. Comparing the complete
        // lists also catches a temporary file left behind.
        std::sort(wavs.begin(), wavs.end());
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(dir.path() / "wavs"))
            found.push_back(e.path().filename().string());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, wavs);
    }

    TEST(QbxDecode, TwoRecordingsNeverShareAnOutputWhereNamesIgnoreCase)
    {
        // Two different recordings whose WAV names differ only in case: where the
        // file system folds case they would land in one file and one would be lost.
        ScratchDir dir;
        fs::create_directories(dir.path() / "a");
        fs::create_directories(dir.path() / "b");
        fs::create_directories(dir.path() / "wavs");
        const std::vector<uint8_t> sample = ReadBytes(kSample);
        // The loop index counts back from the end of the file, so it touches the voice data from
        // its first byte to its last and leaves header and format chunk alone. 0x11 flips the
        // lowest bit of both 4-bit codes in a byte, so the two recordings decode differently.
        auto other = sample;
        for (size_t i = VoiceData(sample).size(); i > 0; --i)
            other[other.size() - i] ^= 0x11;
        WriteBytes(dir / "a/x.qbx", sample);
        WriteBytes(dir / "b/X.QBX", other);
        const auto r = RunQbxCommand({"decode", "-d", dir / "wavs", dir / "a/x.qbx", dir / "b/X.QBX"});
#ifdef _WIN32
        // On Windows the clash is reported as a usage error, with status 2. The empty directory
        // shows that it was found before the first output was written.
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("would both be written to"), std::string::npos) << r.err;
        EXPECT_TRUE(dir.Entries() == (std::vector<std::string> {"a", "b", "wavs"}));
        EXPECT_TRUE(fs::is_empty(dir.path() / "wavs"));
#else
        // Elsewhere the two names are different files, and each must hold its own recording.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(PcmOfWav(ReadBytes(dir / "wavs/x.wav")), ReferenceDecode(VoiceData(sample), 4));
        EXPECT_EQ(PcmOfWav(ReadBytes(dir / "wavs/X.wav")), ReferenceDecode(VoiceData(other), 4));
#endif
    }

    TEST(QbxDecode, AReadFailureMidwayIsAFailureAndLeavesNoOutput)
    {
        ScratchDir dir;
        const std::vector<uint8_t> data = NoiseBytes(30000, 8);
        // The decoder is called directly here, since a read failure at a chosen offset needs the
        // in-memory reader rather than a real file.
        MemoryFileReader reader;
        auto file =
            reader.Add("voice.qbx", QbxBuilder().Format(MonoFormat(qbxformat::kCodingAdpcm32)).Data(data).Bytes());
        std::ostringstream unused;
        // An empty result means success. This first run shows that the recording decodes in full,
        // so the failure below can come only from the reads that are made to fail.
        const auto whole = DecodeQbxToWav(reader, "voice.qbx", dir / "whole.wav", unused);
        ASSERT_FALSE(whole.has_value()) << whole->message;
        EXPECT_EQ(PcmOfWav(ReadBytes(dir / "whole.wav")), ReferenceDecode(data, 4));

        // The offset is 10044: 44 bytes of header and format chunk, then 10000 of the 30000 bytes
        // of voice data. The file therefore opens normally and fails later, during decoding.
        file->failReadsFrom = 12 + 32 + 10000;
        const auto failure = DecodeQbxToWav(reader, "voice.qbx", dir / "cut.wav", unused);
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->file, "voice.qbx");
        EXPECT_EQ(failure->message, "read failed: voice data cut short while decoding");
        // The complete listing rules out a partial cut.wav and also a temporary file under another
        // name.
        EXPECT_EQ(dir.Entries(), std::vector<std::string> {"whole.wav"});
    }

    TEST(QbxDecode, RefusesBadFilesWithAReasonAndLeavesNoOutput)
    {
        const std::vector<uint8_t> sample = ReadBytes(kSample);
        std::vector<uint8_t> badMagic = sample;
        // One byte of the four differs and the rest of the file is intact, so the refusal must
        // come from comparing the whole magic.
        badMagic[3] = '_';
        // Each case breaks one thing. Three bytes are less than the 12-byte header; area.qbx
        // claims 4000 bytes of chunks but holds just its format chunk; the last three have a
        // readable record with an unusable value in it.
        const struct {
            const char* name;
            std::vector<uint8_t> bytes;
            std::string message;
        } cases[] = {
            {"short.qbx", {'Q', 'B', 'X'}, "truncated header"},
            {"magic.qbx", badMagic, "not a QBX file: bad magic"},
            {"nofmt.qbx", QbxBuilder().Chunk("LIST", std::vector<uint8_t>(8)).Data({1, 2}).Bytes(), "no format chunk"},
            {"area.qbx", QbxBuilder().Format(MonoFormat(0)).ChunkAreaSize(4000).Bytes(),
             "truncated chunk area: it claims 4000 bytes"},
            {"coding.qbx", QbxBuilder().Format(MonoFormat(9)).Data({1, 2}).Bytes(), "unsupported coding 9"},
            {"align.qbx", QbxBuilder().Format(MonoFormat(0, 8000, 0)).Data({1, 2}).Bytes(),
             "unusable format chunk: block alignment 0, not 2 (one 16-bit sample per channel)"},
            {"rate.qbx", QbxBuilder().Format(MonoFormat(0, 0)).Data({1, 2}).Bytes(),
             "unusable format chunk: sample rate 0"},
        };
        for (const auto& c : cases) {
            ScratchDir dir;
            WriteBytes(dir / c.name, c.bytes);
            // No output is named, so a WAV would appear beside the input, where the directory
            // listing below would show it.
            const auto r = RunQbxCommand({"decode", dir / c.name});
            EXPECT_EQ(r.status, 1) << c.name;
            EXPECT_EQ(r.err, "qbx: " + (dir / c.name) + ": " + c.message + "\n");
            EXPECT_EQ(dir.Entries(), std::vector<std::string> {c.name}) << c.name;
        }
    }

    TEST(QbxDecode, AFailureKeepsTheOtherFilesAndAnExistingOutput)
    {
        ScratchDir dir;
        WriteBytes(dir / "good.qbx", ReadBytes(kSample));
        // The magic is right but the file ends after 5 bytes, so it is refused as truncated.
        WriteBytes(dir / "bad.qbx", {'Q', 'B', 'X', ' ', 1});
        // bad.wav is the very name the output of bad.qbx would take. A decoder that created its
        // output before it checked the input would destroy the old contents.
        WriteBytes(dir / "bad.wav", test::AsBytes("keep me"));
        const auto r = RunQbxCommand({"decode", dir / "good.qbx", dir / "bad.qbx", dir / "missing.qbx"});
        EXPECT_EQ(r.status, 1);
        // rfind at position 0 asks whether the text starts with the pattern. The reason for the
        // missing file comes from the system and differs between platforms, so it is left out; the
        // count of line ends below shows that nothing else was reported.
        EXPECT_EQ(r.err.rfind("qbx: " + (dir / "bad.qbx") + ": truncated header\nqbx: " + (dir / "missing.qbx") +
                                  ": cannot open: ",
                              0),
                  0u)
            << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2);
        EXPECT_EQ(ReadBytes(dir / "bad.wav"), test::AsBytes("keep me"));
        EXPECT_EQ(dir.Entries(), (std::vector<std::string> {"bad.qbx", "bad.wav", "good.qbx", "good.wav"}));
    }

    TEST(QbxDecode, RefusesVoiceDataTooLongForAWavFile)
    {
        // 2 GiB of 4-bit codes are 4 Gi samples: 8 GiB of PCM. A sparse file
        // serves, since nothing may be decoded before the refusal.
        ScratchDir dir;
        WriteBytes(dir / "long.qbx", QbxBuilder().Format(MonoFormat(0)).Bytes());
        // Just the file's length changes; the chunk-area field keeps its value, so the voice data
        // is taken to reach to the end of the file. WAV size fields have 32 bits and cannot
        // express the resulting 8 GiB.
        fs::resize_file(dir / "long.qbx", 44 + (uintmax_t {1} << 31));
        const auto r = RunQbxCommand({"decode", dir / "long.qbx"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "qbx: " + (dir / "long.qbx") + ": too long for a WAV file\n");
        EXPECT_EQ(dir.Entries(), std::vector<std::string> {"long.qbx"});
    }

    TEST(QbxDecode, NamesTheOutputWhenItCannotBeWritten)
    {
        ScratchDir dir;
        // The input is fine here, so the message has to name the output path. The system's own
        // reason follows and is not compared.
        const std::string out = dir / "no-such-dir/x.wav";
        const auto r = RunQbxCommand({"decode", "-o", out, kSample});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("qbx: " + out + ": cannot create: ", 0), 0u) << r.err;
    }

    TEST(QbxCommands, InfoAndDecodeRefuseTheSameFormatsInTheSameWords)
    {
        // The voice data always decodes to one 16-bit sample per code word:
        // a record that says otherwise, or whose buffers cannot be sized, is
        // refused by every path. No header is ever written from such fields.
        auto format = [](uint16_t channels, uint32_t rate, uint16_t align, uint16_t bits) {
            // Channels and sample width are set after MonoFormat has built the record, so a case
            // can hold an alignment that does not fit its channels.
            qbxformat::FormatFields f = MonoFormat(qbxformat::kCodingAdpcm32, rate, align);
            f.channels = channels;
            f.bitsPerSample = bits;
            return f;
        };
        // Some values sit at the edge of 16-bit arithmetic. 65535 channels need an alignment of 2
        // * 65535 = 131070, which cut to 16 bits is 65534, so the check must use a wider type. At
        // rate 1, half a second is one byte, which rounds down to 0 whole blocks of 2. Zero
        // channels match alignment 0, so the channel count needs a check of its own.
        const struct {
            const char* name;
            qbxformat::FormatFields format;
            std::string message;
        } cases[] = {
            {"bits8", format(1, 8000, 2, 8), "unusable format chunk: 8 bits per sample (the voice data decodes to 16)"},
            {"bits65535", format(1, 8000, 2, 65535),
             "unusable format chunk: 65535 bits per sample (the voice data decodes to 16)"},
            {"channels65535", format(65535, 8000, 65534, 16),
             "unusable format chunk: block alignment 65534, not 131070 (one 16-bit sample per channel)"},
            {"align65535", format(1, 8000, 65535, 16),
             "unusable format chunk: block alignment 65535, not 2 (one 16-bit sample per channel)"},
            {"align0", format(1, 8000, 0, 16),
             "unusable format chunk: block alignment 0, not 2 (one 16-bit sample per channel)"},
            {"rate1", format(1, 1, 2, 16),
             "unusable format chunk: sample rate 1 (half a second of PCM takes 0 bytes; a player needs 1 block to "
             "4194304)"},
            {"channels0", format(0, 8000, 0, 16), "unusable format chunk: 0 channels"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            ScratchDir dir;
            const std::string file = dir / (std::string(c.name) + ".qbx");
            // There is plenty of voice data, so the refusal cannot be due to an empty recording.
            WriteBytes(file, QbxBuilder().Format(c.format).Data(NoiseBytes(4000, 5)).Bytes());
            auto r = RunQbxCommand({"info", file});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "qbx: " + file + ": " + c.message + "\n");
            r = RunQbxCommand({"decode", file});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "qbx: " + file + ": " + c.message + "\n");
            r = RunQbxCommand({"decode", "-o", "-", file});
            EXPECT_EQ(r.status, 1);
            // Standard output must stay empty: once a WAV header has been sent there, it cannot be
            // taken back.
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(dir.Entries(), std::vector<std::string> {std::string(c.name) + ".qbx"});
        }
    }

    TEST(QbxDecode, NoVoiceDataIsNoSuccess)
    {
        // Described by info, but there is nothing to decode: an empty WAV
        // would pass for a recording.
        ScratchDir dir;
        // The builder gets no voice data, so the file ends right after its format chunk. The
        // record itself is valid, which is why info succeeds and decode does not.
        WriteBytes(dir / "empty.qbx", QbxBuilder().Format(MonoFormat(qbxformat::kCodingAdpcm40)).Bytes());
        auto r = RunQbxCommand({"info", dir / "empty.qbx"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("  samples          0\n"), std::string::npos) << r.out;
        r = RunQbxCommand({"decode", dir / "empty.qbx"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "qbx: " + (dir / "empty.qbx") + ": no voice data: nothing to decode\n");
        EXPECT_EQ(dir.Entries(), std::vector<std::string> {"empty.qbx"});
    }

    TEST(QbxCommands, AStandardOutputThatFailsIsAFailure)
    {
        // A stream buffer that takes nothing, like a full disk.
        struct Refusing : std::streambuf {
            // Single characters reach a stream buffer through overflow and blocks through xsputn.
            // Both refuse, so it does not matter which way a command writes.
            int_type overflow(int_type) override { return traits_type::eof(); }
            std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
        } refusing;
        ScratchDir dir;
        WriteBytes(dir / "codes.raw", NoiseBytes(1000, 1));
        // The commands cover different kinds of output: text from info, a WAV, raw samples, and
        // the help text.
        const std::vector<std::vector<std::string>> commands = {
            {"info", kSample},
            {"decode", "-o", "-", kSample},
            {"g726", "decode", "--bits", "4", "--law", "alaw", dir / "codes.raw", "-"},
            {"--help"},
        };
        for (const auto& args : commands) {
            std::istringstream in;
            // A new stream is made for each command, so an error flag set by one cannot carry over
            // and make the next fail for the wrong reason. The Console is built by hand because
            // its output has to be this stream.
            std::ostream out(&refusing);
            std::ostringstream err;
            Console io {in, out, err, 1};
            EXPECT_EQ(RunQbx(args, io), 1) << args[0];
            // The failure is reported once, under the name of standard output and not of the input
            // file.
            EXPECT_EQ(err.str(), "qbx: standard output: cannot write\n") << args[0];
        }
    }

    TEST(QbxG726, LongStreamsComeOutAsTheCoderMakesThem)
    {
        // Longer than any buffer of the tool, with odd ends, through files
        // and through standard input.
        const std::vector<uint8_t> bytes = NoiseBytes(1234567, 11);
        ScratchDir dir;
        WriteBytes(dir / "in", bytes);
        for (int bits : qbxtest::AllCodeBits()) {
            SCOPED_TRACE(bits);
            const AdpcmSampleDecoder decode = AdpcmCoder::DecoderOf(bits);
            const AdpcmSampleEncoder encode = AdpcmCoder::EncoderOf(bits);
            // Packed codes to linear PCM.
            std::vector<uint8_t> pcm;
            // One coder state runs through the whole stream. The codec is adaptive, so a tool that
            // reset or lost its state at a buffer's edge would differ from there on.
            AdpcmCoderState state;
            AdpcmCoder::ResetState(state);
            // The division drops trailing bits too few for a code, and the tool must drop them as
            // well. It also keeps k within the whole codes, so the result of CodeWordAt is used
            // without a check.
            for (size_t k = 0; k < bytes.size() * 8 / bits; ++k) {
                const int32_t s = decode(static_cast<int32_t>(*CodeWordAt(bytes, k, bits)), PcmCoding::Linear, state);
                // Samples go out as 16-bit values with the low byte first, which is the form of
                // the linear law in the tool's streams.
                pcm.push_back(static_cast<uint8_t>(s));
                pcm.push_back(static_cast<uint8_t>(static_cast<uint32_t>(s) >> 8));
            }
            const std::string b = std::to_string(bits);
            auto r = RunQbxCommand({"g726", "decode", "--packed", "--bits", b, "--law", "linear", dir / "in", "-"});
            ASSERT_EQ(r.status, 0) << r.err;
            // The vectors are compared inside EXPECT_TRUE, so a mismatch does not print megabytes
            // of bytes.
            EXPECT_TRUE(test::AsBytes(r.out) == pcm);
            // µ-law bytes to codes, one per byte, from standard input.
            std::vector<uint8_t> codes;
            codes.reserve(bytes.size());
            // The encoder has to start from a fresh state, not from where the decoding above left
            // off.
            AdpcmCoder::ResetState(state);
            for (uint8_t u : bytes)
                codes.push_back(static_cast<uint8_t>(encode(u, PcmCoding::MuLaw, state)));
            r = RunQbxCommand({"g726", "encode", "--bits", b, "--law", "ulaw", "-", dir / "codes"},
                              std::string(bytes.begin(), bytes.end()));
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(ReadBytes(dir / "codes") == codes);
            // An odd number of bytes is no stream of 16-bit samples, and leaves
            // no output.
            r = RunQbxCommand({"g726", "encode", "--bits", b, "--law", "linear", "-", dir / "odd"},
                              std::string(bytes.begin(), bytes.end()));
            // The odd byte shows up only at the end of the input, after more than a megabyte of
            // good samples. The output must not exist even so.
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "qbx: standard input: odd byte count: not a stream of 16-bit samples\n");
            EXPECT_FALSE(fs::exists(dir.path() / "odd"));
        }
    }

    TEST(QbxEncode, AWavFromStandardInputEncodesAsTheFileDoes)
    {
        ScratchDir dir;
        // 300001 is one more than a multiple of 8, so 7 codes of silence complete the last group.
        // The file is 44 bytes and 300008 * 3 / 8 = 112503 bytes of codes. The signal also spans
        // many of the encoder's blocks of 16384 samples.
        const std::vector<int16_t> signal = VoiceSignal(300001);
        std::vector<uint8_t> wav = WavBytes(signal);
        WriteBytes(dir / "in.wav", wav);
        auto r = RunQbxCommand({"encode", "--bits", "3", dir / "in.wav", dir / "file.qbx"});
        ASSERT_EQ(r.status, 0) << r.err;
        r = RunQbxCommand({"encode", "--bits", "3", "-", "-"}, std::string(wav.begin(), wav.end()));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<uint8_t> file = ReadBytes(dir / "file.qbx");
        EXPECT_TRUE(test::AsBytes(r.out) == file);
        // The third result is encoded in one call from memory. Equal bytes show that neither the
        // way the samples arrive nor the kind of output changes the file.
        EXPECT_TRUE(file == EncodeQbxFile(signal.data(), signal.size(), 3, 8000));
    }

    TEST(QbxG726, RawStreamsMatchTheCoderInEveryLawAndPacking)
    {
        // 203 samples do not fill whole bytes at 3, 4 or 5 bits, so the packed streams below end
        // in a partly used byte.
        const std::vector<int16_t> signal = VoiceSignal(203);
        for (int bits : qbxtest::AllCodeBits()) {
            for (const char* law : {"linear", "alaw", "ulaw"}) {
                SCOPED_TRACE(std::to_string(bits) + " bits, " + law);
                // law is a character pointer; comparing it with a std::string compares the text
                // instead of the address.
                const PcmCoding coding = law == std::string("linear") ? PcmCoding::Linear
                                         : law == std::string("alaw") ? PcmCoding::ALaw
                                                                      : PcmCoding::MuLaw;
                // The input in the law's own form.
                std::vector<uint8_t> pcm;
                for (int16_t s : signal) {
                    if (coding == PcmCoding::Linear) {
                        pcm.push_back(static_cast<uint8_t>(s));
                        pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
                    } else {
                        // The three lowest bits are cleared before the A-law conversion, which
                        // rounds down: 1003 becomes 1000 and -1 becomes -8.
                        pcm.push_back(static_cast<uint8_t>(coding == PcmCoding::ALaw ? AdpcmCoder::LinearToALaw(s & ~7)
                                                                                     : AdpcmCoder::LinearToMuLaw(s)));
                    }
                }
                // What the coder makes of it, sample by sample.
                const AdpcmSampleEncoder encode = AdpcmCoder::EncoderOf(bits);
                const AdpcmSampleDecoder decode = AdpcmCoder::DecoderOf(bits);
                // Encoder and decoder each keep a state of their own, as they do when the tool
                // runs them as separate commands.
                AdpcmCoderState enc, dec;
                AdpcmCoder::ResetState(enc);
                AdpcmCoder::ResetState(dec);
                std::vector<uint8_t> codes, decoded;
                // A linear sample takes two bytes and a companded one takes one. The width decides
                // how the input is read and the decoded value is stored here, and how long the
                // tool's output must be below.
                const size_t width = coding == PcmCoding::Linear ? 2 : 1;
                for (size_t i = 0; i < signal.size(); ++i) {
                    // The linear input is the sample itself; for the other two laws it is the
                    // companded byte made above, since the coder expects the form that the coding
                    // names.
                    const int32_t in = width == 2 ? signal[i] : pcm[i];
                    codes.push_back(static_cast<uint8_t>(encode(in, coding, enc)));
                    const int32_t out = decode(codes.back(), coding, dec);
                    decoded.push_back(static_cast<uint8_t>(out));
                    if (width == 2)
                        decoded.push_back(static_cast<uint8_t>(static_cast<uint32_t>(out) >> 8));
                }
                const std::vector<uint8_t> packed = PackCodes(codes, bits);

                ScratchDir dir;
                WriteBytes(dir / "pcm", pcm);
                const std::string b = std::to_string(bits);
                auto r = RunQbxCommand({"g726", "encode", "--bits", b, "--law", law, dir / "pcm", dir / "codes"});
                ASSERT_EQ(r.status, 0) << r.err;
                // Without --packed each code takes a byte of its own, so the file equals the list
                // of codes.
                EXPECT_EQ(ReadBytes(dir / "codes"), codes);
                r = RunQbxCommand({"g726", "encode", "--packed", "--bits", b, "--law", law, dir / "pcm", "-"});
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(test::AsBytes(r.out), packed);
                r = RunQbxCommand({"g726", "decode", "--bits", b, "--law", law, dir / "codes", dir / "out"});
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(ReadBytes(dir / "out"), decoded);
                // Packed, the spare bits of the last byte are one more (zero) code
                // when they make a whole code word.
                const size_t wholeCodes = packed.size() * 8 / bits;
                r = RunQbxCommand({"g726", "decode", "--packed", "--bits", b, "--law", law, "-", "-"},
                                  std::string(packed.begin(), packed.end()));
                ASSERT_EQ(r.status, 0) << r.err;
                // The length is asserted first because the next comparison slices r.out to the
                // length of decoded. Just that beginning is compared; the samples from spare bits
                // have no counterpart in the input.
                ASSERT_EQ(r.out.size(), wholeCodes * width);
                EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.begin() + decoded.size()), decoded);
            }
        }
    }

    TEST(QbxCommands, RefuseBadInputFiles)
    {
        ScratchDir dir;
        // Four samples on two channels form a valid stereo WAV, so the refusal is about the
        // channel count and not about the format.
        WriteBytes(dir / "stereo.wav", WavBytes({1, 2, 3, 4}, 2));
        WriteBytes(dir / "text.wav", test::AsBytes("hello"));
        WriteBytes(dir / "odd.raw", {1, 2, 3});
        const struct {
            std::vector<std::string> args;
            std::string message;
        } cases[] = {
            {{"encode", "--bits", "4", dir / "stereo.wav", dir / "out"},
             "qbx: " + (dir / "stereo.wav") + ": unsupported WAV format: 2 channels, need mono\n"},
            {{"encode", "--bits", "4", dir / "text.wav", dir / "out"},
             "qbx: " + (dir / "text.wav") + ": not a WAV file\n"},
            {{"g726", "encode", "--bits", "4", "--law", "linear", dir / "odd.raw", dir / "out"},
             "qbx: " + (dir / "odd.raw") + ": odd byte count: not a stream of 16-bit samples\n"},
            {{"info", dir.path().string()}, "qbx: " + dir.path().string() + ": cannot open: is a directory\n"},
        };
        // The cases can share one directory because none of them may create the output: a file
        // left by one would make the check fail for the next.
        for (const auto& c : cases) {
            const auto r = RunQbxCommand(c.args);
            EXPECT_EQ(r.status, 1) << c.args[0];
            EXPECT_EQ(r.err, c.message);
            EXPECT_FALSE(fs::exists(dir.path() / "out"));
        }
    }

    TEST(QbxCommands, UsageErrorsSayWhatIsWrong)
    {
        // Most of the named files do not exist in these cases. The expected status is 2 and not 1,
        // so the arguments must be judged before a file is opened. Messages are compared as
        // prefixes, which lets an entry stop before details such as the permitted range of --rate.
        const struct {
            std::vector<std::string> args;
            const char* message;
        } cases[] = {
            {{}, "usage: qbx COMMAND"},
            {{"play", "x"}, "qbx: unknown command 'play'"},
            {{"info"}, "qbx info: no file given (see qbx info --help)"},
            {{"decode", "-o", "x.wav", "a.qbx", "b.qbx"}, "qbx decode: -o takes one file; use -d DIR for several"},
            {{"decode", "-o", "x.wav", "-d", ".", "a.qbx"}, "qbx decode: -o and -d exclude each other"},
            {{"decode", "-d", ".", "a/x.qbx", "b/x.qbx"},
             "qbx decode: b/x.qbx and a/x.qbx would both be written to ./x.wav"},
            {{"decode", "--fast", "a.qbx"}, "qbx decode: unknown option --fast"},
            {{"encode", "in.wav", "out.qbx"}, "qbx encode: --bits is required"},
            {{"encode", "--bits", "6", "in.wav", "out.qbx"}, "qbx encode: --bits must be 3, 4 or 5"},
            {{"encode", "--bits", "4", "--rate", "0", "in.wav", "out.qbx"}, "qbx encode: --rate must be"},
            {{"encode", "--bits", "4", "in.wav"}, "qbx encode: expected IN.wav and OUT.qbx"},
            {{"g726", "--bits", "4", "--law", "linear", "a", "b"}, "qbx g726: expected encode or decode"},
            {{"g726", "decode", "--bits", "4", "a", "b"}, "qbx g726: --law is required"},
            {{"g726", "decode", "--bits", "4", "--law", "pcm", "a", "b"},
             "qbx g726: --law must be linear, alaw or ulaw"},
        };
        for (const auto& c : cases) {
            const auto r = RunQbxCommand(c.args);
            EXPECT_EQ(r.status, 2) << c.message;
            EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
            // The usage text for an empty command line goes to the error stream too, so that a
            // pipe reading standard output gets nothing.
            EXPECT_EQ(r.out, "");
        }
    }

    TEST(QbxCommands, EveryCommandExplainsItself)
    {
        // Both spellings, a command with --help and help with a command, must succeed and begin
        // with the same usage line.
        for (const char* command : {"info", "decode", "encode", "g726"}) {
            for (const std::vector<std::string>& args :
                 {std::vector<std::string> {command, "--help"}, std::vector<std::string> {"help", command}}) {
                const auto r = RunQbxCommand(args);
                EXPECT_EQ(r.status, 0);
                // The space after the command name makes the prefix match the whole name and
                // requires arguments to be described after it.
                EXPECT_EQ(r.out.rfind(std::string("usage: qbx ") + command + " ", 0), 0u) << r.out;
                EXPECT_EQ(r.err, "");
            }
        }
        // Help that was asked for goes to standard output with status 0, while the same usage line
        // for an empty command line is an error.
        const auto r = RunQbxCommand({"--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("usage: qbx COMMAND", 0), 0u);
    }

}  // namespace
}  // namespace qbx
