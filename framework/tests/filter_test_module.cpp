// A COM server made only for the base filter and pin tests: one class in its
// table, a source filter with a configurable number of test streams, and
// controls through which the tests script the streams and read what happened.
#include <objbase.h>
#include <strmif.h>
#include <uuids.h>
#include <mmreg.h>

#include <new>

#include "framework/base_filter.h"
#include "framework/com_object.h"
#include "framework/media_type.h"
#include "framework/pin.h"
#include "framework/push_stream.h"
#include "framework/tests/filter_test_module.h"

using namespace filtertest;

namespace {

// Read once per filter, while CreateTestSourceFilter builds it, so a new value affects only
// filters made afterwards.
volatile LONG g_streamCount = 1;
// Counts up for the life of the module and is not reset, so a test compares the values before and
// after.
volatile LONG g_destroyedFilters = 0;

// 8 kHz mono 16-bit PCM: the stream's type when no list is scripted.
void DefaultType(TypeGuids* type)
{
    type->major = MEDIATYPE_Audio;
    type->sub = MEDIASUBTYPE_PCM;
    type->format = FORMAT_WaveFormatEx;
}

// A push stream whose overrides answer the framework from script_, while its ITestStreamControl
// half lets a test edit that script and drive the pin directly. Both halves share the one script_
// object, so a change made through Script() shows at the next framework call.
class CTestStream final : public CPushStreamCore, public ITestStreamControl {
public:
    CTestStream(HRESULT* hr, CPushSourceCore* filter, LPCWSTR name) : CPushStreamCore(hr, filter, name)
    {
        // Only slot 0 gets a usable type. A test that raises ownTypeCount has to fill the further
        // slots, which otherwise hold all-zero GUIDs.
        DefaultType(&script_.ownTypes[0]);
    }

    // State change hooks: counted, then scripted or the output pin's own.
    HRESULT OnActivate() override
    {
        // Counted before the mode is looked at, so a call that fails is counted too. In Scripted
        // mode no base class step runs at all.
        ++script_.activateCalls;
        switch (script_.hookMode) {
        case HookMode::OutputPin: return COutputPinCore::OnActivate();
        case HookMode::Stream: return CPushStreamCore::OnActivate();
        default: return script_.activateResult;
        }
    }
    HRESULT OnDeactivate() override
    {
        // hookMode is read afresh here. A test that changes it between activation and deactivation
        // gets steps that do not match, such as a worker thread started but not stopped.
        ++script_.deactivateCalls;
        switch (script_.hookMode) {
        case HookMode::OutputPin: return COutputPinCore::OnDeactivate();
        case HookMode::Stream: return CPushStreamCore::OnDeactivate();
        default: return script_.deactivateResult;
        }
    }
    HRESULT OnRun(ReferenceTime start) override
    {
        ++script_.runCalls;
        script_.lastRunStart = start;
        return script_.runResult;
    }

    LONG MediaTypeVersion() override { return script_.mediaTypeVersion; }

    HRESULT IsTypeAcceptable(const AM_MEDIA_TYPE* mt) override
    {
        // Queries after the eighth are answered but not recorded. Repeated subtypes take a slot
        // each, which keeps the order of the questions visible.
        if (script_.seenCount < kMaxSeen)
            script_.seenSubtypes[script_.seenCount++] = mt->subtype;
        if (script_.acceptCount == 0)
            return S_OK;
        // Only the subtype is compared; major type and format play no part. acceptCount must not
        // exceed kMaxTypes, the size of the array.
        for (int i = 0; i < script_.acceptCount; ++i) {
            if (IsEqualGUID(mt->subtype, script_.acceptSubtypes[i]))
                return S_OK;
        }
        return script_.refusal;
    }

    HRESULT MediaTypeAt(int position, CMediaTypeRec* mt) override
    {
        if (position < 0)
            return E_INVALIDARG;
        // The end of the list is a success code, so SUCCEEDED does not tell it from a type. With
        // the default ownTypeCount of 1, position 0 gives S_OK and position 1 gives
        // VFW_S_NO_MORE_ITEMS.
        if (position >= script_.ownTypeCount)
            return VFW_S_NO_MORE_ITEMS;
        const TypeGuids& type = script_.ownTypes[position];
        // Only the three GUIDs are written; the other fields of mt stay as the caller passed them.
        mt->majortype = type.major;
        mt->subtype = type.sub;
        mt->formattype = type.format;
        return S_OK;
    }

