// The base filter: its interfaces and identity, the state machine with its
// failure cases, the clock, graph membership against the real filter graph,
// pin lookup by id and the pin enumerator.
#include <objbase.h>
#include <strmif.h>
#include <control.h>
#include <evcode.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <cctype>
#include <string>
#include <vector>

#include "framework/tests/filter_test_fixture.h"

using namespace filtertest;
using fakepeer::CFakeClock;
using qbxtest::RefCountOf;

namespace {

// Two different failure codes, so a test in which both pins fail can tell whose result the filter
// reported.
const HRESULT kHookFailure = VFW_E_RUNTIME_ERROR;
const HRESULT kOtherFailure = E_OUTOFMEMORY;

// Asks for IUnknown because COM promises the same IUnknown pointer for one object, whichever
// interface is asked. The reference is given back before returning, so the result is only good for
// comparing while the caller keeps the object alive.
IUnknown* Identity(IUnknown* object)
{
    IUnknown* unknown = nullptr;
    EXPECT_HR(S_OK, object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)));
    unknown->Release();
    return unknown;
}

class FilterTest : public FilterModuleTest {};

// ---------------------------------------------------------------------------
// Object, interfaces and references

TEST_F(FilterTest, GrantsItsInterfacesAndRefusesOthers)
{
    MakeFilter(1);
    struct Case {
        const IID* iid;
        HRESULT expected;
        bool isBaseFilter;  // answered with the IBaseFilter interface
    };
    const Case cases[] = {
        {&IID_IUnknown, S_OK, false},
        {&IID_IBaseFilter, S_OK, true},
        {&IID_IMediaFilter, S_OK, true},
        {&IID_IPersist, S_OK, true},
        {&IID_IAMovieSetup, S_OK, false},
        {&IID_IPin, E_NOINTERFACE, false},
        {&IID_IQualityControl, E_NOINTERFACE, false},
        {&IID_IMediaSeeking, E_NOINTERFACE, false},
        {&IID_IFileSourceFilter, E_NOINTERFACE, false},
        {&IID_IEnumPins, E_NOINTERFACE, false},
        {&IID_IClassFactory, E_NOINTERFACE, false},
    };
    for (const Case& c : cases) {
        // Starting from a non-null value proves that a refused query clears the pointer rather
        // than leaving it untouched.
        void* out = reinterpret_cast<void*>(0x1);
        ASSERT_HR(c.expected, filter_->QueryInterface(*c.iid, &out));
        if (FAILED(c.expected)) {
            EXPECT_EQ(nullptr, out);
            continue;
        }
        IUnknown* itf = static_cast<IUnknown*>(out);
        EXPECT_EQ(Identity(filter_), Identity(itf));
        if (c.isBaseFilter) {
            // These interfaces lie on one inheritance chain ending in IBaseFilter, so the filter
            // answers with the very same address.
            EXPECT_EQ(static_cast<void*>(filter_), out);
        }
        itf->Release();
    }
    IAMovieSetup* setup = nullptr;
    ASSERT_HR(S_OK, filter_->QueryInterface(IID_IAMovieSetup, reinterpret_cast<void**>(&setup)));
    // A filter without setup data has nothing to register.
    EXPECT_HR(S_FALSE, setup->Register());
    EXPECT_HR(S_FALSE, setup->Unregister());
    setup->Release();
    // Back at the fixture's single reference: each interface granted above has been released, and
    // the refused queries have left no reference behind.
    EXPECT_EQ(1u, RefCountOf(filter_));
}

// Looks for CLSID\{guid} under HKEY_CLASSES_ROOT. The text form of a GUID takes 38 characters and
// a terminator, so 40 is enough. A key that can't be opened for reading counts as absent.
bool ClassKeyExists(const CLSID& clsid)
{
    WCHAR guid[40];
    StringFromGUID2(clsid, guid, 40);
    std::wstring path = std::wstring(L"CLSID\\") + guid;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Deletes the class key and the Filter key with everything below them. The results are ignored, so
// it may run when neither key exists, as it does before a first registration.
void RemoveFilterKeys(const CLSID& clsid)
{
    WCHAR guid[40];
    StringFromGUID2(clsid, guid, 40);
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + guid).c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(L"Filter\\") + guid).c_str());
}

TEST_F(FilterTest, RegisterAndUnregisterGoThroughTheSetupData)
{
    MakeFilter(1);
    // A key left by an interrupted run would let the check after Register succeed even if Register
    // had written nothing.
    RemoveFilterKeys(CLSID_FilterTestSource);
    // Must stay on until Unregister has run, because without setup data both calls return S_FALSE
    // and leave the registry alone.
    ctl_->Script().withSetupData = true;
    IAMovieSetup* setup = nullptr;
    ASSERT_HR(S_OK, filter_->QueryInterface(IID_IAMovieSetup, reinterpret_cast<void**>(&setup)));
    EXPECT_HR(S_OK, setup->Register());
    EXPECT_TRUE(ClassKeyExists(CLSID_FilterTestSource));  // the filter mapper wrote its entry
    EXPECT_HR(S_OK, setup->Unregister());
    setup->Release();
    ctl_->Script().withSetupData = false;
    // Clears whatever Unregister may have left, so the registry ends as the test needs to find it
    // next time.
    RemoveFilterKeys(CLSID_FilterTestSource);
}

