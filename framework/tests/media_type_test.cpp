// The media type record and the functions over AM_MEDIA_TYPE. Task memory is
// watched through a malloc spy, which also makes chosen allocations fail.
#include "framework/media_type.h"
#include "framework/tests/test_support.h"

#include <uuids.h>

#include <cstring>
#include <set>

namespace {

// Counts live task-memory blocks and fails allocations on request.
class TaskMemorySpy : public IMallocSpy {
public:
    // Answers both ids with the same pointer and takes no reference. COM asks a spy for IMallocSpy
    // when it is registered, so refusing that id would make SetUp fail.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMallocSpy)) {
            *out = static_cast<IMallocSpy*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constants because the spy is a member of the fixture: its lifetime is that of
    // the test, and no Release may delete it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T size) override
    {
        // Each request that is made to fail uses up one of the ordered failures, so after
        // FailNextAllocations(1) the next allocation fails and the one after it succeeds again.
        if (failNext_ > 0) {
            --failNext_;
            return 0;  // a spy's zero fails the allocation
        }
        return size;
    }
    void* STDMETHODCALLTYPE PostAlloc(void* actual) override
    {
        // A null result is an allocation that failed, so there is no block to count as live.
        if (actual)
            live_.insert(actual);
        return actual;
    }
    void* STDMETHODCALLTYPE PreFree(void* request, BOOL) override
    {
        // Freeing null is legal and is not counted. Any other address must be in the live set. A
        // second free of the same block finds it already erased and counts as bad, as does the
        // address of something that never was task memory.
        if (request && live_.erase(request) == 0)
            ++badFrees_;
        return request;
    }
    void STDMETHODCALLTYPE PostFree(BOOL) override {}
    SIZE_T STDMETHODCALLTYPE PreRealloc(void* request, SIZE_T size, void** newRequest, BOOL) override
    {
        *newRequest = request;
        return size;
    }
    void* STDMETHODCALLTYPE PostRealloc(void* actual, BOOL) override { return actual; }
    void* STDMETHODCALLTYPE PreGetSize(void* request, BOOL) override { return request; }
    SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T actual, BOOL) override { return actual; }
    void* STDMETHODCALLTYPE PreDidAlloc(void* request, BOOL) override { return request; }
    int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int actual) override { return actual; }
    void STDMETHODCALLTYPE PreHeapMinimize() override {}
    void STDMETHODCALLTYPE PostHeapMinimize() override {}

    size_t LiveBlocks() const { return live_.size(); }
    int BadFrees() const { return badFrees_; }
    void FailNextAllocations(int n) { failNext_ = n; }

private:
    std::set<void*> live_;
    int badFrees_ = 0;
    int failNext_ = 0;
};

// An IUnknown that counts its references.
class CountedUnknown : public IUnknown {
public:
    // Refuses every interface, so a reference can be taken only through AddRef on the pointer
    // itself and the count stays easy to predict.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Reaching zero deletes nothing, because the tests keep the object on the stack. The count
    // starts at 1 for the test's own reference, so 1 at the end means that everybody else has
    // given theirs back.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    ULONG refs = 1;
};

const GUID kGuidA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
const GUID kGuidB = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};

class MediaTypeTest : public ::testing::Test {
protected:
    // COM accepts one spy at a time, so a spy left registered by an earlier test would make this
    // fail. An assertion is used because without the spy the block counts would mean nothing.
    void SetUp() override { ASSERT_HR(S_OK, CoRegisterMallocSpy(&spy_)); }
    void TearDown() override
    {
        // The records local to a test body are destroyed before this runs, so a block still live
        // here has no owner left. These are expectations rather than assertions, so that a failed
        // one does not skip the revocation below.
        EXPECT_EQ(0u, spy_.LiveBlocks()) << "task memory leaked";
        EXPECT_EQ(0, spy_.BadFrees()) << "task memory freed twice or not owned";
        // COM must drop its pointer to spy_ before the fixture is destroyed. It refuses to revoke
        // a spy while blocks allocated under it are outstanding, so a leak in one test can disturb
        // the next.
        CoRevokeMallocSpy();
    }

