/*
 * Starts a filter graph and watches it from the calling thread in short turns until it completes,
 * fails, is aborted or stalls. RunToEnd first waits for the running state, then repeats a bounded
 * wait, a look at the event queue through TakeEvents and a call to the watch. Events are taken
 * before the watch is asked, so a completion wins over an abort or a stall in the same turn.
 */
#include "tools/qbxplay/graph_runner.h"

#include <evcode.h>
#include <vfwmsgs.h>

#include <cstdio>

std::string DescribeError(const char* what, HRESULT hr)
{
    char text[256];
    std::snprintf(text, sizeof text, "%s (error 0x%08lX)", what, static_cast<unsigned long>(hr));
    return text;
}

// Asks the pins one at a time in the filter's own order; a null filter gives null as well.
ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction)
{
    ComPtr<IEnumPins> pins;
    if (!filter || FAILED(filter->EnumPins(pins.Put())))
        return nullptr;
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.Put(), nullptr) == S_OK) {
        PIN_DIRECTION d;
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction)
            return pin;
    }
    return nullptr;
}

namespace {

std::string Seconds(DWORD ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
    return text;
}

// Takes every queued event; true when one of them ends the run.
bool TakeEvents(IMediaEvent* events, RunOutcome* outcome)
{
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // The timeout of 0 makes GetEvent return at once when the queue is empty, so this never waits.
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        // The parameters can be freed before the switch because p1 is used there only as an
        // HRESULT value, not as a pointer.
        events->FreeEventParams(code, p1, p2);
        switch (code) {
        case EC_COMPLETE: outcome->completed = true; return true;
        case EC_ERRORABORT:
        case EC_STREAM_ERROR_STOPPED:
            outcome->error = DescribeError("the graph stopped on an error", static_cast<HRESULT>(p1));
            return true;
        case EC_USERABORT: outcome->error = "playing was stopped by the user"; return true;
        default: break;
        }
    }
    return false;
}

}  // namespace

RunOutcome RunToEnd(IMediaControl* control, IMediaEvent* events, const ProgressWatch& watch, const RunLimits& limits)
{
    RunOutcome outcome;
    HRESULT hr = control->Run();
    if (FAILED(hr)) {
        outcome.error = DescribeError("the graph does not run", hr);
        return outcome;
    }
    // S_FALSE: the graph is still on its way; a failure to get there shows
    // in GetState, which waits at most pollMs a call.
    const DWORD started = GetTickCount();
    // Skipped when Run reports S_OK, as the graph is then running already.
    while (hr == S_FALSE || hr == VFW_S_STATE_INTERMEDIATE) {
        OAFilterState state = State_Stopped;
        hr = control->GetState(limits.pollMs, &state);
        if (FAILED(hr)) {
            outcome.error = DescribeError("the graph does not start", hr);
            return outcome;
        }
        if (TakeEvents(events, &outcome))
            return outcome;
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to
        // 0x00000100 is 512 ms.
        if (hr == VFW_S_STATE_INTERMEDIATE && GetTickCount() - started >= limits.startMs) {
            outcome.error = "the graph did not start within " + Seconds(limits.startMs);
            return outcome;
        }
        if (hr == VFW_S_CANT_CUE)
            break;
    }

    OAEVENT handle = 0;
    if (FAILED(events->GetEventHandle(&handle)))
        handle = 0;
    uint64_t last = 0;
    bool seen = false;
    DWORD lastMove = GetTickCount();
    for (;;) {
        // The event only shortens the wait; a signal and a timeout lead to the same checks.
        // Without a handle the loop polls.
        if (handle != 0)
            WaitForSingleObject(reinterpret_cast<HANDLE>(handle), limits.pollMs);
        else
            Sleep(limits.pollMs);
        if (TakeEvents(events, &outcome))
            return outcome;
        uint64_t progress = 0;
        std::string abort;
        if (!watch(&progress, &abort)) {
            outcome.error = abort;
            return outcome;
        }
        // The first look counts as movement even at 0. After that any change restarts the stall
        // time, a smaller number included.
        if (!seen || progress != last) {
            seen = true;
            last = progress;
            lastMove = GetTickCount();
        } else if (GetTickCount() - lastMove >= limits.stallMs) {
            outcome.error = "the graph stalled: no progress for " + Seconds(limits.stallMs);
            return outcome;
        }
    }
}