// A pin has no count of its own: AddRef and Release on it move the filter's count. The count goes
// 1, 2 with FindPin, 3 with AddRef, 2, 3 with the quality control interface and 2 again, which
// leaves one reference for the filter pointer and one for the pin.
TEST_F(FilterTest, PinReferencesAreFilterReferences)
{
    MakeFilter(1);
    EXPECT_EQ(1u, RefCountOf(filter_));
    IPin* pin = nullptr;
    ASSERT_HR(S_OK, filter_->FindPin(L"1", &pin));
    EXPECT_EQ(2u, RefCountOf(filter_));
    pin->AddRef();
    EXPECT_EQ(3u, RefCountOf(filter_));
    pin->Release();
    IQualityControl* quality = nullptr;
    ASSERT_HR(S_OK, pin->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&quality)));
    EXPECT_EQ(3u, RefCountOf(filter_));
    quality->Release();
    // Releasing the filter's own reference first leaves it alive through the pin.
    filter_->Release();
    EXPECT_HR(S_FALSE, module_.CanUnloadNow());
    // Read before the last Release, since the test can only compare the module's running total
    // with its earlier value.
    LONG destroyedBefore = destroyed_();
    // The pin's last reference is the filter's last one too, so this call returns 0 and destroys
    // both; neither pointer may be used afterwards.
    EXPECT_EQ(0u, pin->Release());
    EXPECT_EQ(destroyedBefore + 1, destroyed_());
    // The object is gone, so the fixture's pointer is cleared to keep anything later from using
    // it.
    filter_ = nullptr;
}

TEST_F(FilterTest, CreateInstanceForAMissingInterfaceDestroysTheFilter)
{
    // The stream count has to be set before the factory builds the filter, because this test calls
    // CreateInstance directly.
    setStreamCount_(1);
    IClassFactory* factory = nullptr;
    ASSERT_HR(S_OK,
              module_.GetClassObject(CLSID_FilterTestSource, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
    LONG destroyedBefore = destroyed_();
    void* out = reinterpret_cast<void*>(0x1);
    // The filter is built first and asked for the interface afterwards. When the query fails, the
    // factory must drop its own reference, or the new filter would stay alive with no one holding
    // it; the destruction count shows that it does.
    EXPECT_HR(E_NOINTERFACE, factory->CreateInstance(nullptr, IID_IPin, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(destroyedBefore + 1, destroyed_());
    factory->Release();
}

// An aggregating object that counts what its aggregated filter forwards.
class COuterUnknown final : public IUnknown {
public:
    // The filter's own IUnknown, as CreateInstance returns it. It has to be set before anyone asks
    // this object for an interface other than IUnknown, since QueryInterface uses it unchecked.
    IUnknown* inner = nullptr;
    LONG queries = 0;
    // Answers IUnknown with itself, which makes it the identity of the whole aggregate, and passes
    // other interfaces to the inner object. Both kinds are counted, so the tally shows which
    // queries really came through here.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        ++queries;
        if (IsEqualIID(iid, IID_IUnknown)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        return inner->QueryInterface(iid, out);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs); }
    // Only counts and does not delete at zero, because the object lives on the test's stack.
    STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&refs); }
    // Starts at 1 for the test itself, so a value above 1 means someone else holds a reference.
    volatile LONG refs = 1;
};

TEST_F(FilterTest, AggregatedFilterForwardsItsInterfacesToTheOuterObject)
{
    setStreamCount_(1);
    IClassFactory* factory = nullptr;
    ASSERT_HR(S_OK,
              module_.GetClassObject(CLSID_FilterTestSource, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
    COuterUnknown outer;
    void* out = reinterpret_cast<void*>(0x1);
    // COM lets an aggregated object be created only through IUnknown, because the outer object
    // needs the inner, non-forwarding one. Any other interface is refused.
    EXPECT_HR(E_NOINTERFACE, factory->CreateInstance(&outer, IID_IBaseFilter, &out));
    ASSERT_HR(S_OK, factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)));
    factory->Release();
    // The new filter holds no reference on its outer object. If it did, the two would keep each
    // other alive.
    EXPECT_EQ(1, outer.refs);

    IBaseFilter* filter = nullptr;
    // Asked of the inner IUnknown directly, so the outer object's query count stays at 0.
    ASSERT_HR(S_OK, outer.inner->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)));
    // The AddRef of a granted interface lands on the outer object.
    EXPECT_EQ(2, outer.refs);
    IPersist* persist = nullptr;
    // A query on an ordinary interface of the filter goes to the outer object first, which counts
    // it and sends it on to the inner one. That gives 1 query and a third reference.
    ASSERT_HR(S_OK, filter->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)));
    EXPECT_EQ(1, outer.queries);
    EXPECT_EQ(3, outer.refs);
    IUnknown* identity = nullptr;
    // Even through IPersist the identity is the outer object's, not the filter's own IUnknown.
    ASSERT_HR(S_OK, persist->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
    EXPECT_EQ(static_cast<IUnknown*>(&outer), identity);
    identity->Release();
    persist->Release();

    // A pin's references are the filter's, so they too are the outer object's.
    IPin* pin = nullptr;
    // With identity and persist released the count was 2, so this pin brings it to 3.
    ASSERT_HR(S_OK, filter->FindPin(L"1", &pin));
    EXPECT_EQ(3, outer.refs);
    PIN_INFO info = {};
    // QueryPinInfo hands out the filter with a reference of its own, which the caller must
    // release; hence 4 below.
    ASSERT_HR(S_OK, pin->QueryPinInfo(&info));
    EXPECT_EQ(static_cast<IBaseFilter*>(filter), info.pFilter);
    EXPECT_EQ(4, outer.refs);
    info.pFilter->Release();
    pin->Release();
    filter->Release();
    EXPECT_EQ(1, outer.refs);

    LONG destroyedBefore = destroyed_();
    // The inner IUnknown keeps a separate count, untouched by the outer references. Its single
    // reference is dropped here and the filter is destroyed while the outer object lives on.
    EXPECT_EQ(0u, outer.inner->Release());
    EXPECT_EQ(destroyedBefore + 1, destroyed_());
}