    // A full audio type with a format block holding the bytes of fill.
    static void MakeType(CMediaTypeRec& mt, ULONG formatSize, BYTE fill)
    {
        mt.majortype = MEDIATYPE_Audio;
        mt.subtype = MEDIASUBTYPE_PCM;
        mt.formattype = FORMAT_WaveFormatEx;
        // With a size of zero the three ids are set and the format block is left alone, which
        // gives a full type without a block.
        if (formatSize) {
            BYTE* block = mt.ReserveFormat(formatSize);
            ASSERT_NE(nullptr, block);
            std::memset(block, fill, formatSize);
        }
    }

    // The framework builds a new fixture for every test, so the live set and both counters start
    // empty each time.
    TaskMemorySpy spy_;
};

TEST_F(MediaTypeTest, NewRecordIsTheEmptyType)
{
    AM_MEDIA_TYPE expected = {};
    expected.bFixedSizeSamples = TRUE;
    expected.lSampleSize = 1;
    CMediaTypeRec record;
    // The comparison covers the bytes of the whole structure, including the padding a 64-bit build
    // puts before the pointers. The record must therefore clear itself entirely, not just assign
    // its members.
    EXPECT_EQ(0, std::memcmp(&expected, static_cast<AM_MEDIA_TYPE*>(&record), sizeof expected));

    AM_MEDIA_TYPE plain;
    // The fill pattern makes any byte that ResetMediaType leaves untouched show up as a
    // difference.
    std::memset(&plain, 0xCD, sizeof plain);
    ResetMediaType(&plain);
    EXPECT_EQ(0, std::memcmp(&expected, &plain, sizeof expected));
}

TEST_F(MediaTypeTest, CopyOwnsItsFormatBlockAndReference)
{
    CountedUnknown unknown;
    {
        CMediaTypeRec source;
        MakeType(source, 20, 0x5A);
        source.lSampleSize = 4;
        source.pUnk = &unknown;
        // The pointer was stored directly, so the reference it stands for is taken by hand; the
        // destructor of source releases it. The count is now 2, one for the test and one for
        // source.
        unknown.AddRef();

        CMediaTypeRec copy(source);
        EXPECT_EQ(3u, unknown.refs);
        ASSERT_EQ(20u, copy.cbFormat);
        // Different addresses with equal bytes show a deep copy. With a shared block both
        // destructors would free it, and the spy would report a bad free.
        EXPECT_NE(source.pbFormat, copy.pbFormat);
        EXPECT_EQ(0, std::memcmp(source.pbFormat, copy.pbFormat, 20));
        EXPECT_EQ(4u, copy.lSampleSize);
        EXPECT_EQ(2u, spy_.LiveBlocks());

        // Reassignment frees the old contents before copying.
        CMediaTypeRec other;
        MakeType(other, 8, 0x11);
        copy = other;
        // Back from 3 to 2: copy released the reference it had from source, and other has none to
        // pass on.
        EXPECT_EQ(2u, unknown.refs);
        EXPECT_EQ(8u, copy.cbFormat);
        // The three are the 20 bytes of source, the 8 of other and the new 8 of copy. A fourth
        // would be the old 20-byte block of copy.
        EXPECT_EQ(3u, spy_.LiveBlocks());

        // Assigning a record to itself keeps its block.
        BYTE* block = copy.pbFormat;
        // Assignment frees the target first, so without a test for the same address this would
        // destroy the very bytes it is about to copy.
        EXPECT_HR(S_OK, copy.AssignMediaType(&copy));
        EXPECT_EQ(block, copy.pbFormat);
        EXPECT_EQ(0x11, copy.pbFormat[7]);

        // From a plain structure.
        AM_MEDIA_TYPE plain = source;
        EXPECT_HR(S_OK, copy.AssignMediaType(&plain));
        EXPECT_TRUE(copy.SameMediaType(&source));
        EXPECT_EQ(3u, unknown.refs);
    }
    // All three records have left the scope, so the references of source and copy are both back.
    EXPECT_EQ(1u, unknown.refs);
}

