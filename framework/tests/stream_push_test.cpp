// The push stream's worker protocol, push loop and pin hooks, driven through
// the test module's filter against a scripted downstream pin and the
// platform's memory allocator.
#include <objbase.h>
#include <strmif.h>
#include <evcode.h>
#include <errors.h>
#include <uuids.h>

#include <string>

#include <gtest/gtest.h>

#include "framework/tests/fake_peers.h"
#include "framework/tests/stream_test_module.h"
#include "framework/tests/stream_watchdog.h"
#include "framework/tests/streaming_calls.h"
#include "framework/tests/test_support.h"

namespace {

using namespace qbxtest;
namespace cmd = streamtest;

// Serves as the default limit for WaitFor and as the limit for the bounded calls. It is a ceiling
// for failures, not a normal duration: a poll returns as soon as its condition holds.
constexpr DWORD kBound = 10000;  // ms any single step may take

// Polls until pred holds; false after ms.
template <typename Pred>
bool WaitFor(Pred pred, DWORD ms = kBound)
{
    const DWORD start = GetTickCount();
    while (!pred()) {
        // The unsigned subtraction stays right when the tick count wraps: a start of 0xFFFFFFF0
        // and a current count of 0x10 give 32 ms. The condition is tested before the clock, so it
        // is tried at least once even with a limit of 0.
        if (GetTickCount() - start > ms)
            return false;
        Sleep(2);
    }
    return true;
}

class PushStream : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, but TearDown still runs. The interface pointers
    // therefore start as null, and TearDown checks them before use.
    void SetUp() override
    {
        ASSERT_TRUE(module_.Loaded());
        IClassFactory* factory = nullptr;
        ASSERT_HR(S_OK, module_.GetClassObject(CLSID_StreamTestSource, IID_IClassFactory,
                                               reinterpret_cast<void**>(&factory)));
        HRESULT hr = factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter_));
        factory->Release();
        ASSERT_HR(S_OK, hr);
        ASSERT_HR(S_OK, filter_->QueryInterface(IID_IStreamTestProbe, reinterpret_cast<void**>(&probe_)));
        ASSERT_HR(S_OK, filter_->FindPin(L"1", &pin_));
        ASSERT_HR(S_OK, filter_->JoinFilterGraph(&graph_, L"stream test"));
    }

    void TearDown() override
    {
        // A filter stuck in a deadlock is left as it is, with everything it
        // uses: stopping or releasing it would hang too.
        if (abandoned_) {
            anyAbandoned_ = true;
            return;
        }
        // The worker is stopped before anything it delivers through is taken apart. Both ends of
        // the connection are then disconnected, because each side may hold a reference on the
        // other.
        if (filter_) {
            RunBounded("stop at tear-down", kBound, [&] { filter_->Stop(); });
            if (pin_)
                pin_->Disconnect();
            downstream_.Disconnect();
            // By DirectShow's rule a filter keeps no counted reference on its graph, so it has to
            // leave the graph before graph_ is deleted below.
            filter_->JoinFilterGraph(nullptr, nullptr);
        }
        downstream_.ReleaseHeld();
        if (pin_)
            pin_->Release();
        if (probe_)
            probe_->Release();
        if (filter_) {
            // The pin and the probe are released first, so this is the last reference the fixture
            // holds. Anything but 0 means that someone else still holds the filter.
            EXPECT_EQ(0u, filter_->Release());
        }
        // The one reference left is the fixture's own.
        EXPECT_EQ(1, downstream_.Refs()) << "references on the downstream pin leaked";
        EXPECT_EQ(1, graph_.Refs());
        // A filter left stuck by an earlier test keeps the module busy.
        if (!anyAbandoned_) {
            EXPECT_HR(S_OK, module_.CanUnloadNow());
        }
        // Both members are references bound to heap objects, so they are deleted through their
        // addresses. The early return for an abandoned filter skips this and leaves them alive.
        delete &downstream_;
        delete &graph_;
    }

    void Script(const StreamTestScript& script) { ASSERT_HR(S_OK, probe_->SetScript(&script)); }
    void Connect() { ASSERT_HR(S_OK, pin_->Connect(&downstream_, nullptr)); }

    StreamTestCounters Counters()
    {
        StreamTestCounters c = {};
        probe_->GetCounters(&c);
        return c;
    }

    HRESULT Bounded(const char* what, const std::function<HRESULT()>& call)
    {
        // The result starts as a failure, so a call that has stored no answer cannot pass for
        // S_OK.
        HRESULT hr = E_UNEXPECTED;
        RunBounded(what, kBound, [&] { hr = call(); });
        return hr;
    }
    HRESULT Pause()
    {
        return Bounded("Pause", [&] { return filter_->Pause(); });
    }
    HRESULT Stop()
    {
        return Bounded("Stop", [&] { return filter_->Stop(); });
    }
    // Hands a code straight to the worker through the probe instead of going through the filter's
    // Pause or Stop, and returns the worker's reply. That lets a test send codes the filter would
    // have no reason to send in its current state.
    HRESULT Command(DWORD code)
    {
        return Bounded("command", [&] { return probe_->SendWorkerCommand(code); });
    }

    // Stops the filter and checks that the worker thread has ended.
    void StopAndCheckJoined()
    {
        EXPECT_HR(S_OK, Stop());
        const StreamTestCounters c = Counters();
        // The two checks differ. hasThread says whether a thread is still held, which can be true
        // of one that has already ended, while liveWorkers counts the workers still running.
        EXPECT_FALSE(c.hasThread);
        EXPECT_EQ(0, c.liveWorkers);
    }

    // Members are destroyed in reverse order, so the COM scope below ends before the module object
    // goes.
    ComServerModule module_ {"stream_test_module.dll"};
    ScopedCoInit com_;
    // On the heap, so that a filter left stuck never sees them go.
    fakepeer::CFakeInputPin& downstream_ = *new fakepeer::CFakeInputPin(fakepeer::Lifetime::OwnedByTest);
    fakepeer::CFakeEventGraph& graph_ = *new fakepeer::CFakeEventGraph;
    // Set by a test whose call on the streaming thread did not come back. It makes TearDown leave
    // the filter, its interfaces and both fakes untouched.
    bool abandoned_ = false;
    // Static, because each test gets a fresh fixture while a stuck filter stays for the rest of
    // the process. Once set it stays set, and it turns off just the unload check.
    static inline bool anyAbandoned_ = false;
    IBaseFilter* filter_ = nullptr;
    IStreamTestProbe* probe_ = nullptr;
    IPin* pin_ = nullptr;
};

