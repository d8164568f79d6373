// The byte-stream handler and its media source under the platform's Media
// Foundation: found by the source resolver from a URL and from a byte
// stream, read through a source reader bit for bit as `qbx decode` decodes,
// seeked sample-exactly, driven through its event protocol, shut down, and
// refusing every file the reader and the format judgement refuse.
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "filter/tests/qbx_test_files.h"
#include "framework/tests/test_support.h"
#include "mediafoundation/mf_declarations.h"
#include "mediafoundation/tests/mf_test_support.h"
#include "reader/tests/refused_files.h"

using namespace qbxmftest;
using qbxtest::BuildQbxFile;
using qbxtest::EncodeVoiceData;
using qbxtest::VoiceSignal;
using qbxtest::Widen;
using qbxtest::WriteFileBytes;

namespace {

// Media Foundation counts time in units of 100 ns, so a second is 10^7 of them.
constexpr LONGLONG kSecond = 10000000;

std::string SamplePath()
{
    std::string path = std::string(QBX_SOURCE_DIR) + "/samples/speech.qbx";
    for (char& c : path)
        c = c == '/' ? '\\' : c;
    return path;
}

// A recording and what a player must get from it.
struct Recording {
    // A file's path serves as its trace label too, so a failing check names its recording.
    std::string path;
    uint32_t channels = 1;
    uint32_t rate = 8000;
    uint64_t frames = 0;
    // Always at least frames x channels. Seek targets are counted in code words, so a stereo file
    // whose last frame lacks its second channel has one more here than its frames account for.
    uint64_t codeWords = 0;  // frames x channels, and a partial frame's
};

// The block alignment follows from the channels as 16-bit PCM would have it: 2 for mono, 4 for
// stereo.
qbxformat::FormatFields Format(uint16_t coding, uint32_t rate, uint16_t channels = 1)
{
    qbxformat::FormatFields f;
    f.coding = coding;
    f.sampleRate = rate;
    f.channels = channels;
    f.blockAlignment = static_cast<uint16_t>(2 * channels);
    return f;
}

// Whole frames of the PCM, as a player is given it.
std::vector<uint8_t> WholeFrames(std::vector<uint8_t> pcm, uint32_t channels)
{
    // Drops the bytes past the last full frame: with two channels a frame is 4 bytes, so 10 bytes
    // become 8. Mono PCM of whole 16-bit samples is left as it is.
    pcm.resize(pcm.size() - pcm.size() % (2 * channels));
    return pcm;
}

// Frame times as the source stamps them: frame x 10^7 / rate, rounded up.
LONGLONG FrameTime(uint64_t frame, uint32_t rate) { return static_cast<LONGLONG>((frame * kSecond + rate - 1) / rate); }

class MfSourceTest : public ::testing::Test {
protected:
    // The path ends in a separator: file names are appended to it directly, and DecodeToolPcm cuts
    // its last character off.
    void SetUp() override { dir_ = qbxtest::MakeTestDirectory("mf"); }
    void TearDown() override { qbxtest::RemoveTestDirectory(dir_); }

    // The sample, one file of each coding and rate, and a stereo file whose
    // last frame is cut short.
    std::vector<Recording> Recordings()
    {
        // The order matters: the seek test picks entries 0, 2 and 4 by index. The names before the
        // extension must differ too, since the decode tool's output for each file is looked up as
        // that name with .wav in one directory.
        std::vector<Recording> all;
        // 41956 frames at 8000 samples/s last 5.2445 s, which is 52445000 units.
        all.push_back({SamplePath(), 1, 8000, 41956, 41956});
        const struct {
            const char* name;
            uint16_t coding;
            uint32_t rate;
            uint16_t channels;
            size_t samples;
        } made[] = {
            {"c24.qbx", qbxformat::kCodingAdpcm24, 8000, 1, 18400},
            {"c32.qbx", qbxformat::kCodingAdpcm32, 11025, 1, 18743},
            {"c40.qbx", qbxformat::kCodingAdpcm40, 8000, 1, 16400},
            {"stereo.qbx", qbxformat::kCodingAdpcm40, 11025, 2, 44105},
        };
        for (const auto& m : made) {
            const std::string path = dir_ + m.name;
            const auto data = EncodeVoiceData(m.coding, VoiceSignal(m.samples, m.rate));
            // EXPECT and not ASSERT, because an ASSERT returns without a value and this method has
            // one to return.
            EXPECT_TRUE(WriteFileBytes(path, BuildQbxFile(Format(m.coding, m.rate, m.channels), data)));
            // Counted from the bytes written and not from the signal, as a reader of the file
            // would count. 6900 bytes of 3-bit code words hold 18400; bits that do not fill a code
            // word fall away in the division. The division by channels below likewise drops a
            // partial frame.
            const uint64_t codeWords = uint64_t {8} * data.size() / qbxformat::CodeWordBits(m.coding);
            all.push_back({path, m.channels, m.rate, codeWords / m.channels, codeWords});
        }
        return all;
    }

