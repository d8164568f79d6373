// The filter object on its own: loading, the type it offers and accepts, its
// interfaces and its positioning arithmetic.
#include "filter/tests/qbx_graph_harness.h"

#include <mmreg.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter/tests/qbx_graph_harness.h"
#include "filter/tests/qbx_test_files.h"
#include "framework/tests/fake_peers.h"
#include "framework/tests/test_support.h"
#include "reader/tests/x87_precision.h"

using namespace qbxtest;

namespace {

// Drives the source filter purely through its COM interfaces, the way a graph would, and checks
// what comes back. The fixture makes a fresh filter for each test, asks it for its file, seeking
// and pin interfaces, and writes small QBX files into a scratch directory. A typical test builds a
// file, loads it by path, then reads the result from the pin's offered type, the reported file
// name or the positions. A wrapping allocator that halves buffer sizes covers the negotiation with
// a downstream pin. Times are in units of 100 ns, so one second is 10,000,000.
constexpr REFERENCE_TIME kSecond = 10000000;

class FilterObjectTest : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body but not TearDown, so the pointers start as null and
    // TearDown tests each one before releasing it.
    void SetUp() override
    {
        dir_ = MakeTestDirectory("object");
        ASSERT_HR(S_OK, CoCreateInstance(kClsidQbxSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         reinterpret_cast<void**>(&filter_)));
        ASSERT_HR(S_OK, filter_->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&file_)));
        ASSERT_HR(S_OK, filter_->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking_)));
        // Detach passes the reference found by the search to pin_, which makes TearDown
        // responsible for releasing it.
        pin_ = FindPin(filter_, PINDIR_OUTPUT).Detach();
        ASSERT_NE(nullptr, pin_);
    }
    void TearDown() override
    {
        if (pin_)
            pin_->Release();
        if (seeking_)
            seeking_->Release();
        if (file_)
            file_->Release();
        if (filter_)
            filter_->Release();
        // The directory goes last: the reader closes its file when the filter is destroyed, and
        // Windows may refuse to delete a file that is still open.
        RemoveTestDirectory(dir_);
    }

    // A null mt is the ordinary case and makes the filter record its own default type. Load's
    // result is returned unjudged so that tests can expect failures too.
    HRESULT LoadPath(const std::string& path, const AM_MEDIA_TYPE* mt = nullptr)
    {
        return file_->Load(Widen(path).c_str(), mt);
    }
    // A null name from the filter becomes an empty string, so "no file yet" and a path compare the
    // same way. The name is allocated with CoTaskMemAlloc and belongs to the caller, hence the
    // CoTaskMemFree. When mt is passed, any format block in it is the caller's to free.
    std::string CurFile(AM_MEDIA_TYPE* mt = nullptr)
    {
        LPOLESTR name = nullptr;
        EXPECT_HR(S_OK, file_->GetCurFile(&name, mt));
        std::string text;
        if (name) {
            char buffer[600] = {};
            WideCharToMultiByte(CP_ACP, 0, name, -1, buffer, sizeof buffer, nullptr, nullptr);
            text = buffer;
            CoTaskMemFree(name);
        }
        return text;
    }
    // The pin's one offered format.
    WAVEFORMATEX OfferedFormat()
    {
        // Stays all zero when no type is delivered, so a missing offer shows up as failed field
        // comparisons in the caller and not as stray values.
        WAVEFORMATEX wfx = {};
        IEnumMediaTypes* types = nullptr;
        EXPECT_HR(S_OK, pin_->EnumMediaTypes(&types));
        AM_MEDIA_TYPE* mt = nullptr;
        EXPECT_HR(S_OK, types->Next(1, &mt, nullptr));
        types->Release();
        if (mt) {
            EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Audio, mt->majortype));
            EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_PCM, mt->subtype));
            EXPECT_TRUE(IsEqualGUID(FORMAT_WaveFormatEx, mt->formattype));
            // 18 is the size of a WAVEFORMATEX without extra bytes. The size is tested again
            // before the copy because EXPECT does not stop the function, and a shorter block must
            // not be read past its end.
            EXPECT_EQ(18u, mt->cbFormat);
            if (mt->cbFormat >= sizeof wfx)
                wfx = *reinterpret_cast<WAVEFORMATEX*>(mt->pbFormat);
            // The enumerator hands over both the record and its format block, and they are
            // separate allocations: the block has to be freed first, while the record still holds
            // its address.
            CoTaskMemFree(mt->pbFormat);
            CoTaskMemFree(mt);
        }
        return wfx;
    }
    // Writes a QBX file with the given format record and dataBytes bytes of voice data, and
    // returns its path. The byte value is arbitrary; the tests draw on the amount, since duration
    // follows from it.
    std::string File(const char* name, uint16_t channels, uint32_t rate, uint16_t bits, size_t dataBytes,
                     uint16_t coding = 0)
    {
        qbxformat::FormatFields format;
        format.coding = coding;
        format.channels = channels;
        format.sampleRate = rate;
        format.bitsPerSample = bits;
        // Whole bytes for one sample of all channels: 2 channels of 16 bits give 4. The division
        // truncates, so 1 channel of 4 bits gives 0, which the test of refused formats uses.
        format.blockAlignment = static_cast<uint16_t>(channels * bits / 8);
        const std::string path = dir_ + name;
        EXPECT_TRUE(WriteFileBytes(path, BuildQbxFile(format, std::vector<uint8_t>(dataBytes, 0x37))));
        return path;
    }

    // Declared first so that it is destroyed last. COM has to outlive every interface pointer, and
    // TearDown has released those before the members go.
    ScopedCoInit com_;
    std::string dir_;
    IBaseFilter* filter_ = nullptr;
    IFileSourceFilter* file_ = nullptr;
    IMediaSeeking* seeking_ = nullptr;
    IPin* pin_ = nullptr;
};