// How a stream ends, by what FillSample answers after its samples.
struct FillEnding {
    const char* name;
    // Samples filled before endResult is returned; 0 makes the very first fill return it.
    LONG samples;
    HRESULT endResult;
    bool abortEvent;  // EC_ERRORABORT with endResult expected
};
void PrintTo(const FillEnding& e, std::ostream* os) { *os << e.name; }

class PushStreamEnding : public PushStream, public ::testing::WithParamInterface<FillEnding> {};

TEST_P(PushStreamEnding, DeliversEverySampleThenOneEndOfStream)
{
    const FillEnding& e = GetParam();
    StreamTestScript script;
    script.samples = e.samples;
    script.endResult = e.endResult;
    Script(script);
    Connect();

    EXPECT_HR(S_OK, Pause());
    ASSERT_TRUE(WaitFor([&] { return downstream_.calls.endOfStream.load() > 0; }));
    // The worker goes idle: nothing more is filled until it is stopped.
    Sleep(30);
    const StreamTestCounters c = Counters();
    // The extra fill is the one that returns endResult and delivers nothing. With 5 samples there
    // are 6 fills, 5 accepted samples and a last number of 4. With 0 samples there is 1 fill, and
    // the last number stays at -1.
    EXPECT_EQ(e.samples + 1, c.fills);
    EXPECT_EQ(e.samples, downstream_.accepted.load());
    EXPECT_EQ(e.samples - 1, downstream_.lastNumber.load()) << "the last sample number delivered";
    EXPECT_EQ(0, downstream_.outOfOrder.load());
    EXPECT_EQ(1, downstream_.calls.endOfStream.load());
    // The end of the stream does not end the thread. It stays available for commands until the
    // filter stops.
    EXPECT_TRUE(c.hasThread);
    EXPECT_EQ(1, c.playbackStarts);

    const auto events = graph_.Events();
    if (e.abortEvent) {
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(EC_ERRORABORT, events[0].code);
        EXPECT_HR(e.endResult, static_cast<HRESULT>(events[0].param1));
        EXPECT_EQ(0, events[0].param2);
    } else {
        EXPECT_TRUE(events.empty());
    }

    StopAndCheckJoined();
    EXPECT_EQ(0, Counters().workerResult);
    // Checked again after the stop, because stopping an idle worker must not send a second end of
    // stream.
    EXPECT_EQ(1, downstream_.calls.endOfStream.load());
}

// S_FALSE is the one answer here that counts as a regular end. VFW_S_NO_MORE_ITEMS passes
// SUCCEEDED, yet it must be reported as an abort, so a push loop that tested only for failure
// codes would fail the last row.
INSTANTIATE_TEST_SUITE_P(Endings, PushStreamEnding,
                         ::testing::Values(FillEnding {"EndsAtOnce", 0, S_FALSE, false},
                                           FillEnding {"EndsAfterSamples", 5, S_FALSE, false},
                                           FillEnding {"FailsAtOnce", 0, E_ACCESSDENIED, true},
                                           FillEnding {"FailsAfterSamples", 3, E_OUTOFMEMORY, true},
                                           FillEnding {"OtherSuccessCodeAborts", 2, VFW_S_NO_MORE_ITEMS, true}),
                         [](const ::testing::TestParamInfo<FillEnding>& info) { return std::string(info.param.name); });