    std::string dir_;
};

// The stream's type, the duration and the samples' times of a reader on r.
void ExpectStreamOf(IMFSourceReader* reader, const Recording& r, const ReadResult& read)
{
    ComPtr<IMFMediaType> type;
    ASSERT_HR(S_OK, reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_AUDIO_STREAM, type.Put()));
    GUID subtype = GUID_NULL;
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    EXPECT_TRUE(IsEqualGUID(MFAudioFormat_PCM, subtype));
    EXPECT_EQ(r.channels, MFGetAttributeUINT32(type.Get(), MF_MT_AUDIO_NUM_CHANNELS, 0));
    EXPECT_EQ(r.rate, MFGetAttributeUINT32(type.Get(), MF_MT_AUDIO_SAMPLES_PER_SECOND, 0));
    EXPECT_EQ(16u, MFGetAttributeUINT32(type.Get(), MF_MT_AUDIO_BITS_PER_SAMPLE, 0));
    // For stereo at 11025 samples/s this asks for 4 bytes a frame and 44100 bytes a second.
    EXPECT_EQ(2 * r.channels, MFGetAttributeUINT32(type.Get(), MF_MT_AUDIO_BLOCK_ALIGNMENT, 0));
    EXPECT_EQ(2 * r.channels * r.rate, MFGetAttributeUINT32(type.Get(), MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 0));

    PROPVARIANT value;
    // The variant must be initialised before its first use and cleared before it is used again;
    // clearing also frees the string that the second attribute brings.
    PropVariantInit(&value);
    ASSERT_HR(S_OK, reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION, &value));
    EXPECT_EQ(VT_UI8, value.vt);
    const LONGLONG duration = FrameTime(r.frames, r.rate);
    EXPECT_EQ(static_cast<ULONGLONG>(duration), value.uhVal.QuadPart);
    PropVariantClear(&value);
    ASSERT_HR(S_OK, reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, qbxmf::kPdMimeType, &value));
    // Stops here on another type, because pwszVal is a valid pointer only in a VT_LPWSTR variant.
    ASSERT_EQ(VT_LPWSTR, value.vt);
    EXPECT_STREQ(L"audio/x-qbx", value.pwszVal);
    PropVariantClear(&value);

    // Gapless, from 0 to the duration, in samples of 100 ms at most.
    ASSERT_FALSE(read.times.empty());
    // Each sample must begin exactly where the one before it ended. With the first at 0 and the
    // last ending at the duration, no unit can be missing or counted twice.
    EXPECT_EQ(0, read.times.front());
    for (size_t i = 0; i + 1 < read.times.size(); ++i)
        ASSERT_EQ(read.times[i] + read.durations[i], read.times[i + 1]) << "sample " << i;
    EXPECT_EQ(duration, read.times.back() + read.durations.back());
    // A duration is the difference of two rounded-up times, so it can be up to a unit longer than
    // its frames. 1102 frames at 11025 samples/s last 999546.49 units and come out as 999546 or
    // 999547.
    for (LONGLONG d : read.durations)
        ASSERT_LE(d, kSecond / 10 + 1);
}

