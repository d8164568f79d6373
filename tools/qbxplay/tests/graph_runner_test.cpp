// Running a graph to its end with doubles of the graph's control and event
// interfaces: every way a graph can fail to finish ends the run, with its
// reason, within the bounds given.
#include <gtest/gtest.h>

#include <evcode.h>
#include <vfwmsgs.h>

#include <deque>

#include "tools/qbxplay/graph_runner.h"

namespace {

// IDispatch's part, which the runner never uses.
template <typename Interface>
class DispatchStub : public Interface {
public:
    // Refuses every interface, and clears the out pointer first, as COM requires of a failing
    // QueryInterface.
    STDMETHODIMP QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constants because the doubles live on the test's stack: no Release ever
    // destroys one, however the calls balance.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
};

class FakeControl final : public DispatchStub<IMediaControl> {
public:
    HRESULT run = S_OK;
    HRESULT state = S_OK;  // what GetState answers
    STDMETHODIMP Run() override { return run; }
    STDMETHODIMP Pause() override { return S_OK; }
    STDMETHODIMP Stop() override { return S_OK; }
    // The state handed out is State_Running in every case, so only the return code tells a started
    // graph from one that is still starting or has failed. While intermediate, the call uses up
    // its whole timeout, so the start limit is reached in real time.
    STDMETHODIMP GetState(LONG timeout, OAFilterState* s) override
    {
        if (state == VFW_S_STATE_INTERMEDIATE)
            Sleep(static_cast<DWORD>(timeout));  // as a graph that keeps trying
        *s = State_Running;
        return state;
    }
    STDMETHODIMP RenderFile(BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP AddSourceFilter(BSTR, IDispatch**) override { return E_NOTIMPL; }
    STDMETHODIMP get_FilterCollection(IDispatch**) override { return E_NOTIMPL; }
    STDMETHODIMP get_RegFilterCollection(IDispatch**) override { return E_NOTIMPL; }
    STDMETHODIMP StopWhenReady() override { return S_OK; }
};

// Events become due after a number of looks at the queue.
class FakeEvents final : public DispatchStub<IMediaEvent> {
public:
    // afterLooks is the number of the GetEvent call, counted from 1, at which the event can first
    // be delivered. param becomes the event's first parameter, which for EC_ERRORABORT is the
    // HRESULT shown in the expected message.
    struct Due {
        int afterLooks;
        long code;
        LONG_PTR param;
    };
    // Kept in rising order of afterLooks: only the front is examined, so an event queued behind a
    // later one would wait for it.
    std::deque<Due> events;
    int looks = 0;

    // A manual-reset event that starts unsignalled and is never set. A wait on it lasts its full
    // timeout, so an event is found only by looking at the queue.
    FakeEvents() : signal_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~FakeEvents() { CloseHandle(signal_); }
    STDMETHODIMP GetEventHandle(OAEVENT* handle) override
    {
        *handle = reinterpret_cast<OAEVENT>(signal_);
        return S_OK;
    }
    // Never waits, whatever timeout is passed, and answers E_ABORT when nothing is due, as the
    // real interface does. In the case "completes", look 1 delivers EC_CLOCK_CHANGED, looks 2 to 7
    // find nothing and look 8 delivers EC_COMPLETE.
    STDMETHODIMP GetEvent(long* code, LONG_PTR* p1, LONG_PTR* p2, long) override
    {
        ++looks;
        if (events.empty() || events.front().afterLooks > looks)
            return E_ABORT;
        *code = events.front().code;
        *p1 = events.front().param;
        *p2 = 0;
        events.pop_front();
        return S_OK;
    }
    STDMETHODIMP WaitForCompletion(long, long*) override { return E_NOTIMPL; }
    STDMETHODIMP CancelDefaultHandling(long) override { return S_OK; }
    STDMETHODIMP RestoreDefaultHandling(long) override { return S_OK; }
    // The parameters are plain numbers, so there is nothing to free.
    STDMETHODIMP FreeEventParams(long, LONG_PTR, LONG_PTR) override { return S_OK; }

private:
    HANDLE signal_;
};

TEST(GraphRunner, EveryWayAGraphFailsToFinishEndsTheRunInTime)
{
    // Short limits keep the failing cases quick. The first two return in the expected messages as
    // 0.3 s for the start and 0.4 s for the stall.
    const RunLimits limits {300, 400, 20};
    const struct {
        const char* name;
        // S_FALSE is Run's answer for a graph still on its way to running, so the cases about
        // starting pair it with a GetState result.
        HRESULT run;
        HRESULT state;
        std::vector<FakeEvents::Due> events;
        bool moving;  // the progress grows at every look
        int abortAt;  // the watch gives up at this look (0: never)
        bool completed;
        std::string error;
    } cases[] = {
        {"run fails", E_FAIL, S_OK, {}, true, 0, false, "the graph does not run (error 0x80004005)"},
        {"start fails", S_FALSE, E_FAIL, {}, true, 0, false, "the graph does not start (error 0x80004005)"},
        {"start never ends",
         S_FALSE,
         VFW_S_STATE_INTERMEDIATE,
         {},
         true,
         0,
         false,
         "the graph did not start within 0.3 s"},
        {"error during start",
         S_FALSE,
         VFW_S_STATE_INTERMEDIATE,
         {{1, EC_ERRORABORT, E_OUTOFMEMORY}},
         true,
         0,
         false,
         "the graph stopped on an error (error 0x8007000E)"},
        {"no end and no progress", S_OK, S_OK, {}, false, 0, false, "the graph stalled: no progress for 0.4 s"},
        {"error while running",
         S_OK,
         S_OK,
         {{5, EC_ERRORABORT, VFW_E_NOT_COMMITTED}},
         true,
         0,
         false,
         "the graph stopped on an error (error 0x80040211)"},
        {"user abort", S_OK, S_OK, {{3, EC_USERABORT, 0}}, true, 0, false, "playing was stopped by the user"},
        {"watch gives up", S_OK, S_OK, {}, true, 4, false, "writing failed"},
        {"completes", S_FALSE, S_OK, {{1, EC_CLOCK_CHANGED, 0}, {8, EC_COMPLETE, S_OK}}, true, 0, true, ""},
        {"slow but moving", S_OK, S_OK, {{60, EC_COMPLETE, S_OK}}, true, 0, true, ""},
    };
    // Each case gets fresh doubles, so the look counts and the queue start anew.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeControl control;
        control.run = c.run;
        control.state = c.state;
        FakeEvents events;
        events.events.assign(c.events.begin(), c.events.end());
        int watched = 0;
        const DWORD started = GetTickCount();
        const RunOutcome outcome = RunToEnd(
            &control, &events,
            [&](uint64_t* progress, std::string* abort) {
                // The count of looks doubles as the progress: 1, 2, 3 and so on when moving.
                // Otherwise it stays at 7, since a stall means an unchanged value, not a zero one.
                ++watched;
                *progress = c.moving ? watched : 7;
                // With abortAt 4 the first three looks let the run go on, and the fourth ends it
                // with this text as the run's error.
                if (c.abortAt != 0 && watched >= c.abortAt) {
                    *abort = "writing failed";
                    return false;
                }
                return true;
            },
            limits);
        const DWORD took = GetTickCount() - started;
        EXPECT_EQ(outcome.completed, c.completed);
        EXPECT_EQ(outcome.error, c.error);
        // Far above the limits, to allow for a busy machine, yet low enough to catch a run that
        // ignores them.
        EXPECT_LT(took, 3000u);
    }
}

}  // namespace