TEST_F(FilterObjectTest, NewFilterOffersTheDefaultFormatAndNoFile)
{
    // Nothing is loaded yet, so this is the format a new filter starts with: 8000 samples/s x 2
    // bytes x 1 channel gives the 16000 bytes/s expected below.
    const WAVEFORMATEX wfx = OfferedFormat();
    EXPECT_EQ(WAVE_FORMAT_PCM, wfx.wFormatTag);
    EXPECT_EQ(1, wfx.nChannels);
    EXPECT_EQ(8000u, wfx.nSamplesPerSec);
    EXPECT_EQ(16, wfx.wBitsPerSample);
    EXPECT_EQ(2, wfx.nBlockAlign);
    EXPECT_EQ(16000u, wfx.nAvgBytesPerSec);
    EXPECT_EQ(0, wfx.cbSize);
    EXPECT_EQ("", CurFile());
    EXPECT_HR(E_POINTER, file_->GetCurFile(nullptr, nullptr));

    PIN_INFO info = {};
    EXPECT_HR(S_OK, pin_->QueryPinInfo(&info));
    EXPECT_STREQ(L"QBX Filter Stream", info.achName);
    // QueryPinInfo returns a counted reference to the filter. Kept, it would hold the filter alive
    // beyond TearDown.
    if (info.pFilter)
        info.pFilter->Release();
}

TEST_F(FilterObjectTest, LoadTakesTheFileFormatAndDuration)
{
    // Stereo at an unusual rate, so no field can match the default format by accident: 11025
    // samples/s x 4 bytes gives 44100 bytes/s.
    const std::string path = File("stereo.qbx", 2, 11025, 16, 16000);
    ASSERT_HR(S_OK, LoadPath(path));
    const WAVEFORMATEX wfx = OfferedFormat();
    EXPECT_EQ(2, wfx.nChannels);
    EXPECT_EQ(11025u, wfx.nSamplesPerSec);
    EXPECT_EQ(4, wfx.nBlockAlign);
    EXPECT_EQ(44100u, wfx.nAvgBytesPerSec);

    // 16000 bytes of 4-bit codes are 32000 samples: 4 s at 8000 samples/s.
    ASSERT_HR(S_OK, LoadPath(File("four.qbx", 1, 8000, 16, 16000)));
    LONGLONG duration = 0, stop = 0;
    EXPECT_HR(S_OK, seeking_->GetDuration(&duration));
    // Load sets the stop position to the duration, so a new file plays to its end unless a client
    // says otherwise.
    EXPECT_HR(S_OK, seeking_->GetStopPosition(&stop));
    EXPECT_EQ(4 * kSecond, duration);
    EXPECT_EQ(duration, stop);
}