TEST_F(FilterTest, NullOutPointersAndPlainQueries)
{
    MakeFilter(1);
    EXPECT_HR(E_POINTER, filter_->GetClassID(nullptr));
    EXPECT_HR(E_POINTER, filter_->GetState(0, nullptr));
    EXPECT_HR(E_POINTER, filter_->GetSyncSource(nullptr));
    EXPECT_HR(E_POINTER, filter_->EnumPins(nullptr));
    EXPECT_HR(E_POINTER, filter_->FindPin(L"1", nullptr));
    EXPECT_HR(E_POINTER, filter_->QueryFilterInfo(nullptr));
    // A null id is refused, but the output is still cleared; the non-null start value makes that
    // visible.
    IPin* pin = reinterpret_cast<IPin*>(0x1);
    EXPECT_HR(E_POINTER, filter_->FindPin(nullptr, &pin));
    EXPECT_EQ(nullptr, pin);

    LPWSTR vendor = nullptr;
    EXPECT_HR(E_NOTIMPL, filter_->QueryVendorInfo(&vendor));
    CLSID clsid = GUID_NULL;
    EXPECT_HR(S_OK, filter_->GetClassID(&clsid));
    EXPECT_TRUE(IsEqualCLSID(CLSID_FilterTestSource, clsid));

    // A new filter: stopped, no clock, no name, no graph.
    EXPECT_EQ(State_Stopped, State());
    IReferenceClock* clock = reinterpret_cast<IReferenceClock*>(0x1);
    EXPECT_HR(S_OK, filter_->GetSyncSource(&clock));
    EXPECT_EQ(nullptr, clock);
    // Filled with wrong values on purpose, so the checks below show that a filter outside a graph
    // writes both fields itself.
    FILTER_INFO info;
    info.achName[0] = L'x';
    info.pGraph = reinterpret_cast<IFilterGraph*>(0x1);
    EXPECT_HR(S_OK, filter_->QueryFilterInfo(&info));
    EXPECT_EQ(L'\0', info.achName[0]);
    EXPECT_EQ(nullptr, info.pGraph);
    REFERENCE_TIME now = 0;
    EXPECT_HR(VFW_E_NO_CLOCK, ctl_->CurrentStreamTime(&now));
    // Without a graph there is no event sink, and posting reports E_NOTIMPL.
    EXPECT_HR(E_NOTIMPL, ctl_->PostGraphEvent(EC_USER, 0, 0));
}

// ---------------------------------------------------------------------------
// State machine

enum class Call { Stop, Pause, Run };

// Makes one state change chosen by a table row. The start time matters for Run alone. The value
// after the switch is reached only by a Call outside the three listed.
HRESULT Apply(IBaseFilter* filter, Call call, REFERENCE_TIME start = 0)
{
    switch (call) {
    case Call::Stop: return filter->Stop();
    case Call::Pause: return filter->Pause();
    case Call::Run: return filter->Run(start);
    }
    return E_UNEXPECTED;
}

// The tables fill this by position: {1, 0, 1} means one OnActivate, no OnDeactivate and one OnRun.
struct HookCounts {
    LONG activate, deactivate, run;
};

void ExpectCounts(const StreamScript& s, HookCounts expected, const char* what)
{
    EXPECT_EQ(expected.activate, s.activateCalls) << what << ": OnActivate";
    EXPECT_EQ(expected.deactivate, s.deactivateCalls) << what << ": OnDeactivate";
    EXPECT_EQ(expected.run, s.runCalls) << what << ": OnRun";
}

// Call this after bringing the filter to a row's starting state, because getting there calls the
// hooks as well.
void ClearCounts(StreamScript& s) { s.activateCalls = s.deactivateCalls = s.runCalls = 0; }

// Takes each of the three states through each of the three calls. The row from Stopped with Run
// shows the path inside: Run first goes through the filter's own Pause, which activates the pin,
// and then calls OnRun. Pausing a running filter calls Pause but no pin hook, and a second Run
// tells the pin nothing.
TEST_F(FilterTest, StateTransitionsCallOnlyConnectedPins)
{
    struct Row {
        FILTER_STATE from;
        Call call;
        FILTER_STATE to;
        HookCounts connected;  // what the connected pin is told
        LONG ownPauseCalls;    // the filter's own Pause override
    };
    const Row rows[] = {
        {State_Stopped, Call::Stop, State_Stopped, {0, 0, 0}, 0},
        {State_Stopped, Call::Pause, State_Paused, {1, 0, 0}, 1},
        {State_Stopped, Call::Run, State_Running, {1, 0, 1}, 1},
        {State_Paused, Call::Stop, State_Stopped, {0, 1, 0}, 0},
        {State_Paused, Call::Pause, State_Paused, {0, 0, 0}, 1},
        {State_Paused, Call::Run, State_Running, {0, 0, 1}, 0},
        {State_Running, Call::Stop, State_Stopped, {0, 1, 0}, 0},
        {State_Running, Call::Pause, State_Paused, {0, 0, 0}, 1},
        {State_Running, Call::Run, State_Running, {0, 0, 0}, 0},
    };
    MakeFilter(2);
    ConnectStream(0);  // stream 1 stays unconnected
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "from " << row.from << " call " << static_cast<int>(row.call));
        // Rows share one filter, so each begins from Stopped whatever state the previous one left.
        ASSERT_HR(S_OK, filter_->Stop());
        if (row.from != State_Stopped) {
            ASSERT_HR(S_OK, Apply(filter_, row.from == State_Paused ? Call::Pause : Call::Run));
        }
        ASSERT_EQ(row.from, State());
        // The counts must be cleared after the filter reached the starting state and before the
        // call under test; otherwise the preparation's activation would be counted too.
        ClearCounts(Stream(0).Script());
        ClearCounts(Stream(1).Script());
        ctl_->Script().pauseCalls = 0;

        // A start time other than the 0 used while preparing, so a value taken from the earlier
        // Run would be noticed.
        EXPECT_HR(S_OK, Apply(filter_, row.call, 5000));
        EXPECT_EQ(row.to, State());
        ExpectCounts(Stream(0).Script(), row.connected, "connected pin");
        ExpectCounts(Stream(1).Script(), {0, 0, 0}, "unconnected pin");
        EXPECT_EQ(row.ownPauseCalls, ctl_->Script().pauseCalls);
        // Looked at only when OnRun was expected; in the other rows the field still holds the
        // start time of an earlier call.
        if (row.connected.run) {
            EXPECT_EQ(5000, Stream(0).Script().lastRunStart);
        }
    }
}

