// Peers of a push stream under test, written straight on the platform
// interfaces (none of the framework): a downstream input pin whose answers a
// test scripts, and a filter graph that is nothing but an event sink.
#pragma once

#include <objbase.h>
#include <strmif.h>
#include <control.h>
#include <uuids.h>
#include <errors.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

namespace qbxtest {

// Reads the sample number the test stream writes into each buffer.
inline LONG SampleNumber(IMediaSample* sample)
{
    BYTE* data = nullptr;
    // Stays -1 when there is no data pointer or fewer than 4 bytes of data. Receive then counts
    // the sample as out of order, since no number it has stored can be below -1 unless the stream
    // wrote one.
    LONG number = -1;
    // The check uses the actual data length, not the buffer size, so bytes left in a reused buffer
    // by an earlier sample are not taken for a number.
    if (SUCCEEDED(sample->GetPointer(&data)) && sample->GetActualDataLength() >= 4)
        CopyMemory(&number, data, sizeof number);
    return number;
}

// The pin reads these fields without a lock, Receive from the streaming thread, so a test sets
// them before streaming starts.
struct InputPinScript {
    // GetAllocator: a platform memory allocator of the pin's own, or none
    // (VFW_E_NO_ALLOCATOR), so the output pin brings its own.
    bool offerAllocator = false;
    // A failure code is returned before the peer is stored, so the pin stays unconnected. A
    // success code other than S_OK is not passed on; the connection is made and answers S_OK.
    HRESULT receiveConnection = S_OK;
    // Receive answers S_OK this many times (-1: always), then receiveAfter.
    LONG acceptSamples = -1;
    // With acceptSamples = 3, calls 1 to 3 answer S_OK and call 4 onwards answers this. S_FALSE is
    // how a DirectShow input pin tells the sender to stop sending.
    HRESULT receiveAfter = S_FALSE;
};

// A downstream input pin. It keeps the samples it receives while holding is
// on, so that a test can starve the allocator; the counters say what it got.
class FakeInputPin : public IPin, public IMemInputPin {
public:
    InputPinScript script;
    // Atomic because the streaming thread writes them while the test thread reads. receives counts
    // every call to Receive, accepted only those the script let through.
    std::atomic<LONG> receives{0}, accepted{0}, endOfStreams{0}, outOfOrder{0}, lastNumber{-1};
    std::atomic<LONG> notifyAllocatorCalls{0}, disconnects{0};
    std::atomic<DWORD> receiveThreadId{0};

    FakeInputPin() = default;
    FakeInputPin(const FakeInputPin&) = delete;
    FakeInputPin& operator=(const FakeInputPin&) = delete;
    virtual ~FakeInputPin()
    {
        // Held samples go back first, while the pin still has its references on the allocators
        // their buffers may come from.
        ReleaseHeld();
        Drop();
        if (ownAllocator_)
            ownAllocator_->Release();
    }

    // Reads 1 when every AddRef from outside has been matched, because the count starts at 1 for
    // the test itself.
    LONG References() const { return refs_.load(); }
    IPin* Peer() const { return peer_; }
    IMemAllocator* NotifiedAllocator() const { return notified_; }

    // Holding on: every received sample is kept (AddRef'd) until ReleaseHeld.
    void SetHolding(bool hold) { holding_ = hold; }
    void ReleaseHeld()
    {
        // The samples are swapped out under the lock and released after it. A release can return a
        // buffer to the allocator and wake a worker in GetBuffer, whose next Receive may need
        // heldLock_.
        std::deque<IMediaSample*> held;
        {
            std::lock_guard<std::mutex> lock(heldLock_);
            held.swap(held_);
        }
        for (IMediaSample* s : held)
            s->Release();
    }
    size_t HeldCount()
    {
        std::lock_guard<std::mutex> lock(heldLock_);
        return held_.size();
    }