TEST_F(FilterObjectTest, DurationIsTheSameWhateverTheCallersX87Precision)
{
    // The duration is seconds x 10^7, truncated. 0.3 s and 3.3 s are a hair
    // below in doubles (2999999.99999999988...): rounded to a double the
    // product is whole, carried at 64-bit precision it truncates one less.
    struct Case {
        const char* name;
        size_t dataBytes;  // 4-bit codes at 8000 samples/s: 32 kbit/s
        LONGLONG duration;
    } cases[] = {{"a.qbx", 1200, 3000000}, {"b.qbx", 13200, 33000000}};
    // 1200 bytes are 2400 codes, or 0.3 s; 13200 bytes are 26400 codes, or 3.3 s. Both must come
    // out whole under either precision.
    for (X87Precision precision : {X87Precision::Extended64, X87Precision::Double53}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << X87PrecisionName(precision) << " " << c.dataBytes << " bytes");
            // The precision's name is part of the file name, so the second pass does not write
            // over a file the filter may still hold open.
            const std::string path =
                File((X87PrecisionName(precision) + std::string(c.name)).c_str(), 1, 8000, 16, c.dataBytes);
            {
                // Covers the Load alone, because the duration is computed and stored there;
                // GetDuration afterwards runs under the restored precision.
                ScopedX87Precision scope(precision);
                // Proves that the switch took effect. Otherwise a pass could run at the wrong
                // precision and succeed without testing anything.
                ASSERT_EQ(precision, ScopedX87Precision::Current());
                ASSERT_HR(S_OK, LoadPath(path));
            }
            LONGLONG duration = 0;
            EXPECT_HR(S_OK, seeking_->GetDuration(&duration));
            EXPECT_EQ(c.duration, duration);
        }
    }
}

TEST_F(FilterObjectTest, LoadedTypeIsReportedBack)
{
    const std::string path = File("typed.qbx", 1, 8000, 16, 800);
    ASSERT_HR(S_OK, LoadPath(path));
    AM_MEDIA_TYPE mt = {};
    // With no type passed to Load, the filter reports audio with a null subtype and no format
    // block, so there is nothing in mt to free.
    EXPECT_EQ(path, CurFile(&mt));
    EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Audio, mt.majortype));
    EXPECT_TRUE(IsEqualGUID(GUID_NULL, mt.subtype));
    EXPECT_EQ(0u, mt.cbFormat);
    EXPECT_EQ(nullptr, mt.pbFormat);

    // Neither GUID equals the default, so the values read back can only have come from this
    // record. The filter stores the caller's type as a label and does not compare it with the
    // file.
    AM_MEDIA_TYPE given = {};
    given.majortype = MEDIATYPE_Stream;
    given.subtype = MEDIASUBTYPE_PCM;
    ASSERT_HR(S_OK, LoadPath(path, &given));
    AM_MEDIA_TYPE back = {};
    CurFile(&back);
    EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Stream, back.majortype));
    EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_PCM, back.subtype));
}

