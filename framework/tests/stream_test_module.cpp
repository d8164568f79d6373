// A COM server made only for the push stream tests: one source filter with
// one push stream whose fill follows a script, and a probe interface that
// lets a test reach the stream's worker without the filter.
#include <objbase.h>
#include <strmif.h>
#include <mmreg.h>
#include <uuids.h>

#include <atomic>
#include <new>
#include <vector>

#include "framework/base_filter.h"
#include "framework/com_object.h"
#include "framework/media_type.h"
#include "framework/push_stream.h"
#include "framework/sync.h"
#include "framework/tests/stream_test_module.h"

namespace {

// Fills that began after their stream's destructor had: each one used members
// that were being destroyed.
volatile LONG g_lateFills = 0;

// Worker and test threads meet in this object: the script and sample numbers are guarded by
// scriptLock_, the thread handles by workersLock_, and the counters are atomics that need neither.
class CStreamTestStream : public CPushStreamCore {
public:
    // The event is manual-reset, so a late fill that signals it before the destructor starts
    // waiting is still noticed.
    CStreamTestStream(HRESULT* hr, CPushSourceCore* filter)
        : CPushStreamCore(hr, filter, L"Test Stream"), lateFill_(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
    }
    // The fill uses this object's members, yet the stream leaves stopping its
    // worker to the framework, which must have done so before any of this
    // runs. A worker still pushing is given the time to show itself.
    ~CStreamTestStream() override
    {
        // Set before the wait, so that a fill beginning from here on counts itself. One that had
        // already passed its check at the top of FillSample is not counted.
        destroying_ = true;
        // Without a thread no fill can come and destruction costs no delay. With one, the wait
        // ends at the first late fill or after 200 ms.
        if (HasThread())
            WaitForSingleObject(lateFill_, 200);
        CloseHandle(lateFill_);
        for (HANDLE h : workers_)
            CloseHandle(h);
    }

    void SetScript(const StreamTestScript& script)
    {
        // The script and both numbers change under one lock, so a fill cannot pair the new script
        // with an old number.
        ScopedLock lock(scriptLock_);
        script_ = script;
        nextNumber_ = 0;
        firstNumber_ = 0;
    }

    // A seeking call of a real stream does the same under the state lock.
    HRESULT Reposition(LONG next)
    {
        // Lock order is state lock first, then scriptLock_. Holding the state lock throughout also
        // lets the single IsStreaming answer decide both the begin and the end of the
        // repositioning.
        ScopedLock state(StateLock());
        const bool streaming = IsStreaming();
        if (streaming)
            BeginRepositioning();
        {
            // The numbers move between the begin and end calls, and the inner scope drops
            // scriptLock_ before EndRepositioning is called.
            ScopedLock lock(scriptLock_);
            nextNumber_ = firstNumber_ = next;
        }
        if (!streaming)
            return S_FALSE;
        // Reposition(5) starts the segment at 5 * 100000 = 500000 (50 ms). Sample 5 itself is
        // stamped from 0, because firstNumber_ is 5 as well.
        EndRepositioning(next * kSampleDuration, kNoStop, 1.0);
        return S_OK;
    }
    // Returns a copy, so callers can sleep or call an allocator without holding the lock.
    StreamTestScript Script()
    {
        ScopedLock lock(scriptLock_);
        return script_;
    }

    // Each counter is loaded on its own, so while a worker runs the values need not belong to the
    // same instant.
    void ReadCounters(StreamTestCounters* c)
    {
        c->fills = fills_.load();
        c->filled = filled_.load();
        c->workerStarts = workerStarts_.load();
        c->workerStops = workerStops_.load();
        c->playbackStarts = playbackStarts_.load();
        c->workerResult = workerResult_.load();
        c->workerThreadId = workerThreadId_.load();
        c->hasThread = HasThread();
        c->liveWorkers = 0;
        ScopedLock lock(workersLock_);
        // A thread handle becomes signalled when its thread ends. The zero timeout only polls, so
        // a running worker is counted without being waited for.
        for (HANDLE h : workers_)
            if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0)
                ++c->liveWorkers;
    }