    HRESULT ChooseBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* requirements) override
    {
        // call is the zero-based number of this call: the first two are recorded in slots 0 and 1,
        // later ones are only counted.
        LONG call = script_.chooseCalls++;
        if (call < 2) {
            script_.seenRequirements[call] = *requirements;
            script_.chosenAllocators[call] = allocator;
        }
        // The record above was taken first, so seenRequirements[0] keeps the original values. If
        // the caller tries again, seenRequirements[1] shows whether the 7 written here leaked into
        // the second call.
        if (call == 0 && script_.failFirstChoice) {
            requirements->cBuffers = 7;
            return E_FAIL;
        }
        if (FAILED(script_.chooseResult))
            return script_.chooseResult;
        // Works on a copy, so the caller's requirements stay unchanged. The script's minimums only
        // raise values: a request for 1 buffer of 4096 bytes becomes, with the defaults, 2 buffers
        // of 4096.
        ALLOCATOR_PROPERTIES wanted = *requirements;
        if (wanted.cBuffers < script_.minBuffers)
            wanted.cBuffers = script_.minBuffers;
        if (wanted.cbBuffer < script_.minBufferSize)
            wanted.cbBuffer = script_.minBufferSize;
        ALLOCATOR_PROPERTIES actual = {};
        HRESULT hr = allocator->SetProperties(&wanted, &actual);
        if (FAILED(hr))
            return hr;
        // SetProperties may succeed and still grant less than was asked, so the granted size and
        // count are compared too.
        return actual.cbBuffer < wanted.cbBuffer || actual.cBuffers < wanted.cBuffers ? E_FAIL : S_OK;
    }

    HRESULT FinishConnection(IPin* peer) override
    {
        HRESULT hr = COutputPinCore::FinishConnection(peer);
        // Only an exact S_OK is replaced by the scripted code; failures and other success codes of
        // the base step pass through.
        return hr == S_OK ? script_.finishSuccess : hr;
    }

    HRESULT FillSample(IMediaSample*) override { return S_FALSE; }

    // ITestStreamControl
    StreamScript& Script() override { return script_; }
    IPin* Pin() override { return AsPin(); }
    // The base class name in these forwarders is essential: an unqualified call would find the
    // override itself and recurse without end.
    HRESULT CommitAllocator() override { return COutputPinCore::CommitAllocator(); }
    HRESULT DecommitAllocator() override { return COutputPinCore::DecommitAllocator(); }
    IMemAllocator* Allocator() override { return COutputPinCore::Allocator(); }
    HRESULT AcquireBuffer(IMediaSample** sample) override
    {
        return COutputPinCore::AcquireBuffer(sample, nullptr, nullptr, 0);
    }
    HRESULT PushSample(IMediaSample* sample) override { return COutputPinCore::PushSample(sample); }
    HRESULT SendEndOfStream() override { return COutputPinCore::SendEndOfStream(); }
    HRESULT SendBeginFlush() override { return COutputPinCore::SendBeginFlush(); }
    HRESULT SendEndFlush() override { return COutputPinCore::SendEndFlush(); }
    HRESULT SendNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override
    {
        return COutputPinCore::SendNewSegment(start, stop, rate);
    }

private:
    StreamScript script_;
};

// The source filter under test. The framework sees its overrides, which may hide a pin or report a
// scripted version, while the control interface goes to the base class and sees the real state.
class CTestSourceFilter final : public CPushSourceCore, public ITestFilterControl {
public:
    explicit CTestSourceFilter(IUnknown* outer) : CPushSourceCore(outer, CLSID_FilterTestSource) {}
    ~CTestSourceFilter() override { InterlockedIncrement(&g_destroyedFilters); }