TEST_F(MfSourceTest, SourceReaderFromAUrlReadsWhatTheDecodeToolDecodes)
{
    const std::vector<Recording> recordings = Recordings();
    std::vector<std::string> paths;
    for (const Recording& r : recordings)
        paths.push_back(r.path);
    // One run of the tool decodes all files. If it fails the list comes back empty, which the size
    // check below catches before anything is indexed.
    const std::vector<std::vector<uint8_t>> decoded = DecodeToolPcm(paths, dir_);
    ASSERT_EQ(recordings.size(), decoded.size());
    for (size_t i = 0; i < recordings.size(); ++i) {
        const Recording& r = recordings[i];
        SCOPED_TRACE(r.path);
        // An output that is missing or has another header comes back as an empty vector, so it is
        // told apart from a real mismatch here.
        ASSERT_FALSE(decoded[i].empty());
        ComPtr<IMFSourceReader> reader;
        ASSERT_HR(S_OK, MFCreateSourceReaderFromURL(Widen(r.path).c_str(), nullptr, reader.Put()));
        const ReadResult read = ReadAll(reader.Get());
        EXPECT_HR(S_OK, read.error);
        EXPECT_TRUE(read.ended);
        // For the sample: 41956 frames of 2 bytes, 83912 bytes.
        EXPECT_EQ(r.frames * 2 * r.channels, read.pcm.size());
        // The tool's PCM is cut to whole frames first, as the source delivers no partial frame.
        EXPECT_TRUE(WholeFrames(decoded[i], r.channels) == read.pcm);
        ExpectStreamOf(reader.Get(), r, read);
    }
}

TEST_F(MfSourceTest, SourceReaderFromAByteStreamByNameOrByContentType)
{
    // If the tool fails its result is empty and at() throws, which ends the test as a failure
    // instead of reading past the vector.
    const std::vector<uint8_t> expected = DecodeToolPcm({SamplePath()}, dir_).at(0);
    ASSERT_FALSE(expected.empty());
    const Recording sample {SamplePath(), 1, 8000, 41956, 41956};

    // MFCreateFile names the stream after its file: the resolver goes by .qbx.
    ComPtr<IMFByteStream> stream;
    ASSERT_HR(S_OK, MFCreateFile(MF_ACCESSMODE_READ, MF_OPENMODE_FAIL_IF_NOT_EXIST, MF_FILEFLAGS_NONE,
                                 Widen(SamplePath()).c_str(), stream.Put()));
    ComPtr<IMFSourceReader> reader;
    ASSERT_HR(S_OK, MFCreateSourceReaderFromByteStream(stream.Get(), nullptr, reader.Put()));
    ReadResult read = ReadAll(reader.Get());
    EXPECT_HR(S_OK, read.error);
    EXPECT_TRUE(read.ended);
    EXPECT_TRUE(expected == read.pcm);
    ExpectStreamOf(reader.Get(), sample, read);
    // Both are let go before the pointers are filled again for the second half.
    reader.Reset();
    stream.Reset();

    // A stream under another name, with only its content type to go by.
    const std::string other = dir_ + "recording.bin";
    ASSERT_TRUE(CopyFileA(SamplePath().c_str(), other.c_str(), FALSE));
    ASSERT_HR(S_OK, MFCreateFile(MF_ACCESSMODE_READ, MF_OPENMODE_FAIL_IF_NOT_EXIST, MF_FILEFLAGS_NONE,
                                 Widen(other).c_str(), stream.Put()));
    ComPtr<IMFAttributes> attributes;
    ASSERT_HR(S_OK, stream.As(&attributes));
    // MFCreateFile records the file's name in this attribute. With it gone, and .bin being no help
    // anyway, a successful open can only come from the content type set below. Both changes must
    // be made before the stream reaches the resolver.
    attributes->DeleteItem(MF_BYTESTREAM_ORIGIN_NAME);
    ASSERT_HR(S_OK, attributes->SetString(MF_BYTESTREAM_CONTENT_TYPE, L"audio/x-qbx"));
    ASSERT_HR(S_OK, MFCreateSourceReaderFromByteStream(stream.Get(), nullptr, reader.Put()));
    read = ReadAll(reader.Get());
    EXPECT_HR(S_OK, read.error);
    EXPECT_TRUE(expected == read.pcm);
}

// The first code word the reader decodes after positioning at percent,
// found from what it decodes from there to the end.
uint64_t PercentStart(const std::string& path, int percent, uint64_t codeWords, uint32_t channels)
{
    // ReferencePcm gives 16-bit samples, one for each code word, so what is missing from the total
    // lies before the start. With 41956 code words in all and 20000 bytes decoded, 10000 were left
    // and decoding began at code word 31956.
    return codeWords - qbxtest::ReferencePcm(path, percent, 4096 * channels).size() / 2;
}