TEST_F(PushStream, AFailureOutsideAGraphStillEndsTheStream)
{
    // Without a graph there is nobody to notify of the error. The end of stream must still go out,
    // or downstream would wait for data that does not come.
    ASSERT_HR(S_OK, filter_->JoinFilterGraph(nullptr, nullptr));
    StreamTestScript script;
    script.samples = 1;
    script.endResult = E_FAIL;
    Script(script);
    Connect();
    EXPECT_HR(S_OK, Pause());
    ASSERT_TRUE(WaitFor([&] { return downstream_.calls.endOfStream.load() > 0; }));
    EXPECT_EQ(1, downstream_.accepted.load());
    EXPECT_TRUE(graph_.Events().empty());
    StopAndCheckJoined();
}

// Downstream ending the stream: the loop stops quietly.
struct Refusal {
    const char* name;
    HRESULT answer;
};
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class PushStreamRefused : public PushStream, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PushStreamRefused, EndsThePushLoopWithoutEndOfStream)
{
    Script(StreamTestScript {});
    // Three samples are accepted and the fourth gets the answer under test, which is why four
    // deliveries and four fills are expected below.
    downstream_.script.acceptSamples = 3;
    downstream_.script.receiveAfter = GetParam().answer;
    Connect();

    EXPECT_HR(S_OK, Pause());
    ASSERT_TRUE(WaitFor([&] { return downstream_.calls.receive.load() >= 4; }));
    // That something does not happen cannot be polled for, so the worker gets a short time in
    // which a wrong fifth delivery would show.
    Sleep(30);
    EXPECT_EQ(4, downstream_.calls.receive.load()) << "nothing is delivered after the refusal";
    EXPECT_EQ(4, Counters().fills);
    // A refusal is handled differently from a failing fill. Even when Receive returns E_FAIL, the
    // loop sends no end of stream and reports no event, because it was downstream that ended the
    // flow.
    EXPECT_EQ(0, downstream_.calls.endOfStream.load());
    EXPECT_TRUE(graph_.Events().empty());
    StopAndCheckJoined();
}

