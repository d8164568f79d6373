// The reader on in-memory files: header and chunk checks, format, duration,
// bit unpacking, block decoding, end of data and positioning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/qbx_file_reader.h"
#include "reader/tests/memory_file_source.h"
#include "reader/tests/refused_files.h"
#include "reader/tests/x87_precision.h"
#include "testsupport/qbx_test_file.h"
#include "testsupport/test_signal.h"

using namespace qbxformat;
using namespace qbxtables;
using namespace qbxtest;

namespace {

// Drives CQbxFileReader over files held in memory, from Open through SeekPercent and DecodeBlock
// to the end of the data. Tests build the bytes of a file, add them to a MemoryFileReader under a
// name and open that name; the MemoryFile they get back is shared with the source, so failures can
// be switched on even after the open. Decoded samples are compared with ReferenceDecode run afresh
// on the bytes that should have been used, which exposes stray bits or decoder state left over
// from earlier calls. Most decoding tests seek to 0 percent first, since Open does not itself move
// to the voice data.
constexpr uint32_t kDataOffset = kFileHeaderSize + kFormatRecordSize;  // one plain VFMT chunk

// The chunk area holds nothing but the format chunk, so the voice data starts at kDataOffset, 12 +
// 32 = 44. The default block alignment of 2 is one 16-bit mono sample.
std::vector<uint8_t> SimpleFile(uint16_t coding, const std::vector<uint8_t>& data, uint16_t blockAlignment = 2)
{
    return QbxBuilder().Format(MonoFormat(coding, 8000, blockAlignment)).Data(data).Bytes();
}

// Decodes everything that is left, capacity bytes per call.
std::vector<int16_t> DecodeRest(CQbxFileReader& reader, uint32_t capacity)
{
    std::vector<int16_t> all;
    std::vector<uint8_t> buffer(capacity);
    for (;;) {
        uint32_t produced = 0;
        const QbxReaderResult r = reader.DecodeBlock(buffer.data(), capacity, produced);
        // Collected before the result is looked at, since the call that reports the end may still
        // deliver samples.
        const auto samples = SamplesOf(buffer.data(), produced);
        all.insert(all.end(), samples.begin(), samples.end());
        if (r == ReaderEndOfData)
            return all;
        EXPECT_EQ(r, ReaderOk);
        // An unknown coding gives ReaderOk with no bytes on every call, so without this exit the
        // loop would not end.
        if (produced == 0)
            return all;  // a coding with nothing to decode
    }
}

int CodeBits(uint16_t coding) { return CodeWordBits(coding); }

// ---- Open ----------------------------------------------------------------

TEST(QbxFileReaderOpen, RefusesBrokenFilesAndStaysClosed)
{
    for (const RefusedCase& c : RefusedCases()) {
        SCOPED_TRACE(c.what);
        MemoryFileReader reader;
        auto file = reader.Add("f.qbx", c.bytes);
        // The source opened later works on this same MemoryFile, so switches set between Add and
        // Open affect the reader's very first reads.
        file->failReadsFrom = c.failReadsFrom;
        file->failSize = c.failSize;
        file->reportedSize = c.reportedSize;
        EXPECT_EQ(reader.Open("f.qbx"), c.expected);
        EXPECT_EQ(reader.Fault(), c.fault);
        EXPECT_TRUE(reader.IsClosed());
        // The file opened, so its name is stored even though it was refused.
        EXPECT_STREQ(reader.Path(), "f.qbx");
        // Starts at a value the reader would not produce here, so the check below shows that
        // DecodeBlock really wrote the zero.
        uint32_t produced = 99;
        uint8_t buffer[8];
        EXPECT_EQ(reader.DecodeBlock(buffer, sizeof buffer, produced), ReaderEndOfData);
        EXPECT_EQ(produced, 0u);
    }
}

TEST(QbxFileReaderOpen, FaultTextNamesTheFaultAndItsValues)
{
    MemoryFileReader reader;
    // The header claims 4000 bytes of chunks while the file ends after the format record, and the
    // text must quote the claimed size.
    reader.Add("area", QbxBuilder().Format(MonoFormat(kCodingAdpcm32)).ChunkAreaSize(4000).Bytes());
    EXPECT_EQ(reader.Open("area"), ReaderBadFormat);
    EXPECT_EQ(reader.FaultText(), "truncated chunk area: it claims 4000 bytes");
    // Twelve bytes make a complete file header, so the wrong fourth byte of the magic is the fault
    // found, not a short file.
    reader.Add("magic", {'Q', 'B', 'X', '!', 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(reader.Open("magic"), ReaderBadFormat);
    EXPECT_EQ(reader.FaultText(), "not a QBX file: bad magic");
}

// What a player can be given: the record must describe the 16-bit PCM that
// the voice data decodes to, in buffers of sensible size.
TEST(QbxPlayableFormat, RefusesRecordsThatDoNotDescribeTheDecodedPcm)
{
    for (const PlayableCase& c : PlayableFormatCases()) {
        SCOPED_TRACE(c.what);
        // The check takes the parsed fields alone, without a reader. Open is more lenient: the
        // duration test below opens files with an unknown coding, a sample rate of 0 or a channel
        // count of 0.
        EXPECT_EQ(CheckPlayableFormat(c.format), c.fault);
        // Cases without a text check the fault code alone.
        if (c.text) {
            EXPECT_EQ(DescribeFault(c.fault, c.format), c.text);
        }
    }
}

TEST(QbxFileReaderOpen, FindsTheFormatChunkBehindOthers)
{
    MemoryFileReader reader;
    // The block alignment of 4 fits the two channels set next: two 16-bit samples per block.
    qbxformat::FormatFields f = MonoFormat(kCodingAdpcm40, 11025, 4);
    f.channels = 2;
    f.bitsPerSample = 16;
    // To reach the format chunk the search must step over the first chunk's 12-byte header and
    // 8-byte body, 20 bytes in all.
    const auto bytes = QbxBuilder().Chunk("LIST", {1, 2, 3, 4, 5, 6, 7, 8}).Format(f).Data(NoiseBytes(50, 7)).Bytes();
    reader.Add("a", bytes);
    ASSERT_EQ(reader.Open("a"), ReaderOk);
    EXPECT_TRUE(reader.IsOpen());
    uint32_t channels = 0, rate = 0, bits = 0;
    ASSERT_EQ(reader.GetAudioFormat(channels, rate, bits), ReaderOk);
    EXPECT_EQ(channels, 2u);
    EXPECT_EQ(rate, 11025u);
    EXPECT_EQ(bits, 16u);
    EXPECT_EQ(reader.Format().coding, kCodingAdpcm40);
    EXPECT_EQ(reader.Format().blockAlignment, 4);
    EXPECT_EQ(reader.DataSize(), 50u);
}

TEST(QbxFileReaderOpen, FormatRecordIsTheFirst32BytesWhateverTheBodySize)
{
    MemoryFileReader reader;
    // The 20 extra bytes make the body 20 + 20 = 40 bytes and the whole chunk 12 + 40 = 52. The
    // record kept is still 32 bytes, while the voice data starts only after the full chunk.
    const auto bytes = QbxBuilder().Format(MonoFormat(kCodingAdpcm32), 20).Data({0x11}).Bytes();
    reader.Add("a", bytes);
    ASSERT_EQ(reader.Open("a"), ReaderOk);
    EXPECT_EQ(LoadLe32(reader.FormatRecord() + kChunkBodySizeOffset), 40u);
    EXPECT_TRUE(
        std::equal(reader.FormatRecord(), reader.FormatRecord() + kFormatRecordSize, bytes.begin() + kFileHeaderSize));
    EXPECT_EQ(reader.DataOffset(), kFileHeaderSize + 52);
    EXPECT_EQ(reader.DataSize(), 1u);
}

TEST(QbxFileReaderOpen, ExaminesTheFirstChunkEvenWhenTheAreaIsSmaller)
{
    MemoryFileReader reader;
    // The chunk area claims 4 bytes; the voice data then starts inside the
    // format chunk, as the header says.
    const auto bytes = QbxBuilder().Format(MonoFormat(kCodingAdpcm32)).ChunkAreaSize(4).Data(NoiseBytes(8, 8)).Bytes();
    reader.Add("a", bytes);
    ASSERT_EQ(reader.Open("a"), ReaderOk);
    // The data offset follows the header's claim, 12 + 4 = 16, even though the format record was
    // read from bytes 12 to 43. Those two ranges overlap here.
    EXPECT_EQ(reader.DataSize(), static_cast<uint32_t>(bytes.size() - 16));
}

TEST(QbxFileReaderOpen, UnknownNameFailsAndKeepsTheStoredPath)
{
    MemoryFileReader reader;
    reader.Add("good", SimpleFile(kCodingAdpcm32, NoiseBytes(16, 9)));
    ASSERT_EQ(reader.Open("good"), ReaderOk);
    reader.Close();
    EXPECT_EQ(reader.Open("missing"), ReaderNoFile);
    EXPECT_EQ(reader.Fault(), QbxFault::CannotOpen);
    EXPECT_TRUE(reader.IsFailed());
    EXPECT_STREQ(reader.Path(), "good");
    uint32_t channels = 7, rate = 7, bits = 7;
    EXPECT_EQ(reader.GetAudioFormat(channels, rate, bits), ReaderNoFile);
    // Three sevens still add up to 21, so the outputs were left alone. GetDurationSeconds differs:
    // it overwrites its output with 0.0 when no file is open.
    EXPECT_EQ(channels + rate + bits, 21u);
    double seconds = 5.0;
    EXPECT_EQ(reader.GetDurationSeconds(seconds), ReaderNoFile);
    EXPECT_EQ(seconds, 0.0);
    // Close also takes a failed reader to the closed state.
    reader.Close();
    EXPECT_TRUE(reader.IsClosed());
    // The stored path survives: a reopen with no name reads it again.
    EXPECT_EQ(reader.Open(), ReaderOk);
    EXPECT_EQ(reader.Fault(), QbxFault::None);
}

TEST(QbxFileReaderOpen, PathLongerThanTheStoreIsRefusedWithoutOpening)
{
    MemoryFileReader reader;
    // 259 characters fill the path store up to its last byte, which the terminating NUL takes.
    const std::string longest(CQbxFileReader::kMaxPathLength, 'p');
    reader.Add(longest, SimpleFile(kCodingAdpcm32, NoiseBytes(4, 10)));
    ASSERT_EQ(reader.Open(longest.c_str()), ReaderOk);
    EXPECT_EQ(reader.Path(), longest);
    reader.Close();

    const std::string tooLong = longest + "p";
    // The file does exist under the longer name, so the refusal can only come from the length. The
    // unchanged count of opens shows that the check runs before OpenSource is called.
    reader.Add(tooLong, SimpleFile(kCodingAdpcm32, NoiseBytes(4, 10)));
    const int opensBefore = reader.opens;
    EXPECT_EQ(reader.Open(tooLong.c_str()), ReaderNoFile);
    EXPECT_EQ(reader.Fault(), QbxFault::PathTooLong);
    EXPECT_EQ(reader.opens, opensBefore);
    EXPECT_TRUE(reader.IsFailed());
    EXPECT_EQ(reader.Path(), longest);
}

TEST(QbxFileReaderOpen, OpenWhileOpenReplacesTheFile)
{
    MemoryFileReader reader;
    reader.Add("a", SimpleFile(kCodingAdpcm32, NoiseBytes(10, 11)));
    // Differs from the first file in both coding and size, so anything kept from the first would
    // show.
    reader.Add("b", SimpleFile(kCodingAdpcm24, NoiseBytes(30, 12)));
    ASSERT_EQ(reader.Open("a"), ReaderOk);
    ASSERT_EQ(reader.Open("b"), ReaderOk);
    EXPECT_EQ(reader.Format().coding, kCodingAdpcm24);
    EXPECT_EQ(reader.DataSize(), 30u);
}

// ---- Duration --------------------------------------------------------------

TEST(QbxFileReaderDuration, CountsWholeCodeWordsPerSampleFrame)
{
    struct Case {
        uint16_t coding;
        uint32_t dataSize;
        uint32_t rate;
        uint16_t channels;
        double seconds;
    };
    // Whole code words are divided by the channels and then by the rate: 1000 bytes of 4-bit words
    // are 2000 words, 0.25 s in mono at 8000 Hz and 0.125 s in stereo. Seven bytes of 5-bit words
    // are 56 bits, which is 11 words with one bit ignored.
    const Case cases[] = {
        {kCodingAdpcm32, 1000, 8000, 1, 0.25},
        {kCodingAdpcm24, 3000, 8000, 1, 1.0},
        {kCodingAdpcm40, 5000, 8000, 1, 1.0},
        {kCodingAdpcm24, 1001, 8000, 1, 2669.0 / 8000},  // 8008 / 3, whole words only
        {kCodingAdpcm40, 7, 8000, 1, 11.0 / 8000},
        {7, 1000, 8000, 1, 0.0},                 // no decoder: nothing to play
        {kCodingAdpcm32, 1000, 0, 1, 0.0},       // no rate: no length
        {kCodingAdpcm32, 1000, 8000, 2, 0.125},  // one code word per channel
        {kCodingAdpcm32, 1000, 8000, 0, 0.25},   // no channel count: as mono
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "coding " << c.coding << " D " << c.dataSize << " rate " << c.rate
                                        << " channels " << c.channels);
        qbxformat::FormatFields f = MonoFormat(c.coding, c.rate);
        f.channels = c.channels;
        MemoryFileReader reader;
        // Zero bytes will do as voice data, because the duration depends on the size and the
        // format record, not on the contents.
        reader.Add("a", QbxBuilder().Format(f).Data(std::vector<uint8_t>(c.dataSize)).Bytes());
        ASSERT_EQ(reader.Open("a"), ReaderOk);
        double seconds = -1;
        EXPECT_EQ(reader.GetDurationSeconds(seconds), ReaderOk);
        EXPECT_DOUBLE_EQ(seconds, c.seconds);
    }
}

TEST(QbxFileReaderDuration, CountsSamplesOfHugeFilesIn64Bits)
{
    // From 512 MiB of voice data on, 8 x D no longer fits 32 bits. The file
    // only claims its size: the voice data is never read.
    struct Case {
        uint16_t coding;
        uint32_t dataSize;
        double seconds;
    };
    // 512 MiB is 2^29 bytes, so its bit count is 2^32, the first that overflows 32 bits. In the
    // second case 24000000008 bits divided by 3 leave two bits over, giving 8000000002 words.
    const Case cases[] = {
        {kCodingAdpcm32, 512u << 20, 1073741824.0 / 8000},   // 2 x D code words
        {kCodingAdpcm24, 3000000001u, 8000000002.0 / 8000},  // 8 x D / 3, whole words only
        {kCodingAdpcm40, 0xFFFFFF00u, 6871947264.0 / 8000},  // 8 x D / 5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "coding " << c.coding << " D " << c.dataSize);
        MemoryFileReader reader;
        auto file = reader.Add("a", SimpleFile(c.coding, {}));
        // The largest case reports 44 + 0xFFFFFF00 bytes, 212 short of the 4 GiB at which Open
        // refuses a file.
        file->reportedSize = uint64_t {kDataOffset} + c.dataSize;
        ASSERT_EQ(reader.Open("a"), ReaderOk);
        ASSERT_EQ(reader.DataSize(), c.dataSize);
        double seconds = -1;
        EXPECT_EQ(reader.GetDurationSeconds(seconds), ReaderOk);
        EXPECT_DOUBLE_EQ(seconds, c.seconds);
    }
}

// ---- Decoding --------------------------------------------------------------

TEST(QbxFileReaderDecode, UnpacksCodeWordsLeastSignificantBitFirst)
{
    struct Case {
        uint16_t coding;
        std::vector<uint8_t> data;
        std::vector<uint32_t> codes;
    };
    // In the 3-bit case 0xFA gives 2 and 7 from its low six bits; its top two bits and the lowest
    // bit of 0x05 make the next 7. Then come 2 and 0, and the last bit is dropped as less than a
    // word. The 5-bit case likewise drops its last four bits.
    const Case cases[] = {
        {kCodingAdpcm32, {0x2A}, {0xA, 0x2}},
        {kCodingAdpcm24, {0xFA, 0x05}, {2, 7, 7, 2, 0}},  // the third straddles the bytes
        {kCodingAdpcm40, {0xE3, 0x5A, 0x01}, {3, 23, 22, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "coding " << c.coding);
        // One state runs through all the codes of a case, as ADPCM decodes a code in the light of
        // those before it. Resetting it first matches what SeekPercent does in the reader.
        AdpcmCoderState state;
        AdpcmCoder::ResetState(state);
        std::vector<int16_t> expected;
        const AdpcmSampleDecoder decode = AdpcmCoder::DecoderOf(CodeWordBits(c.coding));
        for (uint32_t code : c.codes)
            expected.push_back(static_cast<int16_t>(
                static_cast<uint16_t>(decode(static_cast<int32_t>(code), PcmCoding::Linear, state))));
        MemoryFileReader reader;
        reader.Add("a", SimpleFile(c.coding, c.data));
        ASSERT_EQ(reader.Open("a"), ReaderOk);
        ASSERT_EQ(reader.SeekPercent(0), ReaderOk);
        // 64 bytes hold 32 samples, more than any case has, so the first call already meets the
        // end of the data.
        EXPECT_EQ(DecodeRest(reader, 64), expected);
    }
}

TEST(QbxFileReaderDecode, MatchesTheReferenceWhateverTheBlockSizes)
{
    // Capacities that split code-word groups and the internal rounds, so bits
    // and decoder state must carry across calls.
    const uint32_t capacities[] = {2, 6, 22, 2048, 2050, 20000};
    for (uint16_t coding : {kCodingAdpcm32, kCodingAdpcm24, kCodingAdpcm40}) {
        // 12347 bytes are 98776 bits, which leave one bit over for both 3-bit and 5-bit words. The
        // incomplete last word must yield no sample, whatever the capacity.
        const auto data = NoiseBytes(12347, coding + 20);
        const auto expected = ReferenceDecode(data, CodeBits(coding));
        for (uint32_t capacity : capacities) {
            SCOPED_TRACE(testing::Message() << "coding " << coding << " capacity " << capacity);
            MemoryFileReader reader;
            reader.Add("a", SimpleFile(coding, data));
            ASSERT_EQ(reader.Open("a"), ReaderOk);
            ASSERT_EQ(reader.SeekPercent(0), ReaderOk);
            EXPECT_EQ(DecodeRest(reader, capacity), expected);
        }
    }
}

TEST(QbxFileReaderDecode, CodeWordRunsCrossTheEdgesOfTheFileBuffer)
{
    // A leading chunk of 0 to 4 body bytes moves the voice data against the
    // reader's 8 KiB buffer, so runs of eight code words end the buffer at
    // every byte within them; an odd capacity splits runs between calls too.
    for (uint16_t coding : {kCodingAdpcm32, kCodingAdpcm24, kCodingAdpcm40}) {
        // More than twice the 8192-byte buffer, so decoding crosses at least two refills.
        const auto data = NoiseBytes(20011, coding + 60);
        const auto expected = ReferenceDecode(data, CodeBits(coding));
        // Five shifts cover each byte position within the longest run: eight code words take 3, 4
        // or 5 bytes.
        for (size_t shift = 0; shift < 5; ++shift) {
            SCOPED_TRACE(testing::Message() << "coding " << coding << " shift " << shift);
            MemoryFileReader reader;
            reader.Add("a", QbxBuilder()
                                .Chunk("PAD ", std::vector<uint8_t>(shift, 0x5A))
                                .Format(MonoFormat(coding))
                                .Data(data)
                                .Bytes());
            ASSERT_EQ(reader.Open("a"), ReaderOk);
            ASSERT_EQ(reader.SeekPercent(0), ReaderOk);
            // 2054 bytes are 1027 samples, or 128 runs of eight and three more, so calls end
            // inside a run.
            EXPECT_EQ(DecodeRest(reader, 2 * 1027), expected);
        }
    }
}

TEST(QbxFileReaderDecode, RoundsTheCapacityDownToWholeBlocks)
{
    struct Case {
        uint16_t blockAlignment;
        uint32_t capacity;
        uint32_t produced;
    };
    // Capacity is first cut to whole blocks and then to whole samples: with alignment 3, 9 bytes
    // are three blocks, yet the ninth byte cannot hold a sample and stays unused. A capacity below
    // one block gives 0 bytes.
    const Case cases[] = {
        {2, 8001, 8000}, {4, 4003, 4000}, {3, 9, 8},  // 9 bytes of blocks hold four samples
        {5, 11, 10},     {2, 1, 0},       {7, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "alignment " << c.blockAlignment << " capacity " << c.capacity);
        MemoryFileReader reader;
        reader.Add("a", SimpleFile(kCodingAdpcm32, NoiseBytes(3000, 30), c.blockAlignment));
        ASSERT_EQ(reader.Open("a"), ReaderOk);
        ASSERT_EQ(reader.SeekPercent(0), ReaderOk);
        // The fill value and the 16 spare bytes reveal a write beyond the bytes reported, both
        // inside the capacity and past it.
        std::vector<uint8_t> buffer(c.capacity + 16, 0xCD);
        uint32_t produced = 0;
        // ReaderOk is expected even where nothing fits: a buffer that is too small does not mean
        // that the data has ended.
        EXPECT_EQ(reader.DecodeBlock(buffer.data(), c.capacity, produced), ReaderOk);
        EXPECT_EQ(produced, c.produced);
        for (size_t i = produced; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], 0xCD) << "byte " << i;
    }
}

TEST(QbxFileReaderDecode, ExactlyTheDataFillsABlockWithoutEndingIt)
{
    // 8000 bytes of 4-bit samples take 2000 data bytes; the end shows on the next call.
    const auto data = NoiseBytes(2000, 31);
    MemoryFileReader reader;
    reader.Add("a", SimpleFile(kCodingAdpcm32, data));
    ASSERT_EQ(reader.Open("a"), ReaderOk);
    ASSERT_EQ(reader.SeekPercent(0), ReaderOk);
    std::vector<uint8_t> buffer(8001);
    uint32_t produced = 0;
    // The odd last byte is rounded away, leaving room for 4000 samples, exactly what 2000 bytes
    // hold. The reader reports the end when a code word is missing, not when the last one is
    // taken.
    EXPECT_EQ(reader.DecodeBlock(buffer.data(), 8001, produced), ReaderOk);
    EXPECT_EQ(produced, 8000u);
    EXPECT_EQ(SamplesOf(buffer.data(), produced), ReferenceDecode(data, 4));
    EXPECT_EQ(reader.DecodeBlock(buffer.data(), 8001, produced), ReaderEndOfData);
    EXPECT_EQ(produced, 0u);
}

TEST(QbxFileReaderDecode, EndOfDataHoldsUntilTheNextOpen)
{
    const auto data = NoiseBytes(101, 32);  // 202 samples
    MemoryFileReader reader;
    reader.Add("a", SimpleFile(kCodingAdpcm32, data));
    ASSERT_EQ(reader.Open("a"), ReaderOk);
    ASSERT_EQ(reader.SeekPercent(0), ReaderOk);
    std::vector<uint8_t> buffer(1000);
    uint32_t produced = 0;
    // 150 samples use 75 of the 101 data bytes. The remaining 26 bytes give 52 samples, the 104
    // bytes that the next call delivers.
    EXPECT_EQ(reader.DecodeBlock(buffer.data(), 300, produced), ReaderOk);
    EXPECT_EQ(produced, 300u);
    // The rest comes with the end.
    EXPECT_EQ(reader.DecodeBlock(buffer.data(), 300, produced), ReaderEndOfData);
    EXPECT_EQ(produced, 104u);
    EXPECT_TRUE(reader.EndOfData());
    EXPECT_EQ(reader.DecodeBlock(buffer.data(), 300, produced), ReaderEndOfData);
    EXPECT_EQ(produced, 0u);
    // Back into the data: samples again, still reported as the end.
    ASSERT_EQ(reader.SeekPercent(0), ReaderOk);
    // After such a seek the result alone cannot tell whether there are samples; the caller has to
    // go by produced. Only the next Open clears the mark.
    EXPECT_EQ(reader.DecodeBlock(buffer.data(), 300, produced), ReaderEndOfData);
    EXPECT_EQ(produced, 300u);
    // A reopen of the stored path clears it.
    reader.Close();
    ASSERT_EQ(reader.Open(), ReaderOk);
    ASSERT_EQ(reader.SeekPercent(0), ReaderOk);
    EXPECT_EQ(reader.DecodeBlock(buffer.data(), 300, produced), ReaderOk);
    const auto expected = ReferenceDecode(data, 4);
    EXPECT_EQ(SamplesOf(buffer.data(), produced), std::vector<int16_t>(expected.begin(), expected.begin() + 150));
}

TEST(QbxFileReaderDecode, ReadFailureEndsTheData)
{
    const auto data = NoiseBytes(30000, 33);
    MemoryFileReader reader;
    auto file = reader.Add("a", SimpleFile(kCodingAdpcm32, data));
    ASSERT_EQ(reader.Open("a"), ReaderOk);
    ASSERT_EQ(reader.SeekPercent(0), ReaderOk);
    // Set after Open and the seek, so that the failure strikes during decoding. The mark, at file
    // offset 10044, lies beyond what one 8192-byte buffer filled from the data start can hold.
    file->failReadsFrom = kDataOffset + 10000;
    // A call takes 1024 data bytes here, so the failure falls inside the tenth call. DecodeRest
    // stops on ReaderEndOfData, which is how DecodeBlock reports a failed read too.
    const auto samples = DecodeRest(reader, 4096);
    EXPECT_TRUE(reader.EndOfData());
    // Every byte read before the failure is delivered, and nothing beyond.
    const std::vector<uint8_t> readable(data.begin(), data.begin() + 10000);
    EXPECT_EQ(samples, ReferenceDecode(readable, 4));
}

TEST(QbxFileReaderDecode, NothingToDecode)
{
    struct Case {
        const char* what;
        uint16_t coding;
        uint16_t blockAlignment;
        QbxReaderResult expected;
    };
    // With an unknown coding the blocks are sound but there are no code words to take, so the call
    // succeeds empty. With alignment 0 there is no block to fill, and the call reports the end
    // instead.
    const Case cases[] = {
        {"unknown coding", 3, 2, ReaderOk},
        {"block alignment 0", kCodingAdpcm32, 0, ReaderEndOfData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryFileReader reader;
        reader.Add("a", SimpleFile(c.coding, NoiseBytes(100, 34), c.blockAlignment));
        ASSERT_EQ(reader.Open("a"), ReaderOk);
        ASSERT_EQ(reader.SeekPercent(0), ReaderOk);
        uint8_t buffer[64];
        uint32_t produced = 99;
        EXPECT_EQ(reader.DecodeBlock(buffer, sizeof buffer, produced), c.expected);
        EXPECT_EQ(produced, 0u);
    }
}

TEST(QbxFileReaderDecode, ClosedReaderDecodesNothingWhateverItsOldFormat)
{
    MemoryFileReader reader;
    // Block alignment 0 is the awkward old format. A reader that was not opened yet has a zeroed
    // record and so the same alignment, and rounding a capacity to blocks must not divide by it in
    // either state.
    reader.Add("a", SimpleFile(kCodingAdpcm32, NoiseBytes(100, 35), 0));
    uint8_t buffer[64];
    uint32_t produced = 99;
    EXPECT_EQ(reader.DecodeBlock(buffer, sizeof buffer, produced), ReaderEndOfData);  // never opened
    EXPECT_EQ(produced, 0u);
    ASSERT_EQ(reader.Open("a"), ReaderOk);
    reader.Close();
    produced = 99;
    EXPECT_EQ(reader.DecodeBlock(buffer, sizeof buffer, produced), ReaderEndOfData);
    EXPECT_EQ(produced, 0u);
}

TEST(QbxFileReaderDecode, FetchesThroughABuffer)
{
    const auto data = NoiseBytes(size_t {64} * 1024, 36);
    MemoryFileReader reader;
    auto file = reader.Add("a", SimpleFile(kCodingAdpcm32, data));
    ASSERT_EQ(reader.Open("a"), ReaderOk);
    ASSERT_EQ(reader.SeekPercent(0), ReaderOk);
    // Open and the seek may read as well, so the count starts here.
    const int readsBefore = file->reads;
    EXPECT_EQ(DecodeRest(reader, 16000).size(), 2 * data.size());
    // 64 KiB take eight fills of the 8 KiB buffer. The limit leaves room for a few extra reads, at
    // the end for instance, but fails at once if the reader goes to the file for single bytes or
    // small runs.
    EXPECT_LE(file->reads - readsBefore, 20);
}

// ---- Positioning -----------------------------------------------------------

struct SeekCase {
    uint16_t coding;
    uint32_t dataSize;
    int32_t percent;
    uint32_t offset;  // data offset decoding resumes from
};

TEST(QbxFileReaderSeek, PositionsOnWholeCodeWordGroups)
{
    // The offset is D x 0.01 x p + 0.5 cut to an integer, then cut to a group: 1000 bytes at 50
    // percent give 500, and 498 = 166 x 3. Starting at 500 would land inside a code word, as 4000
    // bits are not a multiple of 3, and the words after it would be misread.
    const SeekCase cases[] = {
        {kCodingAdpcm32, 1001, 50, 501},  // 500.5 + 0.5
        {kCodingAdpcm32, 1001, 0, 0},    {kCodingAdpcm32, 1001, 100, 1001},
        {kCodingAdpcm32, 200, 33, 66},   {kCodingAdpcm24, 1000, 50, 498},  // 500 down to a 3-byte group
        {kCodingAdpcm24, 1001, 50, 501}, {kCodingAdpcm40, 1001, 50, 500},  // 501 down to a 5-byte group
        {kCodingAdpcm40, 1000, 37, 370},
    };
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "coding " << c.coding << " D " << c.dataSize << " p " << c.percent);
        const auto data = NoiseBytes(c.dataSize, 40 + c.percent);
        MemoryFileReader reader;
        reader.Add("a", SimpleFile(c.coding, data));
        ASSERT_EQ(reader.Open("a"), ReaderOk);
        // Some decoding first, leaving bits and decoder state behind.
        ASSERT_EQ(reader.SeekPercent(0), ReaderOk);
        // Room for seven samples, which take 21, 28 or 35 bits. None of these ends on a byte
        // boundary, so unused bits are waiting when the seek comes.
        uint8_t buffer[14];
        uint32_t produced = 0;
        reader.DecodeBlock(buffer, sizeof buffer, produced);

        ASSERT_EQ(reader.SeekPercent(c.percent), ReaderOk);
        const std::vector<uint8_t> tail(data.begin() + c.offset, data.end());
        // The reference starts with a fresh decoder at the expected offset, so a match needs the
        // right position, an empty bit buffer and a reset decoder together. At 100 percent the
        // tail is empty and no sample may come.
        EXPECT_EQ(DecodeRest(reader, 1000), ReferenceDecode(tail, CodeBits(c.coding)));
    }
}

TEST(QbxFileReaderSeek, OffsetIsDTimesAHundredthTimesPercentWhateverTheX87Precision)
{
    // D x 0.01 x p + 0.5 in doubles lands just below the half on these
    // (14.4999... and 61.4999...); carried at 64-bit precision it would pass
    // it and round up.
    const SeekCase cases[] = {
        {kCodingAdpcm32, 29, 50, 14},
        {kCodingAdpcm32, 205, 30, 61},
    };
    // Exact arithmetic would give 14.5 + 0.5 = 15 for 29 bytes at 50 percent, and 62 for 205 bytes
    // at 30 percent. The expected 14 and 61 depend on rounding to double at each step, so both
    // precision settings must lead to them.
    for (X87Precision precision : {X87Precision::Extended64, X87Precision::Double53}) {
        for (const SeekCase& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << X87PrecisionName(precision) << " D " << c.dataSize << " p " << c.percent);
            const auto data = NoiseBytes(c.dataSize, 60 + c.percent);
            MemoryFileReader reader;
            reader.Add("a", SimpleFile(c.coding, data));
            ASSERT_EQ(reader.Open("a"), ReaderOk);
            {
                // Covers the seek alone: the precision is in force while the offset is computed,
                // and the decoding and the reference below run outside the scope.
                ScopedX87Precision scope(precision);
                ASSERT_EQ(ScopedX87Precision::Current(), precision);
                ASSERT_EQ(reader.SeekPercent(c.percent), ReaderOk);
            }
            const std::vector<uint8_t> tail(data.begin() + c.offset, data.end());
            EXPECT_EQ(DecodeRest(reader, 1000), ReferenceDecode(tail, CodeBits(c.coding)));
        }
    }
}