// The rows fix three rules. A failed activation undoes the pins already activated, but not the one
// that failed, and the filter stays Stopped. A failed OnRun ends the walk and leaves the filter
// Paused, even when the call came from Stopped. Stop tells both pins whatever they return, always
// ends in Stopped and reports the first failure: with kHookFailure and kOtherFailure it returns
// kHookFailure.
TEST_F(FilterTest, FailedStateChangesReportTheFirstFailure)
{
    enum class Hook { Activate, Deactivate, Run };
    struct Row {
        const char* what;
        FILTER_STATE from;
        Call call;
        // The one hook that gets the two results below; the other hooks of the row succeed.
        Hook hook;
        HRESULT stream0, stream1;  // what the failing hook returns on each stream
        HRESULT expected;
        FILTER_STATE to;
        HookCounts counts0, counts1;
    };
    const Row rows[] = {
        {"activation fails on the second pin: the first is deactivated again",
         State_Stopped,
         Call::Pause,
         Hook::Activate,
         S_OK,
         kHookFailure,
         kHookFailure,
         State_Stopped,
         {1, 1, 0},
         {1, 0, 0}},
        {"run from stopped, activation fails on the second pin",
         State_Stopped,
         Call::Run,
         Hook::Activate,
         S_OK,
         kHookFailure,
         kHookFailure,
         State_Stopped,
         {1, 1, 0},
         {1, 0, 0}},
        {"activation fails on the first pin",
         State_Stopped,
         Call::Pause,
         Hook::Activate,
         kHookFailure,
         S_OK,
         kHookFailure,
         State_Stopped,
         {1, 0, 0},
         {0, 0, 0}},
        {"run from stopped with failing activation",
         State_Stopped,
         Call::Run,
         Hook::Activate,
         kHookFailure,
         S_OK,
         kHookFailure,
         State_Stopped,
         {1, 0, 0},
         {0, 0, 0}},
        {"run fails on the first pin",
         State_Paused,
         Call::Run,
         Hook::Run,
         kHookFailure,
         S_OK,
         kHookFailure,
         State_Paused,
         {0, 0, 1},
         {0, 0, 0}},
        {"run from stopped fails after activation",
         State_Stopped,
         Call::Run,
         Hook::Run,
         S_OK,
         kHookFailure,
         kHookFailure,
         State_Paused,
         {1, 0, 1},
         {1, 0, 1}},
        {"deactivation fails on the first pin",
         State_Paused,
         Call::Stop,
         Hook::Deactivate,
         kHookFailure,
         S_OK,
         kHookFailure,
         State_Stopped,
         {0, 1, 0},
         {0, 1, 0}},
        {"deactivation fails on both pins",
         State_Running,
         Call::Stop,
         Hook::Deactivate,
         kHookFailure,
         kOtherFailure,
         kHookFailure,
         State_Stopped,
         {0, 1, 0},
         {0, 1, 0}},
        {"a success code from a hook is no failure",
         State_Paused,
         Call::Stop,
         Hook::Deactivate,
         S_FALSE,
         S_OK,
         S_OK,
         State_Stopped,
         {0, 1, 0},
         {0, 1, 0}},
    };
    MakeFilter(2);
    ConnectStream(0);
    ConnectStream(1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The failure set by the previous row has to go first, or the Stop and the move to the
        // starting state would fail before the row is tested.
        for (int i = 0; i < 2; ++i) {
            StreamScript& s = Stream(i).Script();
            s.activateResult = s.deactivateResult = s.runResult = S_OK;
        }
        ASSERT_HR(S_OK, filter_->Stop());
        if (row.from != State_Stopped) {
            ASSERT_HR(S_OK, Apply(filter_, row.from == State_Paused ? Call::Pause : Call::Run));
        }
        for (int i = 0; i < 2; ++i) {
            StreamScript& s = Stream(i).Script();
            ClearCounts(s);
            // Set only now that the starting state is reached. For a row with S_OK and
            // kHookFailure, the first pin succeeds and the second fails in the chosen hook.
            HRESULT result = i == 0 ? row.stream0 : row.stream1;
            (row.hook == Hook::Activate     ? s.activateResult
             : row.hook == Hook::Deactivate ? s.deactivateResult
                                            : s.runResult) = result;
        }
        EXPECT_HR(row.expected, Apply(filter_, row.call));
        EXPECT_EQ(row.to, State());
        ExpectCounts(Stream(0).Script(), row.counts0, "first pin");
        ExpectCounts(Stream(1).Script(), row.counts1, "second pin");
    }
    // Takes the last row's results out again, so later calls on these streams meet hooks that
    // succeed.
    for (int i = 0; i < 2; ++i) {
        StreamScript& s = Stream(i).Script();
        s.activateResult = s.deactivateResult = s.runResult = S_OK;
    }
}