INSTANTIATE_TEST_SUITE_P(Answers, PushStreamRefused,
                         ::testing::Values(Refusal {"SFalse", S_FALSE}, Refusal {"Failure", E_FAIL},
                                           Refusal {"Flushing", VFW_E_WRONG_STATE}),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(PushStream, AFreshWorkerAnswersOnlyInitialize)
{
    // Starts the thread without connecting or pausing, so no Initialize has been sent yet and the
    // worker is still in its first state.
    ASSERT_HR(S_OK, probe_->StartWorker());
    EXPECT_HR(S_FALSE, probe_->StartWorker()) << "one thread at a time";
    // Even Stop and Exit are refused in this state. A started worker therefore has to be
    // initialized before it can be told to exit.
    for (DWORD code : {cmd::Pause, cmd::Unassigned, cmd::Stop, cmd::Exit, DWORD {17}})
        EXPECT_HR(E_UNEXPECTED, Command(code)) << "command " << code;
    // The start hook runs on Initialize, not when the thread is created.
    EXPECT_EQ(0, Counters().workerStarts);

    EXPECT_HR(S_OK, Command(cmd::Initialize));
    EXPECT_EQ(1, Counters().workerStarts);
    // Idle: a second Initialize and unknown codes are not implemented.
    EXPECT_HR(E_NOTIMPL, Command(cmd::Initialize));
    EXPECT_HR(E_NOTIMPL, Command(cmd::Unassigned));
    EXPECT_HR(E_NOTIMPL, Command(17));
    EXPECT_HR(S_OK, Command(cmd::Stop));
    EXPECT_HR(S_OK, Command(cmd::Exit));
    // Joining comes after Exit has been answered, since it waits for the thread to finish. The
    // time limit turns a worker that ignores Exit into a failure.
    RunBounded("join", kBound, [&] { probe_->JoinWorker(); });

    const StreamTestCounters c = Counters();
    EXPECT_FALSE(c.hasThread);
    EXPECT_EQ(0, c.workerResult);
    EXPECT_EQ(1, c.workerStops);
    EXPECT_EQ(0, c.playbackStarts);
    EXPECT_HR(E_FAIL, probe_->SendWorkerCommand(cmd::Stop)) << "no thread any more";
}

TEST_F(PushStream, CommandsWhilePushingKeepItGoingUntilStop)
{
    Script(StreamTestScript {});
    Connect();
    EXPECT_HR(S_OK, Pause());
    ASSERT_TRUE(WaitFor([&] { return Counters().filled > 10; }));

    // Pause and stray codes are answered in the push loop, which goes on.
    for (DWORD code : {cmd::Pause, cmd::Unassigned, cmd::Initialize, DWORD {17}}) {
        const HRESULT expected = code == cmd::Pause ? S_OK : E_UNEXPECTED;
        EXPECT_HR(expected, Command(code)) << "command " << code;
        // Read after the reply, so six further samples show that the loop outlived the command and
        // not just that a fill already under way was completed.
        const LONG before = Counters().filled;
        EXPECT_TRUE(WaitFor([&] { return Counters().filled > before + 5; })) << "pushing stopped after " << code;
    }
    EXPECT_EQ(1, Counters().playbackStarts);

    // Stop returns the worker to idle with one reply.
    EXPECT_HR(S_OK, Command(cmd::Stop));
    // An exact comparison is possible because the push loop must be over by the time Stop is
    // answered. If the reply came from inside a loop that went on, the count would still grow.
    const LONG stopped = Counters().fills;
    Sleep(30);
    EXPECT_EQ(stopped, Counters().fills) << "idle after Stop";
    EXPECT_HR(E_NOTIMPL, Command(cmd::Initialize)) << "idle, not pushing";

    // A later Pause starts a new push loop.
    EXPECT_HR(S_OK, Command(cmd::Pause));
    EXPECT_TRUE(WaitFor([&] { return Counters().fills > stopped + 5; }));
    EXPECT_EQ(2, Counters().playbackStarts);

    StopAndCheckJoined();
    EXPECT_EQ(0, Counters().workerResult);
    EXPECT_EQ(0, downstream_.outOfOrder.load());
    EXPECT_EQ(0, downstream_.calls.endOfStream.load());
}

TEST_F(PushStream, FailedWorkerStartFailsPauseAndLaterActivations)
{
    StreamTestScript script;
    // This is the answer of the start hook, which runs on Initialize. The test follows it back to
    // the caller of Pause.
    script.workerStartResult = E_ACCESSDENIED;
    Script(script);
    Connect();

    EXPECT_HR(E_ACCESSDENIED, Pause());
    // Preset to a wrong state, so the check below passes only if GetState has written the
    // variable.
    FILTER_STATE state = State_Running;
    EXPECT_HR(S_OK, filter_->GetState(0, &state));
    EXPECT_EQ(State_Stopped, state);
    StreamTestCounters c = Counters();
    EXPECT_EQ(1, c.workerStarts);
    // The stop hook runs even after a failed start, so it has to cope with whatever the start hook
    // left half done.
    EXPECT_EQ(1, c.workerStops);
    // The thread ends by itself after it has replied, and nobody has joined it, so its result may
    // appear a little after Pause returns. The snapshot c was taken before this wait.
    EXPECT_TRUE(WaitFor([&] { return Counters().workerResult == 1; }));
    EXPECT_TRUE(c.hasThread) << "the ended thread stays held";
    EXPECT_EQ(0, c.fills);

    // The script would still make the start hook return E_ACCESSDENIED. E_FAIL therefore shows
    // that Pause was turned down earlier, without running the hook again.
    EXPECT_HR(E_FAIL, Pause()) << "no second thread while the first is held";
    EXPECT_HR(S_OK, Stop());
}

TEST_F(PushStream, AnUnconnectedStreamStartsNoWorker)
{
    // A filter whose pin has no peer still changes state successfully; its stream simply stays
    // inactive.
    EXPECT_HR(S_OK, Pause());
    EXPECT_HR(S_OK, filter_->Run(0));
    EXPECT_FALSE(Counters().hasThread);
    EXPECT_HR(S_OK, Stop());
    EXPECT_EQ(0, Counters().workerStarts);
}

TEST_F(PushStream, StopFreesAWorkerBlockedInGetBuffer)
{
    StreamTestScript script;
    script.buffers = 2;
    Script(script);
    downstream_.SetHolding(true);  // every buffer stays downstream
    Connect();

    EXPECT_HR(S_OK, Pause());
    ASSERT_TRUE(WaitFor([&] { return downstream_.HeldCount() >= 2; }));
    Sleep(50);
    const LONG fills = Counters().fills;
    // A fill needs a buffer first. Both buffers are held downstream, so the worker stays in its
    // third GetBuffer call and the fill count stays at 2.
    EXPECT_EQ(static_cast<LONG>(downstream_.HeldCount()), fills) << "the worker waits for a buffer";

    // Decommitting the allocator makes a blocked GetBuffer return with an error. Stop has to do
    // that before it waits for the worker; in the other order each would wait for the other.
    StopAndCheckJoined();
    EXPECT_EQ(fills, Counters().fills);
    EXPECT_EQ(0, downstream_.calls.endOfStream.load());

    // The buffers come back and the next run pushes again.
    downstream_.ReleaseHeld();
    downstream_.SetHolding(false);
    EXPECT_HR(S_OK, Pause());
    EXPECT_TRUE(WaitFor([&] { return Counters().filled > fills + 5; }));
    StopAndCheckJoined();
}

TEST_F(PushStream, DownstreamAllocatorIsUsedWhenOffered)
{
    StreamTestScript script;
    script.samples = 8;
    Script(script);
    IMemAllocator* own = nullptr;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                     reinterpret_cast<void**>(&own)));
    downstream_.script.allocator = own;
    Connect();
    IMemAllocator* offered = nullptr;
    ASSERT_HR(S_OK, downstream_.GetAllocator(&offered));
    // NotifyAllocator must have passed on the very allocator that downstream offered, not one made
    // by the output pin.
    EXPECT_EQ(offered, downstream_.notified);
    offered->Release();

    EXPECT_HR(S_OK, Pause());
    ASSERT_TRUE(WaitFor([&] { return downstream_.calls.endOfStream.load() > 0; }));
    EXPECT_EQ(8, downstream_.accepted.load());
    EXPECT_NE(GetCurrentThreadId(), downstream_.receiveThreadId.load());
    EXPECT_EQ(Counters().workerThreadId, downstream_.receiveThreadId.load()) << "delivery runs on the worker";
    StopAndCheckJoined();
    // Cleared before the release, so the fake no longer refers to the allocator when this test
    // gives up its reference.
    downstream_.script.allocator = nullptr;
    own->Release();
}