TEST_F(FilterObjectTest, FailedLoadsReportAndKeepWhatTheyShould)
{
    const std::string good = File("good.qbx", 1, 8000, 16, 8000);
    ASSERT_HR(S_OK, LoadPath(good));

    EXPECT_HR(E_POINTER, file_->Load(nullptr, nullptr));
    // A file that cannot be opened leaves the name and the duration of the last good one in place:
    // 8000 bytes are 16000 codes, 2 s. Playback is refused all the same until a Load succeeds.
    EXPECT_HR(E_INVALIDARG, LoadPath(dir_ + "missing.qbx"));
    EXPECT_EQ(good, CurFile());
    LONGLONG duration = 0;
    EXPECT_HR(S_OK, seeking_->GetDuration(&duration));
    EXPECT_EQ(2 * kSecond, duration);

    std::vector<uint8_t> bytes = BuildQbxFile(qbxformat::FormatFields(), std::vector<uint8_t>(100));
    // Spoils the fourth byte of the "QBX " magic, the space, and leaves the rest of the file well
    // formed.
    bytes[3] = '_';
    const std::string badMagic = dir_ + "magic.qbx";
    ASSERT_TRUE(WriteFileBytes(badMagic, bytes));
    EXPECT_HR(E_FAIL, LoadPath(badMagic));
    // Unlike the missing file, this one did open before its content was refused, so its name
    // replaces the earlier one even though Load failed.
    EXPECT_EQ(badMagic, CurFile());

    const std::string truncated = dir_ + "short.qbx";
    ASSERT_TRUE(WriteFileBytes(truncated, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 6)));
    // Any failure code will do: a file cut inside its header need not report the same one as a bad
    // magic.
    EXPECT_TRUE(FAILED(LoadPath(truncated)));
}