    DWORD WorkerMain() override
    {
        workerThreadId_ = GetCurrentThreadId();
        // A handle of its own on every worker tells for certain whether it
        // has ended (thread ids are reused).
        HANDLE self = nullptr;
        // GetCurrentThread yields a pseudo handle that means whichever thread uses it, so it has
        // to be duplicated into a real one before another thread can wait on it. SYNCHRONIZE is
        // all that waiting needs.
        if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, SYNCHRONIZE, FALSE,
                            0)) {
            ScopedLock lock(workersLock_);
            workers_.push_back(self);
        }
        // The result is stored only after the base loop returns, so workerResult_ keeps its
        // previous value while a worker runs.
        const DWORD result = CPushStreamCore::WorkerMain();
        workerResult_ = static_cast<LONG>(result);
        return result;
    }

    HRESULT OnWorkerStart() override
    {
        // Counted before the script's answer is given, so a start that the script makes fail is
        // included.
        ++workerStarts_;
        return Script().workerStartResult;
    }
    HRESULT OnWorkerStop() override
    {
        ++workerStops_;
        return S_OK;
    }
    HRESULT OnPlaybackStart() override
    {
        ++playbackStarts_;
        return S_OK;
    }

    HRESULT FillSample(IMediaSample* sample) override
    {
        if (destroying_) {
            InterlockedIncrement(&g_lateFills);
            SetEvent(lateFill_);
        }
        // Counted before the end check: with samples = 3, the fourth call raises fills_ to 4 while
        // filled_ stays at 3.
        ++fills_;
        // This copy serves only the delay. The limit and end result are read again under the lock
        // after the sleep, so a script set meanwhile already applies to this fill.
        const StreamTestScript script = Script();
        if (script.fillDelayMs)
            Sleep(script.fillDelayMs);
        LONG number, first;
        {
            ScopedLock lock(scriptLock_);
            // The limit is compared with the running number, not with a count since the last
            // start: with samples = 5, Reposition(2) leaves samples 2, 3 and 4 to fill.
            if (script_.samples >= 0 && nextNumber_ >= script_.samples)
                return script_.endResult;
            // The number is used up here, so a fill that fails on its buffer below leaves a gap in
            // the sequence.
            number = nextNumber_++;
            first = firstNumber_;
        }
        BYTE* data = nullptr;
        if (FAILED(sample->GetPointer(&data)) || sample->GetSize() < 4)
            return E_UNEXPECTED;
        CopyMemory(data, &number, sizeof number);
        sample->SetActualDataLength(sample->GetSize());
        // With first = 5, sample 7 gets (7 - 5) * 100000 = 200000 as its start and 300000 as its
        // end.
        REFERENCE_TIME start = (number - first) * kSampleDuration, end = start + kSampleDuration;
        sample->SetTime(&start, &end);
        ++filled_;
        return S_OK;
    }

    HRESULT PreferredMediaType(CMediaTypeRec* mt) override
    {
        WAVEFORMATEX wfx = {};
        wfx.wFormatTag = WAVE_FORMAT_PCM;
        wfx.nChannels = 1;
        wfx.nSamplesPerSec = 8000;
        wfx.wBitsPerSample = 16;
        // One channel of 16 bits makes 2 bytes per block, and 8000 blocks a second make the 16000
        // bytes below.
        wfx.nBlockAlign = 2;
        wfx.nAvgBytesPerSec = 16000;
        BYTE* block = mt->ReserveFormat(sizeof wfx);
        if (!block)
            return E_OUTOFMEMORY;
        CopyMemory(block, &wfx, sizeof wfx);
        return BuildAudioMediaType(&wfx, mt, FALSE);
    }

    HRESULT ChooseBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* requirements) override
    {
        const StreamTestScript script = Script();
        // The script can only raise what the caller requires: with the default of 4 buffers, a
        // requirement of 1 becomes 4 and one of 8 stays 8.
        ALLOCATOR_PROPERTIES wanted = *requirements;
        if (wanted.cBuffers < script.buffers)
            wanted.cBuffers = script.buffers;
        if (wanted.cbBuffer < script.bufferSize)
            wanted.cbBuffer = script.bufferSize;
        if (wanted.cbAlign < 1)
            wanted.cbAlign = 1;
        ALLOCATOR_PROPERTIES actual = {};
        HRESULT hr = allocator->SetProperties(&wanted, &actual);
        if (FAILED(hr))
            return hr;
        // An allocator may succeed and still grant less than it was asked for, so the actual
        // figures decide.
        if (actual.cBuffers < wanted.cBuffers || actual.cbBuffer < wanted.cbBuffer)
            return E_FAIL;
        return S_OK;
    }