TEST_F(PushStream, OffersExactlyOneTypeAndComparesWithoutSampleSize)
{
    AM_MEDIA_TYPE preferred = {};
    ASSERT_HR(S_OK, probe_->TypeAt(0, &preferred));
    EXPECT_EQ(MEDIATYPE_Audio, preferred.majortype);
    EXPECT_EQ(FORMAT_WaveFormatEx, preferred.formattype);

    AM_MEDIA_TYPE other = {};
    // An index past the end gives a success code that is not S_OK, while a negative index is an
    // error. Callers that test only with SUCCEEDED would take the first for a type.
    EXPECT_HR(VFW_S_NO_MORE_ITEMS, probe_->TypeAt(1, &other));
    EXPECT_HR(E_INVALIDARG, probe_->TypeAt(-1, &other));

    EXPECT_HR(S_OK, probe_->CheckType(&preferred));
    // A shallow copy: it shares the format block with preferred, as wrongSub does below. The block
    // is freed once, through preferred, at the end of the test.
    AM_MEDIA_TYPE sized = preferred;
    sized.lSampleSize = 4096;
    sized.bFixedSizeSamples = FALSE;
    EXPECT_HR(S_OK, probe_->CheckType(&sized)) << "sample size plays no part";
    AM_MEDIA_TYPE wrongSub = preferred;
    wrongSub.subtype = MEDIASUBTYPE_IEEE_FLOAT;
    EXPECT_HR(E_FAIL, probe_->CheckType(&wrongSub));
    // QueryAccept turns the pin's failure code into S_FALSE, so the caller sees a plain no and not
    // an error.
    EXPECT_HR(S_FALSE, pin_->QueryAccept(&wrongSub));

    // The enumerator hands out the same type once.
    IEnumMediaTypes* types = nullptr;
    ASSERT_HR(S_OK, pin_->EnumMediaTypes(&types));
    AM_MEDIA_TYPE* got[2] = {};
    ULONG fetched = 0;
    // Two types are asked for and one exists, so Next fills one slot and returns S_FALSE.
    EXPECT_HR(S_FALSE, types->Next(2, got, &fetched));
    ASSERT_EQ(1u, fetched);
    EXPECT_EQ(preferred.subtype, got[0]->subtype);
    EXPECT_EQ(preferred.cbFormat, got[0]->cbFormat);
    if (got[0]->cbFormat)
        CoTaskMemFree(got[0]->pbFormat);
    // The enumerator's caller owns both the structure and its format block. The block has to be
    // freed first, because the structure holds the pointer to it.
    CoTaskMemFree(got[0]);
    types->Release();
    CoTaskMemFree(preferred.pbFormat);
}

TEST_F(PushStream, QueryIdNamesTheFirstStreamOneAndFindPinMapsItBack)
{
    EXPECT_HR(E_POINTER, pin_->QueryId(nullptr));
    LPWSTR id = nullptr;
    ASSERT_HR(S_OK, pin_->QueryId(&id));
    EXPECT_STREQ(L"1", id);
    IPin* found = nullptr;
    ASSERT_HR(S_OK, filter_->FindPin(id, &found));
    // FindPin must return the same pin object and not merely one with the same name. It also
    // returns a counted reference, which is released next.
    EXPECT_EQ(pin_, found);
    found->Release();
    CoTaskMemFree(id);
}

// Repositioning a stream that pushes: wherever its worker is, downstream is
// flushed, nothing of the old place arrives after EndFlush, and the stream
// goes on from the new place with a new segment and a discontinuity.
struct Repositioning {
    const char* name;
    LONG samples;       // of the script; -1: the stream never ends
    DWORD fillDelayMs;  // of the script
    LONG buffers;       // of the script
    bool holding;       // downstream keeps every sample until it is flushed
    LONG holdReceive;   // downstream holds this delivery until the flush; -1: none
    LONG next;          // the number the stream moves to
    int newSamples;     // samples of the new place to wait for
};
void PrintTo(const Repositioning& r, std::ostream* os) { *os << r.name; }