TEST_F(FilterObjectTest, FormatsWithoutAByteRateAreRefused)
{
    // Each row brings the bytes per second to zero another way: no channels, no sample rate, or a
    // 4-bit sample whose block alignment truncates to 0.
    struct Case {
        const char* name;
        uint16_t channels;
        uint32_t rate;
        uint16_t bits;
    } cases[] = {{"no-channels.qbx", 0, 8000, 16}, {"no-rate.qbx", 1, 0, 16}, {"narrow.qbx", 1, 8000, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_HR(E_FAIL, LoadPath(File(c.name, c.channels, c.rate, c.bits, 1000)));
        // The reader was closed: the pin offers what it offered before.
        EXPECT_EQ(1, OfferedFormat().nChannels);
    }
}

TEST_F(FilterObjectTest, OverlongPathIsRefusedLikeAMissingFile)
{
    // The name goes to the file system as given, never cut to a shorter
    // name that might exist; one that cannot be opened is E_INVALIDARG.
    const std::string good = File("kept.qbx", 1, 8000, 16, 8000);
    ASSERT_HR(S_OK, LoadPath(good));
    // 300 characters exceed both the 255 allowed for one name and the classic 260 for a whole
    // path, while the directory itself exists. Only the length can make the open fail.
    const std::wstring longName = Widen(dir_) + std::wstring(300, L'x') + L".qbx";
    EXPECT_HR(E_INVALIDARG, file_->Load(longName.c_str(), nullptr));
    EXPECT_EQ(good, CurFile());
}

TEST_F(FilterObjectTest, LoadWhilePausedIsRefused)
{
    const std::string first = File("first.qbx", 1, 8000, 16, 8000);
    ASSERT_HR(S_OK, LoadPath(first));
    // Any success code is accepted, since Pause may answer S_FALSE. What counts is that the filter
    // has left the stopped state.
    ASSERT_TRUE(SUCCEEDED(filter_->Pause()));
    // The file is written before Load is called, so it exists despite the refusal and is loaded
    // further down once the filter has stopped. Its stereo format would show in the pin's offer if
    // the refused Load had changed anything.
    EXPECT_HR(VFW_E_NOT_STOPPED, LoadPath(File("second.qbx", 2, 22050, 16, 8000)));
    EXPECT_EQ(first, CurFile());
    EXPECT_EQ(1, OfferedFormat().nChannels);
    EXPECT_HR(S_OK, filter_->Stop());
    EXPECT_HR(S_OK, LoadPath(dir_ + "second.qbx"));
}

TEST_F(FilterObjectTest, AcceptsPcmOfTheFileFormatOnly)
{
    ASSERT_HR(S_OK, LoadPath(File("mono.qbx", 1, 8000, 16, 800)));
    struct Case {
        const char* name;
        GUID major;
        GUID formatType;
        WORD tag;
        WORD channels;
        DWORD rate;
        WORD bits;
        // The size claimed in the media type, independent of the real structure: 18 is a full
        // WAVEFORMATEX, 16 ends after the bits per sample, and 14 ends before them, so the sample
        // width cannot be checked and the type is refused.
        ULONG cbFormat;
        bool withBlock;
        HRESULT expected;
    } cases[] = {
        {"exact", MEDIATYPE_Audio, FORMAT_WaveFormatEx, WAVE_FORMAT_PCM, 1, 8000, 16, 18, true, S_OK},
        {"16-byte block", MEDIATYPE_Audio, FORMAT_WaveFormatEx, WAVE_FORMAT_PCM, 1, 8000, 16, 16, true, S_OK},
        {"stereo", MEDIATYPE_Audio, FORMAT_WaveFormatEx, WAVE_FORMAT_PCM, 2, 8000, 16, 18, true, S_FALSE},
        {"other rate", MEDIATYPE_Audio, FORMAT_WaveFormatEx, WAVE_FORMAT_PCM, 1, 16000, 16, 18, true, S_FALSE},
        {"8-bit", MEDIATYPE_Audio, FORMAT_WaveFormatEx, WAVE_FORMAT_PCM, 1, 8000, 8, 18, true, S_FALSE},
        {"float tag", MEDIATYPE_Audio, FORMAT_WaveFormatEx, WAVE_FORMAT_IEEE_FLOAT, 1, 8000, 16, 18, true, S_FALSE},
        {"video", MEDIATYPE_Video, FORMAT_WaveFormatEx, WAVE_FORMAT_PCM, 1, 8000, 16, 18, true, S_FALSE},
        {"no format type", MEDIATYPE_Audio, GUID_NULL, WAVE_FORMAT_PCM, 1, 8000, 16, 18, true, S_FALSE},
        {"short block", MEDIATYPE_Audio, FORMAT_WaveFormatEx, WAVE_FORMAT_PCM, 1, 8000, 16, 14, true, S_FALSE},
        {"no block", MEDIATYPE_Audio, FORMAT_WaveFormatEx, WAVE_FORMAT_PCM, 1, 8000, 16, 18, false, S_FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WAVEFORMATEX wfx = {};
        wfx.wFormatTag = c.tag;
        wfx.nChannels = c.channels;
        wfx.nSamplesPerSec = c.rate;
        wfx.wBitsPerSample = c.bits;
        // Block alignment, byte rate and subtype are not looked at.
        wfx.nBlockAlign = 7;
        AM_MEDIA_TYPE mt = {};
        mt.majortype = c.major;
        mt.subtype = MEDIASUBTYPE_WAVE;
        mt.formattype = c.formatType;
        mt.cbFormat = c.cbFormat;
        // The "no block" row still claims 18 bytes but has a null pointer. The filter must answer
        // S_FALSE without reading through it.
        mt.pbFormat = c.withBlock ? reinterpret_cast<BYTE*>(&wfx) : nullptr;
        EXPECT_HR(c.expected, pin_->QueryAccept(&mt));
    }
}

// An allocator that grants buffers of half the size asked for and is
// otherwise the platform's own.
class StingyAllocator final : public IMemAllocator {
public:
    // The result shows only through inner_, because a constructor cannot return it; a test asserts
    // Ready() before using the object.
    StingyAllocator()
    {
        CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                         reinterpret_cast<void**>(&inner_));
    }
    ~StingyAllocator()
    {
        if (inner_)
            inner_->Release();
    }
    bool Ready() const { return inner_ != nullptr; }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMemAllocator)) {
            *out = static_cast<IMemAllocator*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Lives in the test's scope.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    // Fixed counts mean no Release ever destroys the object. Whoever holds a pointer to it must
    // let go before it leaves scope.
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override
    {
        if (!request)
            return E_POINTER;
        // Halves a copy, leaving the caller's request as it was. The real grant comes back through
        // actual, so a request for 8000 bytes reports 4000 and the pin can see the shortfall.
        ALLOCATOR_PROPERTIES half = *request;
        half.cbBuffer /= 2;
        return inner_->SetProperties(&half, actual);
    }
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* props) override { return inner_->GetProperties(props); }
    STDMETHODIMP Commit() override { return inner_->Commit(); }
    STDMETHODIMP Decommit() override { return inner_->Decommit(); }
    STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) override
    {
        return inner_->GetBuffer(sample, start, end, flags);
    }
    STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override { return inner_->ReleaseBuffer(sample); }

