// The push stream test module as its tests see it: the class of its one
// filter, the script of the filter's stream and the probe interface through
// which a test drives the stream's worker directly. The test executables
// link none of the framework; everything behind the probe runs in the module.
#pragma once

#include <objbase.h>
#include <strmif.h>

// {3A7D52C1-94E6-4B0F-8C2D-61E0B5F4A9D3}
static const CLSID CLSID_StreamTestSource = {
    0x3a7d52c1, 0x94e6, 0x4b0f, {0x8c, 0x2d, 0x61, 0xe0, 0xb5, 0xf4, 0xa9, 0xd3}};
// {C4B8E1F2-3D57-4A69-B0E3-7F25D8C1A6E4}
static const IID IID_IStreamTestProbe = {0xc4b8e1f2, 0x3d57, 0x4a69, {0xb0, 0xe3, 0x7f, 0x25, 0xd8, 0xc1, 0xa6, 0xe4}};

// What the test stream does. Each fill writes the running sample number into
// the first four bytes of the buffer and stamps the sample with
// [number - first, number - first + 1) * kSampleDuration, where first is the
// number the stream last started from (0, or where Reposition put it).
struct StreamTestScript {
    LONG samples = -1;            // samples filled before the end; -1: never ends
    HRESULT endResult = S_FALSE;  // FillSample's answer once they are filled
    DWORD fillDelayMs = 0;        // time each fill takes
    HRESULT workerStartResult = S_OK;
    LONG buffers = 4;        // ChooseBufferSize asks for at least this many
    LONG bufferSize = 2048;  // of at least this size
};

constexpr LONGLONG kSampleDuration = 100000;        // 10 ms
constexpr LONGLONG kNoStop = 0x7FFFFFFFFFFFFFFFLL;  // the stop of a segment without one

struct StreamTestCounters {
    LONG fills;            // FillSample calls
    LONG filled;           // of them answered S_OK
    LONG workerStarts;     // OnWorkerStart calls
    LONG workerStops;      // OnWorkerStop calls
    LONG playbackStarts;   // OnPlaybackStart calls
    LONG workerResult;     // the last WorkerMain result; -1 before any ended
    DWORD workerThreadId;  // of the last worker that started
    BOOL hasThread;        // a worker thread is held
    LONG liveWorkers;      // worker threads of this stream that have not ended
};

// Reached through QueryInterface on the test filter.
struct IStreamTestProbe : public IUnknown {
    // Replaces the script and starts the sample numbers again at 0.
    virtual HRESULT STDMETHODCALLTYPE SetScript(const StreamTestScript* script) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCounters(StreamTestCounters* counters) = 0;
    // The worker's channel, used without the filter: S_OK when a thread was
    // started, S_FALSE when none could be.
    virtual HRESULT STDMETHODCALLTYPE StartWorker() = 0;
    // Posts a StreamCommand (or any other code) and returns the reply.
    virtual HRESULT STDMETHODCALLTYPE SendWorkerCommand(DWORD code) = 0;
    virtual HRESULT STDMETHODCALLTYPE JoinWorker() = 0;
    // The stream's IsTypeAcceptable and MediaTypeAt; a type written to out
    // owns its format block, which the caller frees with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE CheckType(const AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT STDMETHODCALLTYPE TypeAt(int position, AM_MEDIA_TYPE* out) = 0;
    // Moves the stream to sample number next, as a seek does: an active
    // stream is flushed and goes on from there with a new segment that
    // starts at next * kSampleDuration and has no stop (S_OK); a stopped one
    // just starts there next time (S_FALSE).
    virtual HRESULT STDMETHODCALLTYPE Reposition(LONG next) = 0;
};

// Export of the module: how many fills began after their stream's destructor
// had (each used a stream that was being destroyed).
typedef LONG(__cdecl* StreamTestLateFillsFn)();  // "StreamTestLateFills"

// Worker command codes as the stream knows them; 2 is unassigned.
namespace streamtest {
constexpr DWORD Initialize = 0, Pause = 1, Stop = 3, Exit = 4, Flush = 5;
constexpr DWORD Unassigned = 2;
}  // namespace streamtest