class PushStreamRepositioning : public PushStream, public ::testing::WithParamInterface<Repositioning> {};

TEST_P(PushStreamRepositioning, FlushesAndGoesOnFromTheNewPlace)
{
    const Repositioning& r = GetParam();
    StreamTestScript script;
    script.samples = r.samples;
    script.fillDelayMs = r.fillDelayMs;
    script.buffers = r.buffers;
    Script(script);
    downstream_.script.logCalls = true;
    downstream_.script.holdReceive = r.holdReceive;
    downstream_.SetHolding(r.holding);
    Connect();
    EXPECT_HR(S_OK, Pause());

    // Where the worker is when the stream moves.
    LONG filling = -1;  // the number of the sample it fills
    // Each row takes one branch, which waits until the worker has reached the place under test.
    // Moving the stream earlier would test some other place without any sign of it.
    if (r.holdReceive >= 0) {
        ASSERT_TRUE(downstream_.WaitHeld(kBound)) << "held in a delivery";
    } else if (r.holding) {
        ASSERT_TRUE(WaitFor([&] { return downstream_.HeldCount() >= static_cast<size_t>(r.buffers); }));
        Sleep(50);
        ASSERT_EQ(r.buffers, Counters().fills) << "waiting for a buffer";
    } else if (r.samples >= 0) {
        ASSERT_TRUE(WaitFor([&] { return downstream_.calls.endOfStream.load() == 1; })) << "idle after the end";
    } else {
        ASSERT_TRUE(WaitFor([&] {
            const StreamTestCounters c = Counters();
            // fills counts a call when it begins and filled when its sample is done, so a
            // difference of one means the worker is inside FillSample now.
            return c.filled >= 2 && c.fills == c.filled + 1;
        })) << "inside a fill";
        // Samples are numbered from 0, so the count of finished ones is the number of the one in
        // progress: with samples 0 and 1 done, filled is 2 and sample 2 is being filled. The delay
        // of 150 ms leaves time to read this and move the stream.
        filling = Counters().filled;
    }
    // Bounded, because the move has to get the worker out of a delivery, a fill or a wait for a
    // buffer, and would hang if it failed to.
    EXPECT_HR(S_OK, Bounded("Reposition", [&] { return probe_->Reposition(r.next); }));
    const auto newSamples = [&] {
        int n = 0;
        for (const fakepeer::PeerEvent& e : downstream_.Log())
            n += e.kind == fakepeer::PeerEvent::Sample && e.number >= r.next;
        return n;
    };
    ASSERT_TRUE(WaitFor([&] { return newSamples() >= r.newSamples; }));
    StopAndCheckJoined();

    const std::vector<fakepeer::PeerEvent> log = downstream_.Log();
    using Kind = fakepeer::PeerEvent::Kind;
    // One index walks the whole log and each stage starts where the last one stopped: old samples,
    // BeginFlush, refused samples, EndFlush, NewSegment, new samples. An event out of order
    // therefore fails in the stage where it turns up.
    size_t i = 0;
    // The old place, then the flush: only refused samples of the old place
    // come inside it, and no end of stream.
    LONG old = -1;
    // Events other than samples are passed over here, since the row that is idle after its end has
    // already logged an end of stream.
    for (; i < log.size() && log[i].kind != Kind::BeginFlush; ++i) {
        if (log[i].kind == Kind::Sample) {
            EXPECT_EQ(++old, log[i].number);
            EXPECT_FALSE(log[i].discontinuity);
        }
    }
    ASSERT_LT(i, log.size()) << "no BeginFlush";
    for (++i; i < log.size() && log[i].kind != Kind::EndFlush; ++i) {
        EXPECT_EQ(Kind::Sample, log[i].kind) << "event " << i << " inside the flush";
        EXPECT_LT(log[i].number, r.next);
        EXPECT_TRUE(log[i].flushing);
    }
    ASSERT_LT(i, log.size()) << "no EndFlush";
    ASSERT_LT(++i, log.size());
    EXPECT_EQ(Kind::NewSegment, log[i].kind) << "right after EndFlush";
    // The segment carries the absolute position and the samples count from its start. After a move
    // to 100 the segment starts at 100 durations, sample 100 is stamped 0 and sample 101 is
    // stamped one duration.
    EXPECT_EQ(r.next * kSampleDuration, log[i].start);
    EXPECT_EQ(kNoStop, log[i].stop);
    EXPECT_EQ(1.0, log[i].rate);
    // The new place: numbered on from next, stamped from 0, the first a
    // discontinuity.
    LONG expected = r.next;
    for (++i; i < log.size(); ++i) {
        if (log[i].kind != Kind::Sample) {
            // An end of stream is accepted only as the last event, and only for a script that has
            // an end. Any other event after the new segment fails.
            EXPECT_TRUE(r.samples >= 0 && log[i].kind == Kind::EndOfStream && i + 1 == log.size())
                << "event " << i << " after the new segment";
            continue;
        }
        EXPECT_EQ(expected, log[i].number);
        EXPECT_HR(S_OK, log[i].timeResult);
        EXPECT_EQ((expected - r.next) * kSampleDuration, log[i].start);
        EXPECT_EQ(expected == r.next, log[i].discontinuity) << "sample " << expected;
        ++expected;
    }
    if (filling >= 0) {
        // The whole log is searched, so the interrupted sample may not even appear as a refused
        // delivery inside the flush.
        for (const fakepeer::PeerEvent& e : log) {
            EXPECT_NE(filling, e.number) << "the sample being filled was delivered after all";
        }
    }
    EXPECT_EQ(1, downstream_.calls.beginFlush.load());
    EXPECT_EQ(1, downstream_.calls.endFlush.load());
    EXPECT_EQ(r.samples >= 0 ? 2 : 0, downstream_.calls.endOfStream.load());
    EXPECT_TRUE(graph_.Events().empty()) << "a repositioning reports nothing";
    // The move ends the first push loop and starts a second, also when the worker was already
    // idle.
    EXPECT_EQ(2, Counters().playbackStarts);
}