TEST(QbxFileReaderSeek, RefusesPercentsOutsideTheRangeAndChangesNothing)
{
    const auto data = NoiseBytes(600, 50);
    const auto expected = ReferenceDecode(data, 3);
    // The two extremes join the near misses because a percent that reached the offset calculation
    // unchecked would give an offset far outside the data.
    for (int32_t percent : {-1, 101, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(percent);
        MemoryFileReader reader;
        reader.Add("a", SimpleFile(kCodingAdpcm24, data));
        ASSERT_EQ(reader.Open("a"), ReaderOk);
        ASSERT_EQ(reader.SeekPercent(0), ReaderOk);
        // Eleven samples of 3 bits use 33 bits, so 7 bits of the fifth byte are still to be
        // decoded. A refused seek has to keep them and the decoder state, or the joined samples
        // below would differ from one unbroken decode.
        std::vector<uint8_t> buffer(22);
        uint32_t produced = 0;
        ASSERT_EQ(reader.DecodeBlock(buffer.data(), 22, produced), ReaderOk);
        EXPECT_EQ(reader.SeekPercent(percent), ReaderBadPercent);
        auto samples = SamplesOf(buffer.data(), produced);
        const auto rest = DecodeRest(reader, 1000);
        samples.insert(samples.end(), rest.begin(), rest.end());
        EXPECT_EQ(samples, expected);
    }
}

TEST(QbxFileReaderSeek, SamePercentGivesTheSameSamples)
{
    const auto data = NoiseBytes(5000, 51);
    MemoryFileReader reader;
    reader.Add("a", SimpleFile(kCodingAdpcm40, data));
    ASSERT_EQ(reader.Open("a"), ReaderOk);
    std::vector<uint8_t> buffer(1002);
    uint32_t produced = 0;
    ASSERT_EQ(reader.SeekPercent(40), ReaderOk);
    ASSERT_EQ(reader.DecodeBlock(buffer.data(), 1002, produced), ReaderOk);
    const auto first = SamplesOf(buffer.data(), produced);
    ASSERT_EQ(reader.SeekPercent(90), ReaderOk);
    // 63 samples of 5 bits end inside a byte at another place in the data, so the return to 40
    // percent starts from foreign bits and a foreign decoder state.
    ASSERT_EQ(reader.DecodeBlock(buffer.data(), 126, produced), ReaderOk);
    ASSERT_EQ(reader.SeekPercent(40), ReaderOk);
    ASSERT_EQ(reader.DecodeBlock(buffer.data(), 1002, produced), ReaderOk);
    EXPECT_EQ(SamplesOf(buffer.data(), produced), first);
}

TEST(QbxFileReaderSeek, WithoutAFileIsAcceptedAndDoesNothing)
{
    MemoryFileReader reader;
    EXPECT_EQ(reader.SeekPercent(50), ReaderOk);
    // The range is checked even when no file is open, so a bad percent is reported in any state.
    EXPECT_EQ(reader.SeekPercent(101), ReaderBadPercent);
    EXPECT_EQ(reader.Open("missing"), ReaderNoFile);
    EXPECT_EQ(reader.SeekPercent(50), ReaderOk);
    // The accepted seek leaves the failed state as it was.
    EXPECT_TRUE(reader.IsFailed());
}

TEST(QbxFileReaderSeek, FailedRepositioningEndsTheData)
{
    MemoryFileReader reader;
    auto file = reader.Add("a", SimpleFile(kCodingAdpcm32, NoiseBytes(40000, 52)));
    ASSERT_EQ(reader.Open("a"), ReaderOk);
    file->failSeek = true;
    // 80 percent is data offset 32000, far beyond the first 8192-byte buffer, so the source itself
    // has to move. The seek still returns ReaderOk; the failure shows in the DecodeBlock that
    // follows, as the end of the data.
    ASSERT_EQ(reader.SeekPercent(80), ReaderOk);
    std::vector<uint8_t> buffer(100);
    uint32_t produced = 99;
    EXPECT_EQ(reader.DecodeBlock(buffer.data(), 100, produced), ReaderEndOfData);
    EXPECT_EQ(produced, 0u);
}

TEST(QbxFileReaderSeek, DecodingWithoutASeekStartsAfterTheFormatRecord)
{
    // The format chunk claims a longer body than the record: without a seek
    // the reader stands right after the record, inside that body.
    const auto data = NoiseBytes(40, 53);
    MemoryFileReader reader;
    // Four more body bytes put the voice data at 48 while the record ends at 44. Decoding without
    // a seek therefore begins with eight samples made from those four bytes, which is why users
    // should call SeekPercent(0) after Open.
    const auto bytes = QbxBuilder().Format(MonoFormat(kCodingAdpcm32), 4).Data(data).Bytes();
    reader.Add("a", bytes);
    ASSERT_EQ(reader.Open("a"), ReaderOk);
    const std::vector<uint8_t> afterRecord(bytes.begin() + kFileHeaderSize + kFormatRecordSize, bytes.end());
    EXPECT_EQ(DecodeRest(reader, 1000), ReferenceDecode(afterRecord, 4));
}

}  // namespace