private:
    IMemAllocator* inner_ = nullptr;
};

TEST_F(FilterObjectTest, AllocatorThatGrantsSmallerBuffersIsNotUsed)
{
    // The pin takes the downstream pin's allocator when it grants what is
    // asked for; one that grants less is given back and the pin's own,
    // with full half-second buffers, carries the samples instead.
    ASSERT_HR(S_OK, LoadPath(File("sizes.qbx", 1, 8000, 16, 8000)));
    for (bool stingy : {false, true}) {
        SCOPED_TRACE(stingy ? "stingy" : "generous");
        StingyAllocator small;
        IMemAllocator* generous = nullptr;
        ASSERT_TRUE(small.Ready());
        ASSERT_HR(S_OK, CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                         reinterpret_cast<void**>(&generous)));
        IMemAllocator* offered = stingy ? static_cast<IMemAllocator*>(&small) : generous;
        fakepeer::CFakeInputPin peer(fakepeer::Lifetime::OwnedByTest);
        // The peer offers this allocator when the pin connects, and records in notified the one
        // the pin finally chose.
        peer.script.allocator = offered;
        ASSERT_HR(S_OK, pin_->Connect(&peer, nullptr));
        ASSERT_NE(nullptr, peer.notified);
        // Reads both ways: the generous allocator must be the one chosen, the stingy one must not
        // be.
        EXPECT_EQ(stingy, peer.notified != offered);
        ALLOCATOR_PROPERTIES props = {};
        EXPECT_HR(S_OK, peer.notified->GetProperties(&props));
        EXPECT_EQ(16, props.cBuffers);
        // Half a second of mono 16-bit PCM at 8000 samples/s: 4000 samples x 2 bytes. It holds in
        // both passes, since the pin falls back on an allocator that grants the full size.
        EXPECT_EQ(8000, props.cbBuffer);
        EXPECT_HR(S_OK, pin_->Disconnect());
        // Each end of a connection is disconnected separately. Both must be done here, before the
        // allocators go away and before the pin connects again in the next pass.
        peer.Disconnect();
        generous->Release();
    }
}

TEST_F(FilterObjectTest, EveryInterfaceFindsTheOthers)
{
    const IID iids[] = {IID_IUnknown,     IID_IBaseFilter,       IID_IMediaFilter, IID_IPersist,
                        IID_IAMovieSetup, IID_IFileSourceFilter, IID_IMediaSeeking};
    // COM requires that an interface reachable from one face of an object is reachable from all of
    // them, so every face is asked for every interface.
    IUnknown* faces[] = {filter_, file_, seeking_};
    for (IUnknown* face : faces) {
        for (const IID& iid : iids) {
            IUnknown* got = nullptr;
            EXPECT_HR(S_OK, face->QueryInterface(iid, reinterpret_cast<void**>(&got)));
            if (got)
                got->Release();
        }
        // Starts as a non-null value so that the null check proves the failed query cleared the
        // pointer. IPin belongs to the pin object and is not an interface of the filter.
        IUnknown* none = reinterpret_cast<IUnknown*>(1);
        EXPECT_HR(E_NOINTERFACE, face->QueryInterface(IID_IPin, reinterpret_cast<void**>(&none)));
        EXPECT_EQ(nullptr, none);
    }
    // The pin hands out the filter's positions.
    IMediaSeeking* fromPin = nullptr;
    ASSERT_HR(S_OK, pin_->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&fromPin)));
    // Equal addresses, not merely equal behaviour: the pin returns the filter's own IMediaSeeking,
    // so a renderer and an application move the same positions.
    EXPECT_EQ(seeking_, fromPin);
    fromPin->Release();
    IAMovieSetup* setup = nullptr;
    ASSERT_HR(S_OK, filter_->QueryInterface(IID_IAMovieSetup, reinterpret_cast<void**>(&setup)));
    EXPECT_HR(S_FALSE, setup->Register());
    EXPECT_HR(S_FALSE, setup->Unregister());
    setup->Release();
}