TEST_F(MediaTypeTest, FailedCopyLeavesNoBlockAndTakesNoReference)
{
    CountedUnknown unknown;
    CMediaTypeRec source;
    MakeType(source, 16, 0x22);
    source.pUnk = &unknown;
    unknown.AddRef();

    CMediaTypeRec target;
    MakeType(target, 4, 0x33);
    // Ordered only after both records have their blocks, so that the failure hits the copy of the
    // 16 bytes inside AssignMediaType and not the preparation.
    spy_.FailNextAllocations(1);
    EXPECT_HR(E_OUTOFMEMORY, target.AssignMediaType(&source));
    // The old 4-byte block is gone too: a failed assignment leaves the target empty instead of
    // restoring what it held. The size and the pointer must be cleared together, since a size
    // without a block would be a broken type.
    EXPECT_EQ(0u, target.cbFormat);
    EXPECT_EQ(nullptr, target.pbFormat);
    EXPECT_EQ(nullptr, target.pUnk);
    // One reference for the test and one for source. A copy that took its reference before
    // allocating would have to give it back to end at 2.
    EXPECT_EQ(2u, unknown.refs);

    // A foreign type that claims a block it does not carry.
    AM_MEDIA_TYPE broken = source;
    broken.pbFormat = nullptr;
    // Left uninitialised on purpose. The copy must write the destination even when it fails, or a
    // caller that then frees it would work on garbage.
    AM_MEDIA_TYPE dst;
    EXPECT_HR(E_INVALIDARG, CopyMediaTypeRecord(&dst, &broken));
    EXPECT_EQ(0u, dst.cbFormat);
    EXPECT_EQ(nullptr, dst.pbFormat);
    EXPECT_EQ(nullptr, dst.pUnk);
    EXPECT_EQ(2u, unknown.refs);
    // Both claim 16 bytes, so the sizes alone would match. The comparison has to notice the null
    // block before it reads through it.
    EXPECT_FALSE(source.SameMediaType(&broken));
}

TEST_F(MediaTypeTest, FreeingTestsTheFormatSize)
{
    CountedUnknown unknown;
    AM_MEDIA_TYPE mt = {};
    BYTE marker = 0;
    mt.pbFormat = &marker;  // no size: not a block the type owns
    mt.pUnk = &unknown;
    unknown.AddRef();
    // If the pointer were tested instead of the size, the address of a stack variable would be
    // passed to the task allocator.
    FreeMediaTypeContents(&mt);
    EXPECT_EQ(&marker, mt.pbFormat);
    // The reference is released independently of the format block, so a type without a block still
    // gives it back.
    EXPECT_EQ(nullptr, mt.pUnk);
    EXPECT_EQ(1u, unknown.refs);

    // A type in task memory, as enumerators hand them out.
    AM_MEDIA_TYPE* task = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    ASSERT_NE(nullptr, task);
    CMediaTypeRec source;
    MakeType(source, 12, 0x44);
    ASSERT_HR(S_OK, CopyMediaTypeRecord(task, &source));
    // The three blocks are the structure itself, its copy of the 12 bytes and the block of source.
    EXPECT_EQ(3u, spy_.LiveBlocks());
    FreeTaskMediaType(task);
    // Both the structure and its format block are freed, which leaves the one of source. Freeing
    // only the contents would leave 2.
    EXPECT_EQ(1u, spy_.LiveBlocks());
    FreeTaskMediaType(nullptr);
}

