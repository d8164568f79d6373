// The push stream's worker and its hand-shake with the filter.
//
// Why client and worker cannot deadlock: a client changes the filter's
// state under the filter's state lock and, still holding it, posts a command
// to the worker and waits for the reply (the worker's clientLock comes
// second). So the worker must never wait for the state lock, and nothing on
// its path takes it: AcquireBuffer, PushSample, SendEndOfStream and
// SendNewSegment take no lock, PostGraphEvent only the filter's info lock,
// and the hooks at most the stream lock; nor does anything a peer calls back
// from inside a delivery (base_filter.h gives the rule). The worker looks
// for a pending command between samples, but it may be blocked in the
// allocator's GetBuffer when Stop comes; that is why deactivation decommits
// the allocator before it sends Stop. The decommit fails the blocked
// GetBuffer, the loop reaches its command check, sees Stop and leaves it for
// the command loop to answer.
//
// Repositioning works the same way. The client holds the state lock, so no
// state change runs beside it, but no stream lock: the worker may be waiting
// for that lock in a fill, and a stream lock is never held across a wait for
// another thread or a call to a peer. It marks the stream as flushing, so
// that the worker delivers nothing more, and flushes downstream. A downstream
// pin's BeginFlush frees a delivery that waits inside it and gives back the
// buffers it holds (that is what a flush is for), so the worker reaches its
// command check whether it was delivering, waiting for a buffer or filling,
// and the client can wait for it as Stop does. Whatever downstream calls back
// on the client's thread during the flush runs under the state lock the
// client already holds (it is recursive); what it calls on other threads
// takes no state lock. EndFlush and the Pause that restarts the worker are
// sent the same way, so the client never waits for a lock the worker holds.
#include "framework/push_stream.h"

#include <errors.h>
#include <evcode.h>

namespace {

constexpr DWORD Code(StreamCommand command) { return static_cast<DWORD>(command); }

}  // namespace

CPushStreamCore::CPushStreamCore(HRESULT* result, CPushSourceCore* filter, LPCWSTR pinName)
    : CWorkerThread(), COutputPinCore(filter, filter->StateLock(), pinName)
{
    const HRESULT hr = filter->AddStream(this);
    if (result)
        *result = hr;
}

CPushStreamCore::~CPushStreamCore()
{
    // The worker is normally gone: the filter's last release stopped it. One
    // left by a filter deleted without that release is stopped here, too late
    // for whatever a derived stream owned.
    if (HasThread())
        ShutDownWorker();
    SourceFilter()->RemoveStream(this);
}

void CPushStreamCore::ShutDownWorker()
{
    if (Allocator())
        DecommitAllocator();
    if (!HasThread())
        return;
    Send(StreamCommand::Stop);
    Send(StreamCommand::Exit);
    JoinThread();
}

// ---------------------------------------------------------------------------
// Worker side.

HRESULT CPushStreamCore::OnWorkerStart() { return S_OK; }
HRESULT CPushStreamCore::OnWorkerStop() { return S_OK; }
HRESULT CPushStreamCore::OnPlaybackStart() { return S_OK; }
HRESULT CPushStreamCore::PreferredMediaType(CMediaTypeRec*) { return E_UNEXPECTED; }

DWORD CPushStreamCore::WorkerMain()
{
    // Nothing but Initialize starts a fresh worker.
    while (WaitCommand() != Code(StreamCommand::Initialize))
        Reply(E_UNEXPECTED);

    const HRESULT started = OnWorkerStart();
    if (FAILED(started)) {
        OnWorkerStop();
        Reply(started);
        return 1;
    }
    Reply(S_OK);

    DWORD code;
    do {
        code = WaitCommand();
        switch (static_cast<StreamCommand>(code)) {
        case StreamCommand::Pause:
            Reply(S_OK);
            PushLoop();
            break;
        case StreamCommand::Stop:
        case StreamCommand::Exit:
        case StreamCommand::Flush: Reply(S_OK); break;
        default: Reply(E_NOTIMPL); break;
        }
    } while (code != Code(StreamCommand::Exit));

    return FAILED(OnWorkerStop()) ? 1 : 0;
}