TEST_F(FilterObjectTest, SeekingCapabilitiesFormatsAndRate)
{
    DWORD caps = 0;
    EXPECT_HR(S_OK, seeking_->GetCapabilities(&caps));
    // The six low capability bits: seeking absolutely, forwards and backwards, and reading the
    // current position, the stop position and the duration. Playing backwards, 0x40, is absent.
    EXPECT_EQ(0x3Fu, caps);
    for (DWORD asked : {0x40u, 0x3Fu, 0x100u, 0x140u}) {
        DWORD value = asked;
        // Only the 0x40 bit turns the answer into S_FALSE, alone or within 0x140; 0x100 by itself
        // still gets S_OK. The mask comes back unchanged, not reduced to the supported bits.
        EXPECT_HR((asked & 0x40) ? S_FALSE : S_OK, seeking_->CheckCapabilities(&value));
        EXPECT_EQ(asked, value);
    }
    GUID format = GUID_NULL;
    EXPECT_HR(S_OK, seeking_->QueryPreferredFormat(&format));
    EXPECT_TRUE(IsEqualGUID(TIME_FORMAT_MEDIA_TIME, format));
    EXPECT_HR(S_OK, seeking_->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME));
    EXPECT_HR(S_FALSE, seeking_->IsFormatSupported(&TIME_FORMAT_FRAME));
    // The refusal is S_FALSE, a success code, so callers must compare with S_OK. The queries below
    // show that media time stays in force.
    EXPECT_HR(S_FALSE, seeking_->SetTimeFormat(&TIME_FORMAT_FRAME));
    EXPECT_HR(S_FALSE, seeking_->IsUsingTimeFormat(&TIME_FORMAT_FRAME));
    EXPECT_HR(S_OK, seeking_->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME));
    EXPECT_HR(S_OK, seeking_->GetTimeFormat(&format));
    EXPECT_TRUE(IsEqualGUID(TIME_FORMAT_MEDIA_TIME, format));
    double rate = 0;
    EXPECT_HR(S_OK, seeking_->GetRate(&rate));
    EXPECT_EQ(1.0, rate);
    // Refused even for 1.0, the rate already in use.
    EXPECT_HR(E_NOTIMPL, seeking_->SetRate(1.0));
    LONGLONG a = 0, b = 0;
    EXPECT_HR(E_NOTIMPL, seeking_->GetAvailable(&a, &b));
    EXPECT_HR(E_NOTIMPL, seeking_->GetPreroll(&a));
    EXPECT_HR(E_NOTIMPL, seeking_->ConvertTimeFormat(&a, nullptr, 0, nullptr));
    EXPECT_HR(E_POINTER, seeking_->GetDuration(nullptr));
    EXPECT_HR(E_POINTER, seeking_->GetPositions(&a, nullptr));
    // A null current pointer is refused even though flags of 0 ask for no movement.
    EXPECT_HR(E_POINTER, seeking_->SetPositions(nullptr, 0, &b, 0));
}