TEST_F(MfSourceTest, SetCurrentPositionLandsOnTheSampleThePositionNames)
{
    const std::vector<Recording> recordings = Recordings();
    // The sample, the mono file at 11025 samples/s whose frame times need rounding, and the stereo
    // file with the partial last frame.
    for (const Recording& r : {recordings[0], recordings[2], recordings[4]}) {
        SCOPED_TRACE(r.path);
        const uint64_t codeWords = r.codeWords;
        const LONGLONG duration = FrameTime(r.frames, r.rate);
        const LONGLONG frame1234 = FrameTime(1234, r.rate);
        const LONGLONG positions[] = {
            0,
            1,                        // inside the first frame: the next one
            frame1234,                // a frame's own time: that frame
            frame1234 + 1,            // just after it: the next
            kSecond * 12345 / 10000,  // 1.2345 s
            duration / 2,
            duration * 37 / 100 + 3,
            duration - 1,  // the last frame
        };
        // One reader serves all positions in turn, so each seek also starts from wherever the last
        // read left the source, backwards as well as forwards.
        ComPtr<IMFSourceReader> reader;
        ASSERT_HR(S_OK, MFCreateSourceReaderFromURL(Widen(r.path).c_str(), nullptr, reader.Put()));
        for (LONGLONG position : positions) {
            SCOPED_TRACE(testing::Message() << "position " << position);
            PROPVARIANT at;
            PropVariantInit(&at);
            at.vt = VT_I8;
            at.hVal.QuadPart = position;
            // GUID_NULL as the time format means 100 ns units, which have to be passed as VT_I8.
            ASSERT_HR(S_OK, reader->SetCurrentPosition(GUID_NULL, at));
            // Two samples are enough: the first shows where the seek landed, the second that
            // playback goes on without a gap.
            const ReadResult read = ReadAll(reader.Get(), 2);
            ASSERT_HR(S_OK, read.error);
            ASSERT_FALSE(read.times.empty());
            // The frame playing at the position, with the time it has when
            // played from the start.
            const uint64_t frame = static_cast<uint64_t>(position) * r.rate / kSecond;
            // Together these two confirm that the position lies in [start of the frame, start of
            // the next).
            ASSERT_LE(FrameTime(frame, r.rate), position);
            ASSERT_GT(FrameTime(frame + 1, r.rate), position);
            EXPECT_EQ(FrameTime(frame, r.rate), read.times[0]);
            // Just one of the samples read may be marked as a discontinuity, and it must be the
            // first after the seek.
            ASSERT_EQ(1u, read.discontinuities.size());
            EXPECT_EQ(0u, read.discontinuities[0]);
            // Its PCM: what the reader decodes from the last whole percent at
            // or before it, from that frame on.
            const uint64_t target = frame * r.channels;
            int percent = 100;
            // Walks down to the highest percent that does not start beyond the target; 0 ends the
            // search. An ADPCM decoder adapts to what it has already decoded, so PCM decoded from
            // a different starting point need not match bit for bit. Each step decodes the file
            // anew.
            while (percent > 0 && PercentStart(r.path, percent, codeWords, r.channels) > target)
                --percent;
            const uint64_t skip = target - PercentStart(r.path, percent, codeWords, r.channels);
            std::vector<uint8_t> expected = qbxtest::ReferencePcm(r.path, percent, 4096 * r.channels);
            ASSERT_GE(expected.size(), skip * 2);
            // Each skipped code word is one 16-bit sample, hence twice the count in bytes. The
            // check above keeps the iterator inside the vector.
            expected.erase(expected.begin(), expected.begin() + static_cast<ptrdiff_t>(skip * 2));
            expected = WholeFrames(expected, r.channels);
            // The reference runs to the end of the file but only two samples were read, so it is
            // cut to their length. If the source delivered more than the reference holds, the
            // reference stays shorter and the comparison fails.
            expected.resize(std::min(expected.size(), read.pcm.size()));
            EXPECT_TRUE(expected == read.pcm);
            // A position near the end can leave only one sample to read.
            if (read.times.size() == 2) {
                EXPECT_EQ(read.times[0] + read.durations[0], read.times[1]);
            }
        }
        // At the end and past it: the position is taken, and the next read
        // reports the end.
        for (LONGLONG position : {duration, duration + kSecond}) {
            PROPVARIANT at;
            PropVariantInit(&at);
            at.vt = VT_I8;
            at.hVal.QuadPart = position;
            ASSERT_HR(S_OK, reader->SetCurrentPosition(GUID_NULL, at));
            const ReadResult read = ReadAll(reader.Get(), 1);
            EXPECT_HR(S_OK, read.error);
            EXPECT_TRUE(read.ended);
            EXPECT_TRUE(read.pcm.empty());
        }
    }
}