INSTANTIATE_TEST_SUITE_P(Where, PushStreamRepositioning,
                         ::testing::Values(Repositioning {"HeldInADelivery", -1, 0, 4, false, 3, 100, 5},
                                           Repositioning {"InsideAFill", -1, 150, 4, false, -1, 100, 2},
                                           Repositioning {"WaitingForABuffer", -1, 0, 2, true, -1, 100, 2},
                                           Repositioning {"IdleAfterTheEnd", 5, 0, 4, false, -1, 2, 3}),
                         [](const ::testing::TestParamInfo<Repositioning>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PushStream, RepositioningAStoppedStreamSendsNothing)
{
    Script(StreamTestScript {});
    downstream_.script.logCalls = true;
    Connect();
    // S_FALSE says that nothing was pushing. The new position is still kept, and the next run
    // starts from it.
    EXPECT_HR(S_FALSE, probe_->Reposition(40));
    EXPECT_HR(S_OK, Pause());
    ASSERT_TRUE(WaitFor([&] { return downstream_.accepted.load() >= 3; }));
    StopAndCheckJoined();
    const std::vector<fakepeer::PeerEvent> log = downstream_.Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(fakepeer::PeerEvent::Sample, log[0].kind);
    EXPECT_EQ(40, log[0].number);
    // Stamps count from the place where the run starts, so sample 40 is stamped 0. It is no
    // discontinuity either, because nothing was delivered before it.
    EXPECT_EQ(0, log[0].start);
    EXPECT_FALSE(log[0].discontinuity);
    EXPECT_EQ(0, downstream_.calls.beginFlush.load());
    EXPECT_EQ(0, downstream_.calls.endFlush.load());
    EXPECT_EQ(0, downstream_.calls.newSegment.load());
}

// Every call a downstream filter may make back on the streaming thread is
// answered while a client stops the filter and waits for that thread.
class PushStreamCall : public PushStream, public ::testing::WithParamInterface<StreamingCall> {};

TEST_P(PushStreamCall, IsAnsweredOnTheStreamingThreadWhileTheFilterStops)
{
    Script(StreamTestScript {});
    Connect();
    AM_MEDIA_TYPE mt = {};
    ASSERT_HR(S_OK, pin_->ConnectionMediaType(&mt));
    StreamingCallTarget target;
    target.filter = filter_;
    target.pin = pin_;
    // The cast picks the IPin base of the fake, which also serves as the memory input pin.
    target.peer = static_cast<IPin*>(&downstream_);
    target.connectionType = &mt;
    // A false result means the call or the stop is stuck. The flag has to be set before the test
    // ends, because TearDown reads it before touching the filter. The format block is then left
    // allocated as well.
    abandoned_ = !CallOnTheStreamingThreadDuringStop(target, downstream_, GetParam());
    if (!abandoned_)
        streamingrows::FreeType(mt);
}

INSTANTIATE_TEST_SUITE_P(Calls, PushStreamCall, ::testing::ValuesIn(StreamingCalls(CallScope::AnyFilter)),
                         StreamingCallName);

// The end of the stream, and the report of a failed one, go out while a
// client that stops the filter holds the state lock and waits for the worker.
struct LateEnding {
    const char* name;
    HRESULT endResult;
};
void PrintTo(const LateEnding& e, std::ostream* os) { *os << e.name; }

class PushStreamLateEnding : public PushStream, public ::testing::WithParamInterface<LateEnding> {};

TEST_P(PushStreamLateEnding, IsSentWhileStopWaitsForTheWorker)
{
    StreamTestScript script;
    script.samples = 0;
    script.endResult = GetParam().endResult;
    script.fillDelayMs = 300;  // the last fill still runs when Stop comes
    Script(script);
    Connect();

    EXPECT_HR(S_OK, Pause());
    Sleep(50);
    // The single fill lasts about 300 ms and Stop comes after about 50, so Stop is already waiting
    // when the fill returns its ending. If sending that ending needed the state lock, worker and
    // client would block each other until the time limit.
    EXPECT_HR(S_OK, Stop());
    // Shows that the worker was already in its fill when Stop came. Had it been stopped before
    // that, the checks below would say nothing about a late ending.
    EXPECT_EQ(1, Counters().fills);
    EXPECT_EQ(1, downstream_.calls.endOfStream.load()) << "the end went downstream while Stop waited";
    const auto events = graph_.Events();
    if (GetParam().endResult == S_FALSE) {
        EXPECT_TRUE(events.empty());
    } else {
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(EC_ERRORABORT, events[0].code);
        EXPECT_HR(GetParam().endResult, static_cast<HRESULT>(events[0].param1));
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, PushStreamLateEnding,
                         ::testing::Values(LateEnding {"Ends", S_FALSE}, LateEnding {"Fails", E_FAIL}),
                         [](const ::testing::TestParamInfo<LateEnding>& info) { return std::string(info.param.name); });

TEST_F(PushStream, EveryOneOfThousandsOfBackToBackCommandsWhilePushingIsAnswered)
{
    // A worker that withdrew its request only after it had released the
    // client could withdraw the client's next request with it; that client
    // would wait for ever.
    Script(StreamTestScript {});
    Connect();
    EXPECT_HR(S_OK, Pause());
    ASSERT_TRUE(WaitFor([&] { return Counters().filled > 0; }));
    LONG wrong = 0;
    // One limit covers the whole series, about 10 ms for each command. The calls go straight to
    // the probe, since a separate bound around each would put a gap between them, and the case
    // under test needs the next request to follow at once.
    RunBounded("3000 commands", 30000, [&] {
        for (int i = 0; i < 3000; ++i) {
            if (probe_->SendWorkerCommand(cmd::Pause) != S_OK)
                ++wrong;
        }
    });
    EXPECT_EQ(0, wrong);
    EXPECT_EQ(1, Counters().playbackStarts) << "answered in the push loop, which went on";
    StopAndCheckJoined();
}

// Released while its worker pushes, the filter stops that worker before any
// part of the stream is destroyed, although the stream leaves that to it.
class PushStreamReleased : public PushStream, public ::testing::WithParamInterface<FILTER_STATE> {};

TEST_P(PushStreamReleased, StopsTheWorkerBeforeTheStreamIsDestroyed)
{
    // This counter belongs to the module and not to a filter, so it can still be read after the
    // filter and its probe are gone. The test compares it with its value at the start, which
    // earlier tests may have raised.
    const auto lateFills = module_.Export<StreamTestLateFillsFn>("StreamTestLateFills");
    ASSERT_TRUE(lateFills);
    const LONG before = lateFills();
    // The outcome depends on where the worker happens to be at the release, so the test repeats it
    // 25 times. Each round uses its own filter and peer and leaves the fixture's filter out of it.
    for (int i = 0; i < 25; ++i) {
        fakepeer::CFakeInputPin downstream {fakepeer::Lifetime::OwnedByTest};
        IClassFactory* factory = nullptr;
        ASSERT_HR(S_OK, module_.GetClassObject(CLSID_StreamTestSource, IID_IClassFactory,
                                               reinterpret_cast<void**>(&factory)));
        IBaseFilter* filter = nullptr;
        const HRESULT created = factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
        factory->Release();
        ASSERT_HR(S_OK, created);
        IPin* pin = nullptr;
        ASSERT_HR(S_OK, filter->FindPin(L"1", &pin));
        EXPECT_HR(S_OK, pin->Connect(&downstream, nullptr));
        // The filter keeps its pin alive, so the test can give up its own reference here. Held any
        // longer, it would keep the release below from being the last.
        pin->Release();
        EXPECT_HR(S_OK,
                  Bounded("start", [&] { return GetParam() == State_Paused ? filter->Pause() : filter->Run(0); }));
        EXPECT_TRUE(WaitFor([&] { return downstream.accepted.load() > 2; }));
        downstream.Disconnect();  // its reference on the pin is the last but one on the filter
        // Starts above 0, so a release that has not returned cannot be taken for the destruction
        // of the filter.
        ULONG left = 1;
        RunBounded("release", kBound, [&] { left = filter->Release(); });
        EXPECT_EQ(0u, left);
        EXPECT_EQ(1, downstream.Refs()) << "the destroyed filter let go of its peer";
    }
    EXPECT_EQ(before, lateFills()) << "a worker filled from a stream that was being destroyed";
}

INSTANTIATE_TEST_SUITE_P(States, PushStreamReleased, ::testing::Values(State_Paused, State_Running),
                         [](const ::testing::TestParamInfo<FILTER_STATE>& info) {
                             return std::string(info.param == State_Paused ? "Paused" : "Running");
                         });

}  // namespace