TEST_F(FilterTest, AFailedPauseLeavesNoStreamRunning)
{
    // Real push streams: the first starts its worker, the second fails to
    // activate. Once the second is mended, Pause must work again.
    MakeFilter(2);
    ConnectStream(0);
    ConnectStream(1);
    Stream(0).Script().hookMode = HookMode::Stream;
    Stream(1).Script().activateResult = kHookFailure;
    // The first stream is already active when the second one fails, so this Pause has to stop the
    // first stream's worker again.
    EXPECT_HR(kHookFailure, filter_->Pause());
    EXPECT_EQ(State_Stopped, State());
    // A stream that was properly undone has its allocator decommitted, so asking for a buffer
    // fails at once. Should a sample come back after all, the lambda releases it before the check
    // reports the wrong result.
    EXPECT_HR(VFW_E_NOT_COMMITTED, [&] {
        IMediaSample* sample = nullptr;
        HRESULT hr = Stream(0).AcquireBuffer(&sample);
        if (sample)
            sample->Release();
        return hr;
    }());
    Stream(1).Script().activateResult = S_OK;
    EXPECT_HR(S_OK, filter_->Pause());
    EXPECT_HR(S_OK, filter_->Stop());
    // One activation from the failed Pause and one from the good one; one deactivation from the
    // undoing and one from Stop.
    EXPECT_EQ(2, Stream(0).Script().activateCalls);
    EXPECT_EQ(2, Stream(0).Script().deactivateCalls);
}

// Stream time is the clock's time minus the start time given to Run. With the clock at 10000,
// starts of 3000, 4000 and 2500 give 7000, 6000 and 7500.
TEST_F(FilterTest, ClockAndStartTimeGiveTheStreamTime)
{
    MakeFilter(1);
    auto* clock = new CFakeClock();
    clock->now = 10000;
    ASSERT_HR(S_OK, filter_->SetSyncSource(clock));
    // One reference is the test's and one the filter's. Setting the same clock again must not add
    // another.
    EXPECT_EQ(2, clock->Refs());
    ASSERT_HR(S_OK, filter_->SetSyncSource(clock));  // the same clock again
    EXPECT_EQ(2, clock->Refs());
    IReferenceClock* got = nullptr;
    ASSERT_HR(S_OK, filter_->GetSyncSource(&got));
    EXPECT_EQ(static_cast<IReferenceClock*>(clock), got);
    // GetSyncSource returns the clock with a reference for the caller, released just below.
    EXPECT_EQ(3, clock->Refs());
    got->Release();

    REFERENCE_TIME t = 0;
    ASSERT_HR(S_OK, filter_->Run(3000));
    ASSERT_HR(S_OK, ctl_->CurrentStreamTime(&t));
    EXPECT_EQ(7000, t);
    // A second Run only replaces the start time.
    ASSERT_HR(S_OK, filter_->Run(4000));
    ASSERT_HR(S_OK, ctl_->CurrentStreamTime(&t));
    EXPECT_EQ(6000, t);
    // An error from the clock is passed on unchanged instead of yielding a time.
    clock->timeResult = E_FAIL;
    EXPECT_HR(E_FAIL, ctl_->CurrentStreamTime(&t));
    clock->timeResult = S_OK;
    // The next Run has to begin from Stopped, since only then does it activate the pin and meet
    // the failure set below.
    ASSERT_HR(S_OK, filter_->Stop());

    // The start time is stored even by a Run that fails.
    ConnectStream(0);
    Stream(0).Script().activateResult = kHookFailure;
    EXPECT_HR(kHookFailure, filter_->Run(2500));
    ASSERT_HR(S_OK, ctl_->CurrentStreamTime(&t));
    EXPECT_EQ(7500, t);
    Stream(0).Script().activateResult = S_OK;

    ASSERT_HR(S_OK, filter_->SetSyncSource(nullptr));
    EXPECT_EQ(1, clock->Refs());
    EXPECT_HR(VFW_E_NO_CLOCK, ctl_->CurrentStreamTime(&t));

    // Setting again the clock of which the filter holds the only reference
    // must not let it go in between.
    clock->keepAtZero = true;
    // The fake clock is told to stay readable at a count of zero, so reachedZero can still be
    // checked; Destroy at the end disposes of it.
    ASSERT_HR(S_OK, filter_->SetSyncSource(clock));
    // Gives up the test's own reference, leaving the filter's as the only one.
    clock->Release();
    // Releasing the old clock before adding a reference to the new one would take the count from 1
    // to 0 here, because both are the same object.
    ASSERT_HR(S_OK, filter_->SetSyncSource(clock));
    EXPECT_FALSE(clock->reachedZero);
    EXPECT_EQ(1, clock->Refs());
    ASSERT_HR(S_OK, filter_->SetSyncSource(nullptr));
    EXPECT_TRUE(clock->reachedZero);
    clock->Destroy();
}

// ---------------------------------------------------------------------------
// Graph membership, with the platform's filter graph, clock and event sink