HRESULT CPushStreamCore::PushLoop()
{
    OnPlaybackStart();
    // After a repositioning, downstream hears where the samples now come
    // from before the first of them.
    if (segmentPending_) {
        segmentPending_ = false;
        SendNewSegment(segmentStart_, segmentStop_, segmentRate_);
    }
    for (;;) {
        DWORD code;
        while (!PeekCommand(&code)) {
            // Flushing: whatever is filled now belongs to the place the
            // stream is leaving. The Flush command follows.
            if (IsFlushing())
                return S_OK;
            ComPtr<IMediaSample> sample;
            HRESULT hr = AcquireBuffer(sample.Put(), nullptr, nullptr, 0);
            if (FAILED(hr) || !sample) {
                // Typically a decommitted allocator: wait for the command
                // that comes with it.
                Sleep(1);
                continue;
            }
            // A buffer that a flush gave back is not filled from the old place.
            if (IsFlushing())
                return S_OK;

            // Each sample goes back to the allocator as soon as it is
            // delivered, before anything else is sent downstream.
            hr = FillSample(sample.Get());
            if (IsFlushing())
                return S_OK;  // abandoned, neither delivered nor reported
            if (hr == S_OK) {
                // Set either way: an allocator need not clear it on reuse.
                sample->SetDiscontinuity(discontinuityPending_ ? TRUE : FALSE);
                discontinuityPending_ = false;
                const HRESULT delivered = PushSample(sample.Get());
                sample.Reset();
                if (delivered != S_OK)
                    return S_OK;  // downstream refused or is flushing; it ends the stream itself
                continue;
            }

            sample.Reset();
            SendEndOfStream();
            if (hr == S_FALSE)
                return S_OK;
            SourceFilter()->PostGraphEvent(EC_ERRORABORT, hr, 0);
            return hr;
        }

        switch (static_cast<StreamCommand>(code)) {
        case StreamCommand::Pause: Reply(S_OK); break;  // downstream holds a paused stream back
        case StreamCommand::Stop:
        case StreamCommand::Flush: return S_FALSE;  // left pending: the command loop answers it
        default: Reply(E_UNEXPECTED); break;
        }
    }
}

// ---------------------------------------------------------------------------
// Client side, under the filter's stateLock.

HRESULT CPushStreamCore::OnActivate()
{
    ScopedLock lock(StateLock());
    const FilterState state = SourceFilter()->State();
    if (state == State_Paused || state == State_Running)
        return S_FALSE;
    if (!IsConnected())
        return S_OK;

    HRESULT hr = CommitAllocator();
    if (FAILED(hr))
        return hr;
    // A fresh run starts no segment of its own.
    segmentPending_ = discontinuityPending_ = false;
    if (!StartThread())
        return E_FAIL;
    hr = static_cast<HRESULT>(Send(StreamCommand::Initialize));
    if (FAILED(hr))
        return hr;
    return static_cast<HRESULT>(Send(StreamCommand::Pause));
}

HRESULT CPushStreamCore::OnDeactivate()
{
    ScopedLock lock(StateLock());
    if (!IsConnected())
        return S_OK;

    HRESULT hr = DecommitAllocator();
    if (FAILED(hr))
        return hr;
    if (HasThread()) {
        hr = static_cast<HRESULT>(Send(StreamCommand::Stop));
        if (FAILED(hr))
            return hr;
        hr = static_cast<HRESULT>(Send(StreamCommand::Exit));
        if (FAILED(hr))
            return hr;
        JoinThread();
    }
    return S_OK;
}

bool CPushStreamCore::IsStreaming() const
{
    return IsConnected() && HasThread() && SourceFilter()->State() != State_Stopped;
}

HRESULT CPushStreamCore::BeginRepositioning()
{
    ScopedLock lock(StateLock());
    HoldDeliveries();
    const HRESULT flushed = SendBeginFlush();
    // Answered once the worker waits in its command loop, from wherever it
    // was (see the top of this file).
    const HRESULT parked = static_cast<HRESULT>(Send(StreamCommand::Flush));
    return FAILED(flushed) ? flushed : parked;
}

HRESULT CPushStreamCore::EndRepositioning(ReferenceTime start, ReferenceTime stop, double rate)
{
    ScopedLock lock(StateLock());
    const HRESULT ended = SendEndFlush();
    segmentStart_ = start;
    segmentStop_ = stop;
    segmentRate_ = rate;
    segmentPending_ = true;
    discontinuityPending_ = true;
    flushing_.store(false, std::memory_order_release);
    const HRESULT resumed = static_cast<HRESULT>(Send(StreamCommand::Pause));
    return FAILED(ended) ? ended : resumed;
}

HRESULT CPushStreamCore::IsTypeAcceptable(const AM_MEDIA_TYPE* mt)
{
    if (!mt)
        return E_POINTER;
    ScopedLock lock(StreamLock());
    CMediaTypeRec preferred;
    PreferredMediaType(&preferred);
    return preferred.SameMediaType(mt) ? S_OK : E_FAIL;
}

HRESULT CPushStreamCore::MediaTypeAt(int position, CMediaTypeRec* mt)
{
    ScopedLock lock(StreamLock());
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    return PreferredMediaType(mt);
}

STDMETHODIMP CPushStreamCore::QueryId(LPWSTR* id)
{
    if (!id)
        return E_POINTER;
    const int index = SourceFilter()->StreamIndexOf(AsPin());
    if (index < 0)
        return VFW_E_NOT_FOUND;

    char text[16];
    wsprintfA(text, "%d", index + 1);
    // Room for three digits and the terminator, more if a filter ever held
    // a thousand streams.
    const int chars = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    const int room = chars > 4 ? chars : 4;
    auto* block = static_cast<LPWSTR>(CoTaskMemAlloc(room * sizeof(WCHAR)));
    *id = block;
    if (!block)
        return E_OUTOFMEMORY;
    MultiByteToWideChar(CP_ACP, 0, text, -1, block, room);
    return S_OK;
}