TEST_F(MfSourceTest, AnHourOfSamplesDoesNotDrift)
{
    // 11025 samples/s: a frame is 907.03 units, so times summed from
    // rounded durations would be off by milliseconds at the end.
    const uint32_t rate = 11025;
    // An hour is 39690000 frames; at 3 bits each they fill 14883750 bytes with no bits over.
    std::vector<uint8_t> data(static_cast<size_t>(rate) * 3600 * 3 / 8);
    // A fixed start value gives the same bytes on every run. Their values do not matter here,
    // since only lengths and times are checked.
    uint32_t noise = 7;
    for (uint8_t& b : data) {
        noise = noise * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(noise >> 24);
    }
    const std::string path = dir_ + "hour.qbx";
    ASSERT_TRUE(WriteFileBytes(path, BuildQbxFile(Format(qbxformat::kCodingAdpcm24, rate), data)));
    const uint64_t frames = uint64_t {8} * data.size() / 3;
    ComPtr<IMFSourceReader> reader;
    ASSERT_HR(S_OK, MFCreateSourceReaderFromURL(Widen(path).c_str(), nullptr, reader.Put()));
    DWORD index = 0, flags = 0;
    LONGLONG time = 0, expected = 0, duration = 0;
    uint64_t delivered = 0;
    size_t samples = 0;
    // Read one sample at a time and not through ReadAll, which would gather the whole 79380000
    // bytes of PCM.
    for (;;) {
        ComPtr<IMFSample> sample;
        ASSERT_HR(S_OK,
                  reader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, &index, &flags, &time, sample.Put()));
        if (flags & MF_SOURCE_READERF_ENDOFSTREAM)
            break;
        // ReadSample can succeed without handing out a sample, and the lines below use it.
        ASSERT_TRUE(sample);
        // The time is checked in two ways: against the end of the sample before, for gaps, and
        // against the count of frames delivered so far, for drift. Either alone would let the
        // other kind of error pass.
        ASSERT_EQ(expected, time) << "sample " << samples;
        ASSERT_EQ(FrameTime(delivered, rate), time);
        sample->GetSampleDuration(&duration);
        DWORD length = 0;
        sample->GetTotalLength(&length);
        // The file is mono, so two bytes are one frame.
        delivered += length / 2;
        expected = time + duration;
        ++samples;
    }
    EXPECT_EQ(frames, delivered);
    // The end falls on exactly 3600 s, 36000000000 units.
    EXPECT_EQ(FrameTime(frames, rate), expected);
    // Samples of 1102 frames, 99.95 ms.
    EXPECT_EQ((frames + 1101) / 1102, samples);
}

TEST_F(MfSourceTest, QbxmfreadWritesTheWavOfTheDecodeToolAndNothingForABrokenFile)
{
    const std::string wav = dir_ + "speech-mf.wav";
    // The paths are quoted because they may contain spaces.
    const std::string tool = "\"" + qbxtest::PathBesideTestExe("qbxmfread.exe") + "\" ";
    ASSERT_EQ(0, qbxtest::RunBesideTest(tool + "\"" + SamplePath() + "\" -o \"" + wav + "\""));
    const std::vector<uint8_t> expected = DecodeToolPcm({SamplePath()}, dir_).at(0);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(expected == WavPcm(wav));

    const std::string broken = dir_ + "broken.qbx";
    std::vector<uint8_t> bytes = BuildQbxFile(Format(0, 8000), std::vector<uint8_t>(100));
    // Only the first byte is changed; the rest stays as BuildQbxFile made it.
    bytes[0] = 'X';
    ASSERT_TRUE(WriteFileBytes(broken, bytes));
    EXPECT_EQ(1, qbxtest::RunBesideTest(tool + "\"" + broken + "\" -o \"" + dir_ + "broken.wav\""));
    // The call fails with this value when there is no such file, so not even an empty output may
    // be left behind.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((dir_ + "broken.wav").c_str()));
}

// ---------------------------------------------------------------------------
// The handler, driven directly.