TEST_F(FilterTest, JoinsAndLeavesTheRealFilterGraph)
{
    MakeFilter(1);
    IGraphBuilder* graph = nullptr;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&graph)));
    // The graph's count is compared with this starting value rather than a fixed number, which
    // would depend on the platform's own object.
    ULONG graphRefs = RefCountOf(graph);
    ASSERT_HR(S_OK, graph->AddFilter(filter_, L"Test Source"));
    // The filter holds no reference on its graph.
    EXPECT_EQ(graphRefs, RefCountOf(graph));

    FILTER_INFO info = {};
    ASSERT_HR(S_OK, filter_->QueryFilterInfo(&info));
    EXPECT_STREQ(L"Test Source", info.achName);
    ASSERT_NE(nullptr, info.pGraph);
    // Compared through IUnknown because two interfaces of one object may have different addresses.
    EXPECT_EQ(Identity(graph), Identity(info.pGraph));
    // The pointer in FILTER_INFO comes with a reference, which the caller has to release.
    EXPECT_EQ(graphRefs + 1, RefCountOf(graph));
    info.pGraph->Release();

    // The platform's clock, set and read back.
    IReferenceClock* clock = nullptr;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                                     reinterpret_cast<void**>(&clock)));
    ASSERT_HR(S_OK, filter_->SetSyncSource(clock));
    IReferenceClock* got = nullptr;
    ASSERT_HR(S_OK, filter_->GetSyncSource(&got));
    EXPECT_EQ(clock, got);
    got->Release();
    // A negative start value makes the check fail if the call succeeds without writing a time. The
    // exact value can't be known with a real clock, so it need only be above zero.
    REFERENCE_TIME t = -1;
    EXPECT_HR(S_OK, ctl_->CurrentStreamTime(&t));
    EXPECT_GT(t, 0);

    // Events reach the application through the graph's own sink. The graph's
    // default handling of EC_COMPLETE is turned off so it comes through as
    // posted; the filter puts itself in as its second parameter.
    IMediaEvent* events = nullptr;
    ASSERT_HR(S_OK, graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events)));
    ASSERT_HR(S_OK, events->CancelDefaultHandling(EC_COMPLETE));
    struct EventCase {
        long code;
        LONG_PTR param1, param2;
        // What the second parameter must be on arrival. EC_USER + 7 brings 22 through unchanged,
        // while the 77 posted with EC_COMPLETE is replaced by the filter's pointer.
        LONG_PTR expected2;
    };
    const EventCase eventCases[] = {
        {EC_USER + 7, 11, 22, 22},
        {EC_COMPLETE, 5, 77, reinterpret_cast<LONG_PTR>(filter_)},
    };
    for (const EventCase& c : eventCases) {
        EXPECT_HR(S_OK, ctl_->PostGraphEvent(c.code, c.param1, c.param2));
        long code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        // Waits up to 2000 milliseconds, so a lost event fails the test instead of blocking it.
        ASSERT_HR(S_OK, events->GetEvent(&code, &p1, &p2, 2000));
        EXPECT_EQ(c.code, code);
        EXPECT_EQ(c.param1, p1);
        EXPECT_EQ(c.expected2, p2);
        // Each event taken with GetEvent has to be given back this way, as its parameters may own
        // resources.
        events->FreeEventParams(code, p1, p2);
    }
    events->Release();

    ASSERT_HR(S_OK, graph->RemoveFilter(filter_));
    // The structure can be reused because the graph pointer from the first query was released.
    // Leaving the graph must clear both the name and the pointer.
    ASSERT_HR(S_OK, filter_->QueryFilterInfo(&info));
    EXPECT_EQ(L'\0', info.achName[0]);
    EXPECT_EQ(nullptr, info.pGraph);
    EXPECT_HR(E_NOTIMPL, ctl_->PostGraphEvent(EC_USER, 0, 0));
    ASSERT_HR(S_OK, filter_->SetSyncSource(nullptr));
    clock->Release();
    graph->Release();
}

// FILTER_INFO has room for 128 characters including the terminator. A name of 127 is kept whole,
// and names of 128 or 200 are cut to 127.
TEST_F(FilterTest, FilterNamesAreCutAndCleared)
{
    MakeFilter(1);
    struct Case {
        size_t length;
        size_t expected;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {126, 126}, {127, 127}, {128, 127}, {200, 127}};
    for (const Case& c : cases) {
        std::wstring name(c.length, L'n');
        // Changing letters instead of one repeated letter reveals a name that was shifted or cut
        // at the wrong end.
        for (size_t i = 0; i < c.length; ++i)
            name[i] = static_cast<wchar_t>(L'a' + i % 26);
        // A null graph with a name still stores the name, so cutting can be tested without a
        // filter graph.
        ASSERT_HR(S_OK, filter_->JoinFilterGraph(nullptr, name.c_str()));
        FILTER_INFO info = {};
        ASSERT_HR(S_OK, filter_->QueryFilterInfo(&info));
        EXPECT_EQ(name.substr(0, c.expected), std::wstring(info.achName)) << c.length;
    }
    // The previous name had 127 characters, so the empty result shows that a null name clears it.
    ASSERT_HR(S_OK, filter_->JoinFilterGraph(nullptr, nullptr));
    FILTER_INFO info = {};
    ASSERT_HR(S_OK, filter_->QueryFilterInfo(&info));
    EXPECT_EQ(L'\0', info.achName[0]);
}

// ---------------------------------------------------------------------------
// Pin ids and the pin enumerator

TEST_F(FilterTest, FindPinReadsTheIdAsADecimalPosition)
{
    MakeFilter(2);
    struct Case {
        const wchar_t* id;
        int pin;  // -1: none
    };
    // Ids count from 1 while pins are indexed from 0, so "2" is pin 1. Leading blanks, a plus
    // sign, leading zeros and trailing letters are accepted. The last two ids would both become 1
    // if cut to 32 bits (4294967297 is 2^32 + 1), so they check that large values are refused
    // instead of wrapping round to the first pin.
    const Case cases[] = {
        {L"1", 0},  {L"2", 1},  {L"3", -1},   {L"0", -1}, {L"", -1},           {L"abc", -1},         {L"-1", -1},
        {L" 2", 1}, {L"+1", 0}, {L"2abc", 1}, {L"02", 1}, {L"4294967297", -1}, {L"-4294967295", -1},
    };
    for (const Case& c : cases) {
        // Non-null at first, so an id that finds nothing is seen to clear the output.
        IPin* pin = reinterpret_cast<IPin*>(0x1);
        HRESULT hr = filter_->FindPin(c.id, &pin);
        if (c.pin < 0) {
            EXPECT_HR(VFW_E_NOT_FOUND, hr) << "id \"" << testing::PrintToString(std::wstring(c.id)) << "\"";
            EXPECT_EQ(nullptr, pin);
            continue;
        }
        ASSERT_HR(S_OK, hr) << testing::PrintToString(std::wstring(c.id));
        EXPECT_EQ(Pin(c.pin), pin);
        pin->Release();
    }
    // The id a pin reports finds that pin.
    for (int i = 0; i < 2; ++i) {
        LPWSTR id = nullptr;
        ASSERT_HR(S_OK, Pin(i)->QueryId(&id));
        IPin* pin = nullptr;
        EXPECT_HR(S_OK, filter_->FindPin(id, &pin));
        EXPECT_EQ(Pin(i), pin);
        if (pin)
            pin->Release();
        // QueryId allocates the string with the COM task allocator, and the caller frees it.
        CoTaskMemFree(id);
    }
}

