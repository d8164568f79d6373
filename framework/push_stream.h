// A push stream: an output pin with a worker thread of its own that fills
// media samples and delivers them downstream while the filter is paused or
// running. The filter's client threads only start and stop the worker.
#pragma once

#include <objbase.h>
#include <strmif.h>

#include <atomic>

#include "framework/base_filter.h"
#include "framework/media_type.h"
#include "framework/pin.h"
#include "framework/worker_thread.h"

// The commands a push stream posts to its worker. A filter's Run changes
// nothing for the worker, which pushes from Pause on, so there is no command
// for it; 2 is left unassigned and answered as an unknown code.
enum class StreamCommand : DWORD {
    Initialize = 0,  // sent on activation; runs OnWorkerStart
    Pause = 1,       // sent on activation after Initialize, and after a flush; starts pushing
    Stop = 3,        // sent on deactivation; ends pushing
    Exit = 4,        // sent on deactivation after Stop; ends the thread
    Flush = 5,       // sent by BeginRepositioning; ends pushing until the next Pause
};

class CPushStreamCore : public CWorkerThread, public COutputPinCore {
public:
    // Adds the stream to filter's stream array; *result receives the
    // outcome of that (the only failure is E_OUTOFMEMORY).
    CPushStreamCore(HRESULT* result, CPushSourceCore* filter, LPCWSTR pinName);

    // The command loop.
    DWORD WorkerMain() override;
    // Removes the stream from its filter. A filter released without being
    // stopped has stopped and joined the worker before any destructor ran
    // (CPushSourceCore), so a derived stream need not.
    ~CPushStreamCore() override;

    // Worker-side steps, overridden by the concrete stream.
    // S_OK: the sample is filled, deliver it. S_FALSE: the stream has ended
    // and the sample is not delivered. Anything else aborts the stream.
    virtual HRESULT FillSample(IMediaSample* sample) = 0;
    // When Initialize arrives; a failure fails the activation.
    virtual HRESULT OnWorkerStart();
    // As the worker ends.
    virtual HRESULT OnWorkerStop();
    // At the start of every push loop; the result is ignored.
    virtual HRESULT OnPlaybackStart();
    // Fills and delivers samples until a command needs the command loop or
    // the stream ends.
    virtual HRESULT PushLoop();
    // The one media type the stream offers. Called under the stream lock,
    // from any thread (the type test and the type enumerator): it reads only
    // what is written under that lock and never waits for the state lock.
    virtual HRESULT PreferredMediaType(CMediaTypeRec* mt);

    // Pin hooks: activation commits the allocator and starts the worker,
    // deactivation decommits the allocator and stops and joins the worker,
    // both under the state lock. The type test and MediaTypeAt compare with
    // and hand out PreferredMediaType under the stream lock.
    HRESULT OnActivate() override;
    HRESULT OnDeactivate() override;
    HRESULT IsTypeAcceptable(const AM_MEDIA_TYPE* mt) override;
    HRESULT MediaTypeAt(int position, CMediaTypeRec* mt) override;

    // IPin: the decimal text of the stream's position in the filter plus one.
    STDMETHODIMP QueryId(LPWSTR* id) override;

    // Stops a running worker whatever the filter's state: decommits the
    // allocator, sends Stop and Exit and joins the thread.
    void ShutDownWorker();

    // Moving an active stream to another place, on a client thread that
    // holds the state lock and no stream lock (the derived stream's seeking
    // call), in three steps:
    //   BeginRepositioning: from here on nothing the worker fills is
    //     delivered; downstream is flushed (BeginFlush), which frees a
    //     worker held in a delivery or waiting for a buffer, and the worker
    //     abandons what it was filling or delivering and waits in its
    //     command loop, having sent nothing more (no end of stream, no
    //     event);
    //   the derived stream moves its source and stamps, under its stream
    //     lock, while the worker waits;
    //   EndRepositioning: downstream leaves the flush (EndFlush), and the
    //     worker pushes again, starting with NewSegment(start, stop, rate)
    //     and marking its first sample as a discontinuity.
    // IsStreaming tells whether there is a worker to do this with: the pin
    // is connected and the filter active (under the state lock).
    bool IsStreaming() const;
    // From here on nothing the worker fills is delivered, until
    // EndRepositioning. A derived stream calls it under its stream lock as
    // it records the new place, so that nothing of the old place goes out
    // once the new place shows; BeginRepositioning does it in any case.
    void HoldDeliveries() { flushing_.store(true, std::memory_order_release); }
    HRESULT BeginRepositioning();
    HRESULT EndRepositioning(ReferenceTime start, ReferenceTime stop, double rate);
    // True from BeginRepositioning to EndRepositioning; the worker delivers
    // nothing meanwhile.
    bool IsFlushing() const { return flushing_.load(std::memory_order_acquire); }

    // The filter that owns the stream (the pin's filter, which a stream's
    // constructor requires to be a CPushSourceCore).
    CPushSourceCore* SourceFilter() const { return static_cast<CPushSourceCore*>(Filter()); }

private:
    DWORD Send(StreamCommand command) { return SendCommand(static_cast<DWORD>(command)); }
    void Reply(HRESULT hr) { ReplyCommand(static_cast<DWORD>(hr)); }

    std::atomic<bool> flushing_ {false};
    // What the next push loop sends first, and whether its first sample is
    // a discontinuity. Written by EndRepositioning while the worker waits
    // for its command, read by the worker after that command.
    bool segmentPending_ = false;
    bool discontinuityPending_ = false;
    ReferenceTime segmentStart_ = 0;
    ReferenceTime segmentStop_ = 0;
    double segmentRate_ = 1.0;
};