TEST_F(MediaTypeTest, SameMediaTypeComparesTypesAndFormatOnly)
{
    CountedUnknown unknown;
    struct Case {
        const char* change;
        void (*apply)(CMediaTypeRec&, IUnknown*);
        bool same;
    };
    const Case cases[] = {
        {"sample size", [](CMediaTypeRec& m, IUnknown*) { m.lSampleSize = 99; }, true},
        {"fixed size", [](CMediaTypeRec& m, IUnknown*) { m.bFixedSizeSamples = FALSE; }, true},
        {"compression", [](CMediaTypeRec& m, IUnknown*) { m.bTemporalCompression = TRUE; }, true},
        {"pUnk",
         [](CMediaTypeRec& m, IUnknown* u) {
             // The record now owns this reference and releases it when changed is destroyed, which
             // is why the count after the loop is 1 again.
             m.pUnk = u;
             u->AddRef();
         },
         true},
        {"major type", [](CMediaTypeRec& m, IUnknown*) { m.AssignMajorType(kGuidA); }, false},
        {"subtype", [](CMediaTypeRec& m, IUnknown*) { m.AssignSubtype(kGuidA); }, false},
        {"format type", [](CMediaTypeRec& m, IUnknown*) { m.formattype = kGuidA; }, false},
        {"format size",
         [](CMediaTypeRec& m, IUnknown*) {
             m.ReserveFormat(7);
             // All seven bytes get the value of the six in base, so the length is the only
             // difference.
             std::memset(m.pbFormat, 0x66, 7);
         },
         false},
        {"format byte", [](CMediaTypeRec& m, IUnknown*) { m.pbFormat[5] ^= 1; }, false},
    };
    CMediaTypeRec base;
    MakeType(base, 6, 0x66);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        // A fresh copy for each case, so that one change does not carry over into the next.
        CMediaTypeRec changed(base);
        c.apply(changed, &unknown);
        EXPECT_EQ(c.same, changed.SameMediaType(&base));
        // Asked in both directions, because the result must not depend on which side carries the
        // change.
        EXPECT_EQ(c.same, base.SameMediaType(&changed));
    }
    EXPECT_EQ(1u, unknown.refs);
}

