// The push stream in the platform's own filter graph, and under a storm of
// state changes from several threads.
#include <objbase.h>
#include <strmif.h>
#include <control.h>
#include <evcode.h>
#include <errors.h>
#include <uuids.h>
#include <qedit.h>

#include <atomic>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "framework/tests/fake_peers.h"
#include "framework/tests/grabber_graph.h"
#include "framework/tests/stream_test_module.h"
#include "framework/tests/stream_watchdog.h"
#include "framework/tests/test_support.h"

namespace {

using namespace qbxtest;

// Milliseconds, for each bounded graph call and for each wait for samples.
constexpr DWORD kBound = 10000;

IBaseFilter* CreateTestSource(const ComServerModule& module)
{
    ComPtr<IClassFactory> factory;
    if (FAILED(module.GetClassObject(CLSID_StreamTestSource, IID_IClassFactory, factory.PutVoid())))
        return nullptr;
    IBaseFilter* filter = nullptr;
    // The result is not looked at: filter starts out null and the callers test the pointer. On
    // success the caller owns the one reference.
    factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    return filter;
}

// Counts what the sample grabber passes on, as the stream numbered it.
class GrabberCounter final : public SampleCallback {
public:
    std::atomic<LONG> samples {0}, outOfOrder {0}, last {-1};

    STDMETHODIMP SampleCB(double, IMediaSample* sample) override
    {
        const LONG number = fakepeer::SampleNumber(sample);
        // Stricter than an ordering check, as a gap counts too: 0, 1, 3 counts one at the 3. A
        // following 4 is fine again, because last takes whatever number arrived.
        if (number != last.load() + 1)
            ++outOfOrder;
        last = number;
        // Raised after last is stored, so a thread that sees the new count also sees a number at
        // least that recent.
        ++samples;
        return S_OK;
    }
};

// The test source, a sample grabber and a null renderer in the platform's
// filter graph, running against no clock. Each test scripts the stream
// before it connects the graph: the script sizes the buffers.
class StreamGraph : public ::testing::Test {
protected:
    // Leaves the graph unconnected, since each test still has to set its script. If an assertion
    // ends this early, control_ stays null and TearDown skips the stop.
    void SetUp() override
    {
        ASSERT_TRUE(module_.Loaded());
        ASSERT_HR(S_OK, graph_.Create());
        ComPtr<IBaseFilter> source = ComPtr<IBaseFilter>::Adopt(CreateTestSource(module_));
        ASSERT_TRUE(source);
        ASSERT_HR(S_OK, source->QueryInterface(IID_IStreamTestProbe, probe_.PutVoid()));
        ASSERT_HR(S_OK, graph_.AddSource(source.Get(), L"Source"));
        ASSERT_HR(S_OK, graph_.AddGrabber(&counter_));
        control_ = graph_.Control();
    }

    void ConnectAll() { EXPECT_HR(S_OK, graph_.Connect()); }

    void TearDown() override
    {
        if (control_)
            RunBounded("graph stop at tear-down", kBound, [&] { control_->Stop(); });
        // The probe is a reference on the source filter, so it goes before the graph is released;
        // otherwise the filter would still be alive when the module is asked whether it can
        // unload.
        probe_.Reset();
        EXPECT_EQ(0u, graph_.Release());
        EXPECT_HR(S_OK, module_.CanUnloadNow());
    }

    StreamTestCounters Counters()
    {
        StreamTestCounters c = {};
        probe_->GetCounters(&c);
        return c;
    }
    // n is the total since the test began, not a number of new samples, so callers that want more
    // add to the current count.
    bool WaitForSamples(LONG n)
    {
        const DWORD start = GetTickCount();
        while (counter_.samples.load() < n) {
            // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to
            // 0x10 is 0x20, or 32 ms.
            if (GetTickCount() - start > kBound)
                return false;
            Sleep(2);
        }
        return true;
    }

