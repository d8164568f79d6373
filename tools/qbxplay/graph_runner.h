// Running a built filter graph to its end without ever waiting unbounded:
// a failed or stuck start, an error event and a stream that stops moving
// all end the run with a message. And the small pieces every graph host of
// the project builds with.
#pragma once

#include <objbase.h>
#include <strmif.h>
#include <control.h>

#include <cstdint>
#include <functional>
#include <string>

#include "framework/com_ptr.h"

struct RunLimits {
    DWORD startMs = 10000;  // for the graph to reach the running state
    DWORD stallMs = 30000;  // with no progress at all
    DWORD pollMs = 250;     // between looks at the progress
};

struct RunOutcome {
    bool completed = false;  // EC_COMPLETE arrived
    std::string error;       // why not, for people
};

// Looks at the graph's progress: stores a number that grows while it makes
// any (bytes delivered, the position), and returns false with a reason in
// *abort to stop the run (a write that failed, say). Called on the calling
// thread between waits.
using ProgressWatch = std::function<bool(uint64_t* progress, std::string* abort)>;

// Runs the graph and waits for EC_COMPLETE, an error event, a failed start,
// an abort or a stall, whichever comes first. The caller stops the graph.
RunOutcome RunToEnd(IMediaControl* control, IMediaEvent* events, const ProgressWatch& watch,
                    const RunLimits& limits = {});

// "what (error 0x8004020B)".
std::string DescribeError(const char* what, HRESULT hr);

// The platform's Null Renderer, which the headers do not declare.
inline constexpr CLSID kClsidNullRenderer = {
    0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

// The filter's first pin of that direction; null when it has none.
ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction);