TEST_F(MediaTypeTest, PartialTypes)
{
    struct Case {
        GUID major, sub, format;
        bool partial;
    };
    // A null major type or a null format type makes a type partial. The fourth row has only its
    // subtype null and still counts as full.
    const Case cases[] = {
        {GUID_NULL, GUID_NULL, GUID_NULL, true}, {kGuidA, kGuidA, GUID_NULL, true}, {GUID_NULL, kGuidA, kGuidA, true},
        {kGuidA, GUID_NULL, kGuidA, false},      {kGuidA, kGuidA, kGuidA, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        CMediaTypeRec mt;
        mt.majortype = c.major;
        mt.subtype = c.sub;
        mt.formattype = c.format;
        EXPECT_EQ(c.partial, mt.IsPartialType());
    }
}

TEST_F(MediaTypeTest, FitsPattern)
{
    CMediaTypeRec full;
    MakeType(full, 4, 0x77);
    CMediaTypeRec noBlock;
    MakeType(noBlock, 0, 0);

    struct Case {
        const char* pattern;
        GUID major, sub, format;
        ULONG formatSize;
        BYTE fill;
        bool fitsFull, fitsNoBlock;
    };
    // A null id in the pattern matches anything. The block is compared only when the pattern names
    // a format type: three foreign bytes under an all-null pattern do no harm, but a named format
    // with no block does not fit the type that has 4 bytes.
    const Case cases[] = {
        {"all null", GUID_NULL, GUID_NULL, GUID_NULL, 0, 0, true, true},
        {"all null, other block", GUID_NULL, GUID_NULL, GUID_NULL, 3, 1, true, true},
        {"major only", MEDIATYPE_Audio, GUID_NULL, GUID_NULL, 0, 0, true, true},
        {"other major", MEDIATYPE_Video, GUID_NULL, GUID_NULL, 0, 0, false, false},
        {"other subtype", GUID_NULL, kGuidB, GUID_NULL, 0, 0, false, false},
        {"format, no block", GUID_NULL, GUID_NULL, FORMAT_WaveFormatEx, 0, 0, false, true},
        {"format, same block", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 4, 0x77, true, false},
        {"format, other bytes", GUID_NULL, GUID_NULL, FORMAT_WaveFormatEx, 4, 0x78, false, false},
        {"other format", GUID_NULL, GUID_NULL, kGuidA, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        CMediaTypeRec pattern;
        pattern.majortype = c.major;
        pattern.subtype = c.sub;
        pattern.formattype = c.format;
        // Reserving zero bytes returns null, which must not be handed to memset.
        if (c.formatSize)
            std::memset(pattern.ReserveFormat(c.formatSize), c.fill, c.formatSize);
        EXPECT_EQ(c.fitsFull, full.FitsPattern(&pattern));
        EXPECT_EQ(c.fitsNoBlock, noBlock.FitsPattern(&pattern));
    }
}

TEST_F(MediaTypeTest, ReserveFormat)
{
    CMediaTypeRec mt;
    BYTE* block = mt.ReserveFormat(10);
    ASSERT_NE(nullptr, block);
    std::memset(block, 0x21, 10);
    // Asking for the present size returns the same block with its bytes untouched.
    EXPECT_EQ(block, mt.ReserveFormat(10));
    EXPECT_EQ(0x21, mt.pbFormat[9]);
    EXPECT_EQ(1u, spy_.LiveBlocks());

    BYTE* bigger = mt.ReserveFormat(40);
    ASSERT_NE(nullptr, bigger);
    EXPECT_EQ(40u, mt.cbFormat);
    // Still one block, so the 10-byte one was freed when the 40-byte one took its place.
    EXPECT_EQ(1u, spy_.LiveBlocks());

    // On allocation failure a large enough old block is kept.
    spy_.FailNextAllocations(1);
    EXPECT_EQ(bigger, mt.ReserveFormat(20));
    // The size stays at 40 and does not become the 20 asked for, so it keeps describing the block
    // that is really there.
    EXPECT_EQ(40u, mt.cbFormat);
    spy_.FailNextAllocations(1);
    // 80 bytes do not fit into the old 40, so the caller gets null. The record still owns its old
    // block, unchanged, and can be used and freed as before.
    EXPECT_EQ(nullptr, mt.ReserveFormat(80));
    EXPECT_EQ(bigger, mt.pbFormat);
    EXPECT_EQ(40u, mt.cbFormat);

    // Null is the normal answer to a request for zero bytes, which frees the block. A caller can
    // therefore read null as a failure only when it asked for more than zero.
    EXPECT_EQ(nullptr, mt.ReserveFormat(0));
    EXPECT_EQ(0u, mt.cbFormat);
    EXPECT_EQ(nullptr, mt.pbFormat);
    EXPECT_EQ(0u, spy_.LiveBlocks());
}

TEST_F(MediaTypeTest, BuildAudioMediaType)
{
    // The format as a caller lays it out, with room for extra bytes.
    struct {
        WAVEFORMATEX wfx;
        BYTE extra[32];
    } format = {};

    struct Case {
        const char* what;
        WORD tag;
        WORD cbSize;
        ULONG expectedFormatSize;
    };
    // The stored size is the 18 bytes of WAVEFORMATEX plus cbSize: 18 + 4 = 22 and 18 + 22 = 40.
    // For PCM cbSize is ignored, so the stray 6 adds nothing and 18 remain.
    const Case cases[] = {
        {"PCM with a stray cbSize", WAVE_FORMAT_PCM, 6, 18},
        {"ADPCM with extra bytes", WAVE_FORMAT_ADPCM, 4, 22},
        {"extensible", WAVE_FORMAT_EXTENSIBLE, 22, 40},
    };
    const GUID subFormat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        format.wfx.wFormatTag = c.tag;
        format.wfx.nChannels = 2;
        format.wfx.nSamplesPerSec = 8000;
        format.wfx.nAvgBytesPerSec = 32000;
        format.wfx.nBlockAlign = 4;
        format.wfx.wBitsPerSample = 16;
        format.wfx.cbSize = c.cbSize;
        for (int i = 0; i < 32; ++i)
            format.extra[i] = static_cast<BYTE>(0x80 + i);
        // The structure takes 18 bytes, so index 6 of the extra bytes is offset 24, where the
        // extensible format keeps its subformat id.
        std::memcpy(format.extra + 6, &subFormat, sizeof subFormat);  // offset 24 of the format

        CMediaTypeRec mt;
        ASSERT_HR(S_OK, BuildAudioMediaType(&format.wfx, &mt, TRUE));
        EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Audio, mt.majortype));
        GUID expectedSub = MEDIATYPE_Audio;
        // An audio subtype is the id of the audio major type with the format tag in its first
        // field. The extensible format is the exception: its subtype is read from the format
        // itself.
        expectedSub.Data1 = c.tag;
        if (c.tag == WAVE_FORMAT_EXTENSIBLE)
            expectedSub = subFormat;
        EXPECT_TRUE(IsEqualGUID(expectedSub, mt.subtype));
        if (c.tag == WAVE_FORMAT_PCM) {
            EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_PCM, mt.subtype));
        }
        EXPECT_TRUE(IsEqualGUID(FORMAT_WaveFormatEx, mt.formattype));
        EXPECT_TRUE(mt.bFixedSizeSamples);
        EXPECT_FALSE(mt.bTemporalCompression);
        // The sample size is taken from nBlockAlign.
        EXPECT_EQ(4u, mt.lSampleSize);
        EXPECT_EQ(nullptr, mt.pUnk);
        ASSERT_EQ(c.expectedFormatSize, mt.cbFormat);
        const WAVEFORMATEX* stored = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
        // The first 16 bytes are everything before cbSize. That field is checked separately below,
        // because for PCM it is stored as 0 whatever the caller had there.
        EXPECT_EQ(0, std::memcmp(&format.wfx, stored, 16));
        EXPECT_EQ(c.tag == WAVE_FORMAT_PCM ? 0 : c.cbSize, stored->cbSize);
        EXPECT_EQ(0, std::memcmp(format.extra, mt.pbFormat + 18, c.expectedFormatSize - 18));
    }
}