    ScopedCoInit com_;
    ComServerModule module_ {"stream_test_module.dll"};
    GrabberCounter counter_;
    GrabberGraph graph_;
    ComPtr<IStreamTestProbe> probe_;
    IMediaControl* control_ = nullptr;  // the graph's
};

TEST_F(StreamGraph, RunsToCompletionDeliveringEverySample)
{
    constexpr LONG kSamples = 300;
    StreamTestScript script;
    script.samples = kSamples;
    ASSERT_HR(S_OK, probe_->SetScript(&script));
    ConnectAll();

    long code = 0;
    RunBounded("graph run", kBound, [&] {
        // Run may answer S_FALSE while the change of state is still under way, so any success code
        // will do.
        EXPECT_TRUE(SUCCEEDED(control_->Run()));
        // Gives up after 9000 ms, before the 10000 ms bound around it, so a stream that never
        // completes shows up as a failed result here.
        EXPECT_HR(S_OK, graph_.Events()->WaitForCompletion(static_cast<long>(kBound - 1000), &code));
    });
    EXPECT_EQ(EC_COMPLETE, code);
    EXPECT_EQ(kSamples, counter_.samples.load());
    // Numbering starts at 0, so 300 samples end with number 299.
    EXPECT_EQ(kSamples - 1, counter_.last.load());
    EXPECT_EQ(0, counter_.outOfOrder.load());
    EXPECT_EQ(kSamples, Counters().filled);

    RunBounded("graph stop", kBound, [&] { EXPECT_HR(S_OK, control_->Stop()); });
    const StreamTestCounters c = Counters();
    EXPECT_FALSE(c.hasThread);
    EXPECT_EQ(0, c.liveWorkers);
}

TEST_F(StreamGraph, PausesRunsAndStopsInTheMiddleOfAnEndlessStream)
{
    const StreamTestScript endless;
    ASSERT_HR(S_OK, probe_->SetScript(&endless));
    ConnectAll();

    // Paused, the renderer holds the first sample back; the worker waits
    // downstream until the graph runs or stops.
    RunBounded("graph pause", kBound, [&] { EXPECT_TRUE(SUCCEEDED(control_->Pause())); });
    // The grabber sits upstream of the renderer, so it has counted the first sample even though
    // the renderer is still holding it.
    ASSERT_TRUE(WaitForSamples(1));
    RunBounded("graph run", kBound, [&] { EXPECT_HR(S_OK, control_->Run()); });
    ASSERT_TRUE(WaitForSamples(100));
    RunBounded("graph pause while running", kBound, [&] { EXPECT_TRUE(SUCCEEDED(control_->Pause())); });
    RunBounded("graph run again", kBound, [&] { EXPECT_HR(S_OK, control_->Run()); });
    // Read after the second Run, so the 100 further samples can only be counted with the graph
    // told to run again.
    const LONG before = counter_.samples.load();
    ASSERT_TRUE(WaitForSamples(before + 100));
    RunBounded("graph stop", kBound, [&] { EXPECT_HR(S_OK, control_->Stop()); });

    const StreamTestCounters c = Counters();
    EXPECT_FALSE(c.hasThread);
    EXPECT_EQ(0, c.liveWorkers);
    EXPECT_EQ(1, c.workerStarts) << "running and pausing again keeps the one worker";
    EXPECT_EQ(0, counter_.outOfOrder.load());

    // Started again from stopped: a new worker picks up where the stream was.
    const LONG last = counter_.last.load();
    RunBounded("graph run after stop", kBound, [&] { EXPECT_TRUE(SUCCEEDED(control_->Run())); });
    ASSERT_TRUE(WaitForSamples(counter_.samples.load() + 50));
    RunBounded("graph stop again", kBound, [&] { EXPECT_HR(S_OK, control_->Stop()); });
    EXPECT_EQ(2, Counters().workerStarts);
    // At least 200 samples had passed before the stop, so a stream that began again at 0 would
    // need to get beyond number 199 to satisfy this.
    EXPECT_GT(counter_.last.load(), last);
}

TEST(StreamStress, RandomStateChangesFromSeveralThreadsNeverHangOrLeak)
{
    constexpr int kThreads = 4;
    constexpr int kTransitionsPerThread = 150;  // 600 in all
    constexpr DWORD kTransitionBound = 5000;    // ms for any one call

    ScopedCoInit com;
    ComServerModule module("stream_test_module.dll");
    ASSERT_TRUE(module.Loaded());

    fakepeer::CFakeInputPin downstream {fakepeer::Lifetime::OwnedByTest};
    fakepeer::CFakeEventGraph events;
    IBaseFilter* filter = CreateTestSource(module);
    ASSERT_TRUE(filter);
    IStreamTestProbe* probe = nullptr;
    ASSERT_HR(S_OK, filter->QueryInterface(IID_IStreamTestProbe, reinterpret_cast<void**>(&probe)));
    StreamTestScript script;  // never ends
    // Few enough that holding three samples downstream leaves the worker with no free buffer.
    script.buffers = 3;
    ASSERT_HR(S_OK, probe->SetScript(&script));
    ASSERT_HR(S_OK, filter->JoinFilterGraph(&events, L"stress"));
    IPin* pin = nullptr;
    ASSERT_HR(S_OK, filter->FindPin(L"1", &pin));
    ASSERT_HR(S_OK, pin->Connect(&downstream, nullptr));

    // One slot per thread: the tick at which its current call began, or 0 between calls.
    std::atomic<DWORD> inCallSince[kThreads] = {};
    std::atomic<int> lastOp[kThreads] = {};
    std::atomic<LONG> failures {0}, transitions {0};
    std::vector<HANDLE> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it. The rest is captured by
        // reference, so the threads must end before this function returns.
        threads.push_back(StartFunctionThread([&, t] {
            ScopedCoInit threadCom;
            // Fixed seeds, 1234 to 1237, give each thread the same sequence of random numbers in
            // every run; only the interleaving varies.
            std::mt19937 random(1234u + static_cast<unsigned>(t));
            for (int i = 0; i < kTransitionsPerThread; ++i) {
                const int op = static_cast<int>(random() % 8);
                // Now and then starve the allocator, or give its buffers back,
                // so that some changes find the worker blocked in GetBuffer.
                if (op == 6)
                    downstream.SetHolding(random() % 2 == 0);
                else if (op == 7)
                    downstream.ReleaseHeld();
                // Of the eight values, 0, 3 and 6 stop, 1, 4 and 7 pause, 2 and 5 run. So a change
                // of holding is followed by Stop and a release of held samples by Pause. Stored
                // before the start time, so the watcher names the right call.
                lastOp[t] = op % 3;
                // Setting the low bit keeps a tick count of 0 from reading as no call in progress.
                inCallSince[t] = GetTickCount() | 1;
                HRESULT hr = op % 3 == 0 ? filter->Stop() : op % 3 == 1 ? filter->Pause() : filter->Run(0);
                inCallSince[t] = 0;
                ++transitions;
                // S_FALSE counts as a failure here, unlike in the graph tests.
                if (hr != S_OK)
                    ++failures;
                if (random() % 4 == 0)
                    Sleep(random() % 3);
            }
        }));
    }