private:
    CriticalSection scriptLock_;  // taken by the worker; never held while calling out
    StreamTestScript script_;
    LONG nextNumber_ = 0;
    // The sample with this number is stamped with time 0.
    LONG firstNumber_ = 0;
    std::atomic<LONG> fills_ {0}, filled_ {0}, workerStarts_ {0}, workerStops_ {0}, playbackStarts_ {0};
    std::atomic<LONG> workerResult_ {-1};
    std::atomic<DWORD> workerThreadId_ {0};
    CriticalSection workersLock_;
    std::vector<HANDLE> workers_;  // one handle on every worker that started
    std::atomic<bool> destroying_ {false};
    HANDLE lateFill_;
};

class CStreamTestFilter : public CPushSourceCore, public IStreamTestProbe {
public:
    CStreamTestFilter(IUnknown* outer, HRESULT* hr) : CPushSourceCore(outer, CLSID_StreamTestSource)
    {
        // The stream reports its own construction errors through hr. A failed allocation runs no
        // constructor, so it is reported here.
        stream_ = new (std::nothrow) CStreamTestStream(hr, this);
        if (!stream_)
            *hr = E_OUTOFMEMORY;
    }

    QBX_DELEGATING_IUNKNOWN

    HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        // The cast selects the probe's base subobject, whose vtable the client will call through.
        // Other interfaces are left to the base class.
        if (IsEqualIID(iid, IID_IStreamTestProbe))
            return ReturnInterface(static_cast<IStreamTestProbe*>(this), out);
        return CPushSourceCore::InnerQueryInterface(iid, out);
    }

    HRESULT STDMETHODCALLTYPE SetScript(const StreamTestScript* script) override
    {
        if (!script)
            return E_POINTER;
        stream_->SetScript(*script);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCounters(StreamTestCounters* counters) override
    {
        if (!counters)
            return E_POINTER;
        stream_->ReadCounters(counters);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE StartWorker() override { return stream_->StartThread() ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE SendWorkerCommand(DWORD code) override
    {
        // Replies travel as a DWORD; the cast gives the same 32 bits back as an HRESULT.
        return static_cast<HRESULT>(stream_->SendCommand(code));
    }
    HRESULT STDMETHODCALLTYPE JoinWorker() override
    {
        stream_->JoinThread();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CheckType(const AM_MEDIA_TYPE* mt) override { return stream_->IsTypeAcceptable(mt); }
    HRESULT STDMETHODCALLTYPE Reposition(LONG next) override { return stream_->Reposition(next); }
    HRESULT STDMETHODCALLTYPE TypeAt(int position, AM_MEDIA_TYPE* out) override
    {
        if (!out)
            return E_POINTER;
        CMediaTypeRec type;
        const HRESULT hr = stream_->MediaTypeAt(position, &type);
        // Reset before the result is examined, so that out holds no stale type when the position
        // yields none.
        ResetMediaType(out);
        if (hr == S_OK && FAILED(CopyMediaTypeRecord(out, &type)))
            return E_OUTOFMEMORY;
        return hr;
    }

private:
    CStreamTestStream* stream_;  // owned through the stream array
};

CUnknownCore* CreateStreamTestFilter(IUnknown* outer, HRESULT* hr)
{
    return new (std::nothrow) CStreamTestFilter(outer, hr);
}

}  // namespace

// A const object at namespace scope has internal linkage in C++; extern makes the table visible to
// the framework code that links with it.
extern const FactoryTemplate g_Templates[] = {
    {L"Stream Test Source", &CLSID_StreamTestSource, CreateStreamTestFilter, nullptr, nullptr},
};
// Must be kept equal to the number of entries in g_Templates.
extern const int g_TemplateCount = 1;

// The count lives in the module rather than in a stream, so it can still be read after the stream
// is gone.
extern "C" LONG __cdecl StreamTestLateFills() { return g_lateFills; }