TEST_F(FilterObjectTest, SetPositionsArithmeticAndResults)
{
    // 400000 bytes of 4-bit codes at 8000 samples/s: 100 s.
    ASSERT_HR(S_OK, LoadPath(File("hundred.qbx", 1, 8000, 16, 400000)));
    const LONGLONG duration = 100 * kSecond;
    // Each row is one call made from a known start. Relative adds to the same position, so 2 s + 1
    // s gives 3 s and a stop of 100 s - 1 s gives 99 s. An incremental stop counts from the
    // current position: 30 s + 10 s gives 40 s. An incremental current is refused.
    struct Case {
        const char* name;
        LONGLONG startCurrent;
        LONGLONG current;
        DWORD currentFlags;
        LONGLONG stop;
        DWORD stopFlags;
        // S_FALSE means the reader could not go to the rounded percent. At 100 s long, -1 s gives
        // -1 + 0.5 = -0.5, which truncates to 0 and is accepted; -2 s gives -1.5, which truncates
        // to -1 and is refused, as is 120 for 120 s.
        HRESULT expected;
        // Positions are recorded even when the call does not return S_OK: 120 s is kept after
        // S_FALSE, and a stop before the current position is kept after E_INVALIDARG. Only the
        // incremental current is left out.
        LONGLONG expectCurrent;
        LONGLONG expectStop;
    } cases[] = {
        {"absolute", 0, 123000000, AM_SEEKING_AbsolutePositioning, 0, AM_SEEKING_NoPositioning, S_OK, 123000000,
         duration},
        {"relative", 20 * kSecond / 10, 10000000, AM_SEEKING_RelativePositioning, 0, AM_SEEKING_NoPositioning, S_OK,
         30000000, duration},
        {"past the end", 0, 1200000000, AM_SEEKING_AbsolutePositioning, 1500000000, AM_SEEKING_AbsolutePositioning,
         S_FALSE, 1200000000, 1500000000},
        {"stop before current", 0, 500000000, AM_SEEKING_AbsolutePositioning, 400000000, AM_SEEKING_AbsolutePositioning,
         E_INVALIDARG, 500000000, 400000000},
        {"incremental current", 0, 5, AM_SEEKING_IncrementalPositioning, 700000000, AM_SEEKING_AbsolutePositioning,
         E_INVALIDARG, 0, 700000000},
        {"incremental stop", 30 * kSecond, 0, AM_SEEKING_NoPositioning, 10 * kSecond, AM_SEEKING_IncrementalPositioning,
         S_OK, 30 * kSecond, 40 * kSecond},
        {"relative stop", 0, 0, AM_SEEKING_NoPositioning, -kSecond, AM_SEEKING_RelativePositioning, S_OK, 0,
         duration - kSecond},
        {"other flag bits", 0, 2 * kSecond, AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime, 0,
         AM_SEEKING_NoFlush, S_OK, 2 * kSecond, duration},
        {"rounds to 0 %", 0, -kSecond, AM_SEEKING_AbsolutePositioning, 0, AM_SEEKING_NoPositioning, S_OK, -kSecond,
         duration},
        {"before the start", 0, -2 * kSecond, AM_SEEKING_AbsolutePositioning, 0, AM_SEEKING_NoPositioning, S_FALSE,
         -2 * kSecond, duration},
        {"nothing", 7 * kSecond, 99, AM_SEEKING_NoPositioning, 99, AM_SEEKING_NoPositioning, S_OK, 7 * kSecond,
         duration},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LONGLONG current = c.startCurrent, stop = duration;
        // Puts both positions back to known values, since rows share one filter and the previous
        // one may have left a stop before the current position.
        ASSERT_HR(S_OK, seeking_->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                                               AM_SEEKING_AbsolutePositioning));
        current = c.current;
        stop = c.stop;
        EXPECT_HR(c.expected, seeking_->SetPositions(&current, c.currentFlags, &stop, c.stopFlags));
        EXPECT_EQ(c.current, current);  // nothing is written back
        LONGLONG gotCurrent = 0, gotStop = 0;
        EXPECT_HR(S_OK, seeking_->GetPositions(&gotCurrent, &gotStop));
        EXPECT_EQ(c.expectCurrent, gotCurrent);
        EXPECT_EQ(c.expectStop, gotStop);
    }
}

TEST_F(FilterObjectTest, SetPositionsWithoutADurationMovesNothing)
{
    // No file is loaded, so the duration is 0 and there is no percentage to move the reader to.
    // The call reports S_FALSE, yet both positions are stored and read back as given.
    LONGLONG current = kSecond, stop = 2 * kSecond;
    EXPECT_HR(S_FALSE,
              seeking_->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning));
    LONGLONG gotCurrent = 0, gotStop = 0;
    EXPECT_HR(S_OK, seeking_->GetPositions(&gotCurrent, &gotStop));
    EXPECT_EQ(kSecond, gotCurrent);
    EXPECT_EQ(2 * kSecond, gotStop);
}

}  // namespace