TEST_F(MediaTypeTest, BuildAudioMediaTypeWithoutFormatKeepsTheBlock)
{
    WAVEFORMATEX wfx = {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    CMediaTypeRec mt;
    WAVEFORMATEX* block = reinterpret_cast<WAVEFORMATEX*>(mt.ReserveFormat(sizeof wfx));
    ASSERT_NE(nullptr, block);
    *block = wfx;
    // The format passed in is the type's own block. FALSE keeps the function from replacing it,
    // since freeing it first would destroy its own input.
    ASSERT_HR(S_OK, BuildAudioMediaType(block, &mt, FALSE));
    EXPECT_EQ(reinterpret_cast<BYTE*>(block), mt.pbFormat);
    EXPECT_EQ(sizeof wfx, mt.cbFormat);
    EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_PCM, mt.subtype));
    EXPECT_EQ(2u, mt.lSampleSize);
    EXPECT_FALSE(mt.IsPartialType());

    // Allocation failure leaves an empty block; a short extensible format is refused.
    AM_MEDIA_TYPE plain = {};
    spy_.FailNextAllocations(1);
    EXPECT_HR(E_OUTOFMEMORY, BuildAudioMediaType(&wfx, &plain, TRUE));
    EXPECT_EQ(0u, plain.cbFormat);
    EXPECT_EQ(nullptr, plain.pbFormat);
    wfx.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    // The extensible format needs 22 bytes after the basic structure, so 21 is one too few to hold
    // the whole subformat id.
    wfx.cbSize = 21;
    EXPECT_HR(E_INVALIDARG, BuildAudioMediaType(&wfx, &plain, TRUE));
}

}  // namespace