    // Watch every call; a stuck one ends the run as a failure.
    for (;;) {
        const DWORD r = WaitForMultipleObjects(kThreads, threads.data(), TRUE, 50);
        if (r != WAIT_TIMEOUT)
            break;
        for (int t = 0; t < kThreads; ++t) {
            const DWORD since = inCallSince[t].load();
            // The set low bit can put since 1 ms ahead of the clock. As a signed value that
            // difference is -1 and harmless; unsigned it would be about 4.29 billion and look like
            // a hang.
            if (since && static_cast<LONG>(GetTickCount() - since) > static_cast<LONG>(kTransitionBound)) {
                static const char* const names[] = {"Stop", "Pause", "Run"};
                FailHung(names[lastOp[t].load()], kTransitionBound);
            }
        }
    }
    for (HANDLE h : threads)
        CloseHandle(h);
    EXPECT_EQ(kThreads * kTransitionsPerThread, transitions.load());
    EXPECT_EQ(0, failures.load()) << "every Stop, Pause and Run succeeds";

    // The last random change may have left the filter running and samples held, so this Stop must
    // also end a worker that is waiting for a buffer.
    RunBounded("final stop", kBound, [&] { EXPECT_HR(S_OK, filter->Stop()); });
    downstream.ReleaseHeld();

    StreamTestCounters c = {};
    probe->GetCounters(&c);
    EXPECT_FALSE(c.hasThread);
    EXPECT_GT(c.workerStarts, 10) << "the stream was started again and again";
    EXPECT_EQ(c.workerStarts, c.workerStops);
    EXPECT_GT(downstream.accepted.load(), 0);
    EXPECT_EQ(0, downstream.outOfOrder.load()) << "a sample was delivered twice or out of order";
    // The script never ends, so neither an end of stream nor a posted event may come out of all
    // the stopping and starting.
    EXPECT_EQ(0, downstream.calls.endOfStream.load());
    EXPECT_TRUE(events.Events().empty());
    EXPECT_EQ(0, c.liveWorkers) << "a worker thread is still running";

    EXPECT_HR(S_OK, pin->Disconnect());
    // In DirectShow each side of a connection is disconnected by its own call, and the downstream
    // pin must let go of its peer before the filter's count can be checked.
    downstream.Disconnect();
    pin->Release();
    probe->Release();
    // The pin and probe references are already returned, so this must be the last one.
    EXPECT_EQ(0u, filter->Release());
    EXPECT_EQ(1, downstream.Refs());
    EXPECT_HR(S_OK, module.CanUnloadNow());
}

}  // namespace