TEST_F(MfSourceTest, RefusesWhatTheReaderRefusesAndKeepsNothing)
{
    // Without the resolver in between, the result codes checked below are the handler's own.
    ComPtr<IMFByteStreamHandler> handler = CreateHandler();
    ASSERT_TRUE(handler);
    for (const qbxtables::RefusedCase& c : qbxtables::RefusedCases()) {
        SCOPED_TRACE(c.what);
        ComPtr<MemoryByteStream> stream;
        stream = decltype(stream)::Adopt(new MemoryByteStream(c.bytes));
        // Each case can make reads fail from an offset on, make the length query fail, or report a
        // length that differs from the bytes held.
        stream->failReadsFrom = c.failReadsFrom;
        stream->failLength = c.failSize;
        stream->reportedLength = c.reportedSize;
        const Created created = CreateSource(handler.Get(), stream.Get());
        // Starting succeeds even for a bad file; the verdict arrives with the end of the
        // asynchronous call.
        EXPECT_HR(S_OK, created.begin);
        // An error of the stream itself must come through unchanged. The other faults in the table
        // all become an invalid file.
        const HRESULT expected =
            c.fault == QbxFault::ReadFailed ? MemoryByteStream::kReadError : MF_E_INVALID_FILE_FORMAT;
        EXPECT_HR(expected, created.end);
        EXPECT_FALSE(created.source);
        // CreateSource has dropped its own objects by now, so a reference still counted would mean
        // that a refused file is being held open.
        EXPECT_EQ(0, stream->OtherReferences());
    }
    // These files are well formed and differ in their format fields, so a refusal here concerns
    // the format and has a code of its own.
    for (const qbxtables::PlayableCase& c : qbxtables::PlayableFormatCases()) {
        SCOPED_TRACE(c.what);
        ComPtr<MemoryByteStream> stream;
        stream = decltype(stream)::Adopt(new MemoryByteStream(BuildQbxFile(c.format, std::vector<uint8_t>(64, 0x5a))));
        const Created created = CreateSource(handler.Get(), stream.Get());
        if (c.fault == QbxFault::None) {
            EXPECT_HR(S_OK, created.end);
            ASSERT_TRUE(created.source);
            // A media source has to be shut down before its last release; one left running could
            // keep the module in use and fail the check at the end.
            EXPECT_HR(S_OK, created.source->Shutdown());
        } else {
            EXPECT_HR(MF_E_INVALID_FORMAT, created.end);
            EXPECT_FALSE(created.source);
        }
    }
    // A stream it cannot seek in, and a request to write.
    ComPtr<MemoryByteStream> stream;
    stream = decltype(stream)::Adopt(new MemoryByteStream(BuildQbxFile(Format(0, 8000), std::vector<uint8_t>(64))));
    // Readable but without the seekable flag. This is reported at the end of the call, whereas the
    // write request below is refused at its beginning.
    stream->capabilities = MFBYTESTREAM_IS_READABLE;
    EXPECT_HR(MF_E_BYTESTREAM_NOT_SEEKABLE, CreateSource(handler.Get(), stream.Get()).end);
    EXPECT_HR(E_INVALIDARG,
              CreateSource(handler.Get(), stream.Get(), MF_RESOLUTION_MEDIASOURCE | MF_RESOLUTION_WRITE).begin);
    EXPECT_EQ(0, stream->OtherReferences());
    // Every object of the module has gone with the handler.
    handler.Reset();
    // Waited for and not asked just once, since last references may be released on another thread
    // shortly after the call is over.
    EXPECT_TRUE(WaitFor([] { return ModuleCanUnloadNow() == S_OK; }));
}

TEST_F(MfSourceTest, ThroughTheResolverAMissingFileAndABrokenOneSayWhy)
{
    ComPtr<IMFSourceReader> reader;
    // The Win32 error must reach the caller as it is, and not as a complaint about the format.
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
              MFCreateSourceReaderFromURL(Widen(dir_ + "missing.qbx").c_str(), nullptr, reader.Put()));
    EXPECT_FALSE(reader);
    const std::string broken = dir_ + "broken.qbx";
    std::vector<uint8_t> bytes = BuildQbxFile(Format(0, 8000), std::vector<uint8_t>(100));
    // The second byte this time, with the first left intact.
    bytes[1] = 'C';
    ASSERT_TRUE(WriteFileBytes(broken, bytes));
    EXPECT_HR(MF_E_INVALID_FILE_FORMAT, MFCreateSourceReaderFromURL(Widen(broken).c_str(), nullptr, reader.Put()));
    EXPECT_FALSE(reader);
    // Nothing keeps it open.
    EXPECT_TRUE(DeleteFileA(broken.c_str()));
}

}  // namespace

// GoogleTest takes ownership of the environment and deletes it, so it must come from new. Its
// SetUp runs inside RUN_ALL_TESTS, once before the first test, and its TearDown after the last.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new MfEnvironment);
    return RUN_ALL_TESTS();
}