    // Creates the streams; false when one could not be made.
    bool AddStreams(int count)
    {
        static const WCHAR* const names[] = {L"Test Stream 1", L"Test Stream 2", L"Test Stream 3"};
        // A count above 3 still returns true with three streams, and MakeFilter notices the
        // difference through StreamCount. The loop keeps no pointers; Stream finds the streams
        // again through the base class.
        for (int i = 0; i < count && i < 3; ++i) {
            HRESULT hr = S_OK;
            CTestStream* stream = new (std::nothrow) CTestStream(&hr, this, names[i]);
            if (!stream)
                return false;
            // A constructor cannot return an error, so it reports through hr, and a stream that
            // failed is deleted here.
            if (FAILED(hr)) {
                delete stream;
                return false;
            }
        }
        return true;
    }

    STDMETHODIMP Pause() override
    {
        ++script_.pauseCalls;
        return CPushSourceCore::Pause();
    }

    LONG PinListVersion() override { return script_.pinListVersion; }

    CPinCore* PinAt(int index) override
    {
        // Hides one pin from callers of the virtual PinAt without changing PinCount. The default
        // of -1 matches no valid index.
        return index == script_.missingPin ? nullptr : CPushSourceCore::PinAt(index);
    }

    const AMOVIESETUP_FILTER* SetupData() override
    {
        // The three records point to one another and the caller receives a bare pointer, so they
        // are static to outlive the call.
        static const AMOVIESETUP_MEDIATYPE types[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
        static const AMOVIESETUP_PIN pins[] = {
            {const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, types}};
        static const AMOVIESETUP_FILTER setup = {&CLSID_FilterTestSource, L"QbxSrc Filter Test Source",
                                                 MERIT_DO_NOT_USE, 1, pins};
        return script_.withSetupData ? &setup : nullptr;
    }

    // ITestFilterControl
    FilterScript& Script() override { return script_; }
    int StreamCount() override { return PinCount(); }
    ITestStreamControl* Stream(int index) override
    {
        // Calls the base version to skip missingPin, so a test, and the fixture's TearDown, can
        // still reach a hidden pin. The downcast holds because AddStreams makes nothing but
        // CTestStream objects.
        CPinCore* pin = CPushSourceCore::PinAt(index);
        return pin ? static_cast<CTestStream*>(static_cast<COutputPinCore*>(pin)) : nullptr;
    }
    HRESULT PostGraphEvent(long code, LONG_PTR param1, LONG_PTR param2) override
    {
        return CFilterCore::PostGraphEvent(code, param1, param2);
    }
    HRESULT CurrentStreamTime(REFERENCE_TIME* out) override { return CFilterCore::CurrentStreamTime(out); }

private:
    FilterScript script_;
};

// Writes hr only on failure, so the caller must set it to a success code beforehand. When a stream
// fails, the filter is still returned along with the error.
CUnknownCore* CreateTestSourceFilter(IUnknown* outer, HRESULT* hr)
{
    CTestSourceFilter* filter = new (std::nothrow) CTestSourceFilter(outer);
    if (!filter) {
        *hr = E_OUTOFMEMORY;
        return nullptr;
    }
    if (!filter->AddStreams(g_streamCount))
        *hr = E_OUTOFMEMORY;  // the factory deletes the filter
    return filter;
}

}  // namespace

extern const FactoryTemplate g_Templates[] = {
    {L"QbxSrc Filter Test Source", &CLSID_FilterTestSource, CreateTestSourceFilter, nullptr, nullptr},
};
// A const at namespace scope has internal linkage by default; extern makes the name visible to
// other translation units.
extern const int g_TemplateCount = 1;

extern "C" void __cdecl FilterTestSetStreamCount(int count) { InterlockedExchange(&g_streamCount, count); }

extern "C" ITestFilterControl* __cdecl FilterTestControl(IBaseFilter* filter)
{
    // The casts are unchecked, so filter must be one made by this module's factory. No reference
    // is added: the control is valid only while the filter lives.
    return filter ? static_cast<CTestSourceFilter*>(static_cast<CFilterCore*>(filter)) : nullptr;
}

extern "C" LONG __cdecl FilterTestDestroyedFilters() { return g_destroyedFilters; }