// One step of an enumerator script and what it must give.
struct EnumStep {
    EnumOp op;
    // The number passed to Next or Skip; the rows for Reset and CloneAndSwitch give 0.
    ULONG count;
    HRESULT expected;
    ULONG fetched;
    int firstPin;  // index of the first pin returned, -1 for none
};

// One script and the number of pins its filter has. The description also becomes the test's name,
// so it must stay unique after its punctuation and blanks are replaced.
struct EnumCase {
    const char* what;
    int pins;
    std::vector<EnumStep> steps;
};

class PinEnumTest : public FilterModuleTest, public testing::WithParamInterface<EnumCase> {};

TEST_P(PinEnumTest, FollowsTheScript)
{
    const EnumCase& c = GetParam();
    MakeFilter(c.pins);
    IEnumPins* e = nullptr;
    ASSERT_HR(S_OK, filter_->EnumPins(&e));
    int stepNumber = 0;
    for (const EnumStep& step : c.steps) {
        SCOPED_TRACE(testing::Message() << "step " << stepNumber++);
        // Cleared for each step, and larger than the two pins a script asks for at most, so
        // writing past the requested count shows up too.
        IPin* pins[4] = {};
        // A fatal check inside a helper ends only the helper; this wrapper ends the test as well,
        // before wrong pins are looked at.
        ASSERT_NO_FATAL_FAILURE(ApplyEnumOp(e, step.op, step.count, step.expected, step.fetched, pins));
        for (ULONG i = 0; i < 4; ++i) {
            // The pins of one step must follow one another from firstPin. After skipping one of
            // two, Next for 2 fetches one, so slot 0 must be Pin(1) and the other slots must be
            // null.
            if (step.firstPin >= 0 && i < step.fetched) {
                EXPECT_EQ(Pin(step.firstPin + static_cast<int>(i)), pins[i]);
            } else if (step.op == EnumOp::Next || step.op == EnumOp::NextNoCount) {
                EXPECT_EQ(nullptr, pins[i]);
            }
            // Next hands out each pin with a reference, which would otherwise keep the filter
            // alive.
            if (pins[i])
                pins[i]->Release();
        }
    }
    e->Release();
}