    // IUnknown (the test owns the object; the count only shows leaks)
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        // Both interfaces derive from IUnknown, so the identity pointer has to come from one fixed
        // base; here that is IPin.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPin))
            *out = static_cast<IPin*>(this);
        else if (IsEqualIID(iid, IID_IMemInputPin))
            *out = static_cast<IMemInputPin*>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs_); }
    // Nothing is deleted at zero: the pin lives as long as the test's variable does, whatever the
    // count says.
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs_); }

    // IPin
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override
    {
        if (!connector || !mt)
            return E_POINTER;
        // Checked before the script, so a second connection gets this answer even when the script
        // would refuse it with another code.
        if (peer_)
            return VFW_E_ALREADY_CONNECTED;
        if (FAILED(script.receiveConnection))
            return script.receiveConnection;
        peer_ = connector;
        peer_->AddRef();
        return S_OK;
    }
    STDMETHODIMP Disconnect() override
    {
        // Counts calls, not broken connections: a call without a peer is counted too and answers
        // S_FALSE.
        ++disconnects;
        return Drop() ? S_OK : S_FALSE;
    }
    STDMETHODIMP ConnectedTo(IPin** pin) override
    {
        if (!pin)
            return E_POINTER;
        *pin = peer_;
        // The caller's pointer has already been set to null at this point, as peer_ is null.
        if (!peer_)
            return VFW_E_NOT_CONNECTED;
        peer_->AddRef();
        return S_OK;
    }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override
    {
        if (!info)
            return E_POINTER;
        // The pin belongs to no filter, so a caller must test pFilter before it releases it.
        info->pFilter = nullptr;
        info->dir = PINDIR_INPUT;
        lstrcpyW(info->achName, L"Fake Input");
        return S_OK;
    }
    STDMETHODIMP QueryDirection(PIN_DIRECTION* dir) override
    {
        if (!dir)
            return E_POINTER;
        *dir = PINDIR_INPUT;
        return S_OK;
    }
    STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
    // No types of its own: the output pin's list is used.
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override
    {
        ++endOfStreams;
        return S_OK;
    }
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    // IMemInputPin
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override
    {
        if (!allocator)
            return E_POINTER;
        *allocator = nullptr;
        if (!script.offerAllocator)
            return VFW_E_NO_ALLOCATOR;
        // Created on the first request and then kept, so later calls hand out the same allocator
        // with one more reference. A failed creation looks to the caller like a pin that offers
        // none.
        if (!ownAllocator_ && FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                                      IID_IMemAllocator, reinterpret_cast<void**>(&ownAllocator_))))
            return VFW_E_NO_ALLOCATOR;
        *allocator = ownAllocator_;
        ownAllocator_->AddRef();
        return S_OK;
    }
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL) override
    {
        ++notifyAllocatorCalls;
        // The new reference is taken before the old one is given up, so being notified of the same
        // allocator twice cannot drop its last reference in between. Null just clears the stored
        // one.
        if (allocator)
            allocator->AddRef();
        if (notified_)
            notified_->Release();
        notified_ = allocator;
        return S_OK;
    }
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP Receive(IMediaSample* sample) override
    {
        receiveThreadId = GetCurrentThreadId();
        const LONG n = ++receives;
        // A refused sample leaves here, so it changes neither lastNumber nor accepted and is never
        // held. acceptSamples = 0 refuses the very first call, as n is already 1.
        if (script.acceptSamples >= 0 && n > script.acceptSamples)
            return script.receiveAfter;
        const LONG number = SampleNumber(sample);
        // Gaps are allowed, repeats and steps back are not: 3, 5 counts nothing, while 5, 5 or 5,
        // 4 counts one.
        if (number <= lastNumber.load())
            ++outOfOrder;
        lastNumber = number;
        ++accepted;
        if (holding_) {
            // The extra reference keeps the buffer out of the allocator. Once all its buffers are
            // held, the sender's next GetBuffer has to wait for ReleaseHeld or a decommit.
            sample->AddRef();
            std::lock_guard<std::mutex> lock(heldLock_);
            held_.push_back(sample);
        }
        return S_OK;
    }
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* processed) override
    {
        *processed = 0;
        for (long i = 0; i < count; ++i) {
            HRESULT hr = Receive(samples[i]);
            // Anything but S_OK ends the batch, S_FALSE included. With acceptSamples = 2 and three
            // samples, *processed is 2 and the result is receiveAfter.
            if (hr != S_OK)
                return hr;
            ++*processed;
        }
        return S_OK;
    }
    STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

private:
    // Shared by Disconnect and the destructor. It gives up the notified allocator even without a
    // peer; the result only says whether there was a peer.
    bool Drop()
    {
        if (notified_) {
            notified_->Release();
            notified_ = nullptr;
        }
        if (!peer_)
            return false;
        peer_->Release();
        peer_ = nullptr;
        return true;
    }

    std::atomic<LONG> refs_{1};
    IPin* peer_ = nullptr;
    IMemAllocator* ownAllocator_ = nullptr;
    IMemAllocator* notified_ = nullptr;
    // Atomic because a test may switch it while Receive runs on another thread.
    std::atomic<bool> holding_{false};
    std::mutex heldLock_;
    std::deque<IMediaSample*> held_;
};

// A filter graph that only collects the events its filters post.
class FakeEventGraph : public IFilterGraph, public IMediaEventSink {
public:
    struct Event {
        long code;
        LONG_PTR param1, param2;
    };

    std::vector<Event> Events()
    {
        // Returns a copy made under the lock, so a caller can walk it while filters go on posting.
        std::lock_guard<std::mutex> lock(lock_);
        return events_;
    }
    LONG References() const { return refs_.load(); }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IFilterGraph))
            *out = static_cast<IFilterGraph*>(this);
        else if (IsEqualIID(iid, IID_IMediaEventSink))
            *out = static_cast<IMediaEventSink*>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs_); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs_); }

    STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
    STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }

    STDMETHODIMP Notify(long code, LONG_PTR param1, LONG_PTR param2) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        // The parameters are kept as plain values; nothing they may point to is followed or freed.
        events_.push_back({code, param1, param2});
        return S_OK;
    }

private:
    std::atomic<LONG> refs_{1};
    std::mutex lock_;
    std::vector<Event> events_;
};

} // namespace qbxtest