// Each step lists the operation, its count, the expected result, the number fetched and the first
// pin. Next gives what is left and returns S_FALSE when that is less than asked: 2 of 1 fetches
// one. Skip is all or nothing: 3 of 2 returns S_FALSE and moves nothing, so the following Next
// still gets both pins. Without a count pointer only a request for one pin is valid.
INSTANTIATE_TEST_SUITE_P(
    Scripts, PinEnumTest,
    testing::Values(
        EnumCase {"next past the end", 1, {{EnumOp::Next, 1, S_OK, 1, 0}, {EnumOp::Next, 1, S_FALSE, 0, -1}}},
        EnumCase {"skip at the end", 1, {{EnumOp::Next, 1, S_OK, 1, 0}, {EnumOp::Skip, 1, S_FALSE, 0, -1}}},
        EnumCase {"reset starts over",
                  1,
                  {{EnumOp::Next, 1, S_OK, 1, 0}, {EnumOp::Reset, 0, S_OK, 0, -1}, {EnumOp::Next, 1, S_OK, 1, 0}}},
        EnumCase {"more than there are", 1, {{EnumOp::Next, 2, S_FALSE, 1, 0}}},
        EnumCase {"more than one without a count", 1, {{EnumOp::NextNoCount, 2, E_INVALIDARG, 0, -1}}},
        EnumCase {"one without a count", 1, {{EnumOp::NextNoCount, 1, S_OK, 1, 0}}},
        EnumCase {"none", 2, {{EnumOp::Next, 0, S_FALSE, 0, -1}, {EnumOp::Next, 2, S_OK, 2, 0}}},
        EnumCase {"skip too far keeps the position",
                  2,
                  {{EnumOp::Skip, 3, S_FALSE, 0, -1}, {EnumOp::Skip, 0, S_OK, 0, -1}, {EnumOp::Next, 2, S_OK, 2, 0}}},
        EnumCase {"skip one of two", 2, {{EnumOp::Skip, 1, S_OK, 0, -1}, {EnumOp::Next, 2, S_FALSE, 1, 1}}},
        EnumCase {"skip all then next", 2, {{EnumOp::Skip, 2, S_OK, 0, -1}, {EnumOp::Next, 1, S_FALSE, 0, -1}}},
        EnumCase {"a clone continues where it was made",
                  2,
                  {{EnumOp::Next, 1, S_OK, 1, 0},
                   {EnumOp::CloneAndSwitch, 0, S_OK, 0, -1},
                   {EnumOp::Next, 1, S_OK, 1, 1},
                   {EnumOp::Next, 1, S_FALSE, 0, -1}}},
        EnumCase {"a clone of a finished enumerator",
                  1,
                  {{EnumOp::Next, 1, S_OK, 1, 0},
                   {EnumOp::CloneAndSwitch, 0, S_OK, 0, -1},
                   {EnumOp::Next, 1, S_FALSE, 0, -1},
                   {EnumOp::Reset, 0, S_OK, 0, -1},
                   {EnumOp::Next, 1, S_OK, 1, 0}}}),
    [](const testing::TestParamInfo<EnumCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "skip one of
        // two" becomes "skip_one_of_two".
        std::string name = info.param.what;
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // may hold.
        for (char& ch : name)
            ch = isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

class PinEnumEdgeTest : public FilterModuleTest {};

TEST_F(PinEnumEdgeTest, InterfaceNullPointersAndLifetime)
{
    MakeFilter(1);
    IEnumPins* e = nullptr;
    ASSERT_HR(S_OK, filter_->EnumPins(&e));
    EXPECT_EQ(2u, RefCountOf(filter_));  // the enumerator holds its filter
    EXPECT_HR(E_POINTER, e->Next(1, nullptr, nullptr));
    EXPECT_HR(E_POINTER, e->Clone(nullptr));
    EXPECT_HR(E_POINTER, e->QueryInterface(IID_IEnumPins, nullptr));
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_HR(E_NOINTERFACE, e->QueryInterface(IID_IEnumMediaTypes, &out));
    EXPECT_EQ(nullptr, out);
    // Adds a second reference to the enumerator itself, which is why the next Release returns 1
    // and not 0.
    ASSERT_HR(S_OK, e->QueryInterface(IID_IUnknown, &out));
    EXPECT_EQ(static_cast<void*>(e), out);
    EXPECT_EQ(1u, e->Release());  // AddRef/Release report the enumerator's own count
    EXPECT_EQ(2u, e->AddRef());
    EXPECT_EQ(1u, e->Release());

    // The enumerator keeps the filter alive after the client let go of it.
    filter_->Release();
    filter_ = nullptr;
    EXPECT_HR(S_FALSE, module_.CanUnloadNow());
    IPin* pin = nullptr;
    ULONG fetched = 0;
    ASSERT_HR(S_OK, e->Next(1, &pin, &fetched));
    // Begins as the opposite direction, so the check passes only if the pin, still working after
    // the client's release, really writes its answer.
    PIN_DIRECTION dir = PINDIR_INPUT;
    EXPECT_HR(S_OK, pin->QueryDirection(&dir));
    EXPECT_EQ(PINDIR_OUTPUT, dir);
    // The pin goes first, leaving the enumerator with the filter's last reference.
    pin->Release();
    LONG destroyedBefore = destroyed_();
    // Destroying the enumerator releases its filter, which is destroyed in the same call.
    EXPECT_EQ(0u, e->Release());
    EXPECT_EQ(destroyedBefore + 1, destroyed_());
}

TEST_F(PinEnumEdgeTest, APinMissingFromTheListFailsNextWithoutHandingOutAny)
{
    MakeFilter(2);
    IEnumPins* e = nullptr;
    ASSERT_HR(S_OK, filter_->EnumPins(&e));
    // The filter still claims two pins but has none at index 1, so Next fails after it has already
    // taken the first.
    ctl_->Script().missingPin = 1;
    IPin* pins[2] = {};
    // A wrong start value shows that the failing call sets the count to 0 itself.
    ULONG fetched = 99;
    EXPECT_HR(VFW_E_ENUM_OUT_OF_SYNC, e->Next(2, pins, &fetched));
    EXPECT_EQ(0u, fetched);
    EXPECT_EQ(nullptr, pins[0]);
    // The first pin had been referenced before the failure. A count of 3 here would mean that Next
    // kept that reference without handing the pin out.
    EXPECT_EQ(2u, RefCountOf(filter_));  // the test's and the enumerator's
    ctl_->Script().missingPin = -1;
    e->Release();
}

TEST_F(PinEnumEdgeTest, AChangedPinListResynchronisesNextButNotSkipOrClone)
{
    MakeFilter(2);
    IEnumPins* e = nullptr;
    ASSERT_HR(S_OK, filter_->EnumPins(&e));
    IPin* pin = nullptr;
    // Leaves the enumerator at position 1, with Pin(0) remembered as handed out.
    ASSERT_HR(S_OK, e->Next(1, &pin, nullptr));
    EXPECT_EQ(Pin(0), pin);
    pin->Release();

    // The enumerator recorded the earlier version when it was made; the difference is how it
    // notices that the list has changed.
    ctl_->Script().pinListVersion = 2;
    EXPECT_HR(VFW_E_ENUM_OUT_OF_SYNC, e->Skip(1));
    // Preset to a non-null value, to show that the failing Clone clears its output.
    IEnumPins* clone = reinterpret_cast<IEnumPins*>(0x1);
    EXPECT_HR(VFW_E_ENUM_OUT_OF_SYNC, e->Clone(&clone));
    EXPECT_EQ(nullptr, clone);
    // Next starts over but does not hand out the first pin a second time.
    IPin* pins[2] = {};
    ULONG fetched = 0;
    // Next goes back to the start, passes over Pin(0) and delivers Pin(1). That is one of the two
    // requested, hence S_FALSE with a count of 1.
    EXPECT_HR(S_FALSE, e->Next(2, pins, &fetched));
    EXPECT_EQ(1u, fetched);
    EXPECT_EQ(Pin(1), pins[0]);
    EXPECT_EQ(nullptr, pins[1]);
    if (pins[0])
        pins[0]->Release();
    // In step again: Skip works, and Reset forgets what was handed out.
    EXPECT_HR(S_OK, e->Skip(0));
    ASSERT_HR(S_OK, e->Reset());
    // Pin(0) comes out again, which it would not if Reset had kept the record of pins handed out.
    ASSERT_HR(S_OK, e->Next(1, &pin, nullptr));
    EXPECT_EQ(Pin(0), pin);
    pin->Release();
    e->Release();
    ctl_->Script().pinListVersion = 1;
}

}  // namespace
