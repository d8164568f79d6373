// Hand-written peers for the filter, pin and stream tests, written straight on
// the platform interfaces (none of the framework, so a framework fault cannot
// hide in them): a downstream input pin (IPin + IMemInputPin) whose behaviour
// each test scripts and whose calls it counts, a reference clock with a
// settable time, and a filter graph that is nothing but an event sink. A call
// that a source filter has no business making on them fails the test.
#pragma once

#include <objbase.h>
#include <strmif.h>
#include <control.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "framework/tests/test_support.h"

namespace fakepeer {

using qbxtest::Unexpected;

// A media type by its three GUIDs; handed out without a format block.
struct Guids {
    GUID major;
    GUID sub;
    GUID format;
};

inline AM_MEDIA_TYPE* NewTaskType(const Guids& g)
{
    auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!mt)
        return nullptr;
    ZeroMemory(mt, sizeof *mt);
    mt->majortype = g.major;
    mt->subtype = g.sub;
    mt->formattype = g.format;
    mt->bFixedSizeSamples = TRUE;
    mt->lSampleSize = 1;
    return mt;
}

inline void DeleteTaskType(AM_MEDIA_TYPE* mt)
{
    if (!mt)
        return;
    if (mt->cbFormat)
        CoTaskMemFree(mt->pbFormat);
    if (mt->pUnk)
        mt->pUnk->Release();
    CoTaskMemFree(mt);
}

// Reads the sample number a test stream writes into the first four bytes of
// each buffer; -1 for a sample that holds fewer.
inline LONG SampleNumber(IMediaSample* sample)
{
    BYTE* data = nullptr;
    LONG number = -1;
    if (SUCCEEDED(sample->GetPointer(&data)) && sample->GetActualDataLength() >= 4)
        CopyMemory(&number, data, sizeof number);
    return number;
}

// IEnumMediaTypes over a fixed list.
class CFakeTypeEnum final : public IEnumMediaTypes {
public:
    explicit CFakeTypeEnum(const std::vector<Guids>& types, size_t position = 0) : types_(types), position_(position) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IEnumMediaTypes)) {
            *out = static_cast<IEnumMediaTypes*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
    STDMETHODIMP_(ULONG) Release() override
    {
        LONG n = InterlockedDecrement(&refs_);
        if (n == 0)
            delete this;
        return n;
    }
    STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** out, ULONG* fetched) override
    {
        ULONG got = 0;
        while (got < count && position_ < types_.size())
            out[got++] = NewTaskType(types_[position_++]);
        if (fetched)
            *fetched = got;
        return got == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override
    {
        position_ += count;
        return position_ <= types_.size() ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override
    {
        position_ = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumMediaTypes** out) override
    {
        if (!out)
            return E_POINTER;
        *out = new CFakeTypeEnum(types_, position_);
        return S_OK;
    }

private:
    ~CFakeTypeEnum() = default;
    volatile LONG refs_ = 1;
    std::vector<Guids> types_;
    size_t position_;
};

// What the downstream pin does; each test sets what it needs.
struct PeerScript {
    PIN_DIRECTION direction = PINDIR_INPUT;
    bool memInput = true;                       // offers IMemInputPin
    bool enumFails = false;                     // EnumMediaTypes fails with E_NOTIMPL
    std::vector<Guids> types;                   // its own type list
    std::vector<GUID> acceptedSubtypes;         // empty: ReceiveConnection accepts any type
    HRESULT refusal = VFW_E_TYPE_NOT_ACCEPTED;  // ReceiveConnection's answer to other types
    IMemAllocator* allocator = nullptr;         // GetAllocator's answer (AddRef'd); null: VFW_E_NO_ALLOCATOR
    bool hasRequirements = false;               // GetAllocatorRequirements: E_NOTIMPL unless set
    ALLOCATOR_PROPERTIES requirements = {};
    HRESULT notifyResult = S_OK;  // NotifyAllocator's answer
    // Receive takes this many samples (-1: every one) and answers each with
    // receiveResult; those after them it refuses with receiveAfter.
    LONG acceptSamples = -1;
    HRESULT receiveResult = S_OK;
    HRESULT receiveAfter = S_FALSE;
    // Runs inside every Receive, on the delivering thread, before the answer.
    std::function<void(IMediaSample*)> duringReceive;
    // The Receive call with this index (from 0) waits until BeginFlush
    // comes, as a renderer holds a sample until its time, and is then
    // refused with S_FALSE, or until ReleaseHold, and is then answered as
    // any other; -1: none waits.
    LONG holdReceive = -1;
    // Every call of the streaming protocol goes into the log (see Log),
    // with each sample's bytes when logData is set too.
    bool logCalls = false;
    bool logData = false;
};

// One call of the streaming protocol as the pin saw it.
struct PeerEvent {
    enum Kind { Sample, EndOfStream, BeginFlush, EndFlush, NewSegment };
    explicit PeerEvent(Kind k) : kind(k) {}
    Kind kind;
    bool flushing = false;  // it came between BeginFlush and EndFlush
    // Sample: its number (SampleNumber), its times, the result of GetTime
    // and its discontinuity flag. NewSegment: start, stop and rate.
    LONG number = -1;
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT timeResult = E_FAIL;
    bool discontinuity = false;
    double rate = 0;
    std::vector<uint8_t> data;  // the sample's bytes, with logData
};

// Calls the pin has had. Samples arrive on a stream's worker thread while
// the test reads the counts, so they are atomic.
struct PeerCalls {
    std::atomic<LONG> receiveConnection {0};
    std::atomic<LONG> disconnect {0};
    std::atomic<LONG> getAllocator {0};
    std::atomic<LONG> getRequirements {0};
    std::atomic<LONG> notifyAllocator {0};
    std::atomic<LONG> receive {0};
    std::atomic<LONG> endOfStream {0};
    std::atomic<LONG> beginFlush {0};
    std::atomic<LONG> endFlush {0};
    std::atomic<LONG> newSegment {0};
};

// How a peer's life ends.
enum class Lifetime {
    Counted,      // made with new; deletes itself when its count reaches 0
    OwnedByTest,  // lives in the test's scope; its count only shows leaks
};

class CFakeInputPin final : public IPin, public IMemInputPin {
public:
    explicit CFakeInputPin(Lifetime lifetime = Lifetime::Counted) : lifetime_(lifetime) {}
    CFakeInputPin(const CFakeInputPin&) = delete;
    CFakeInputPin& operator=(const CFakeInputPin&) = delete;
    ~CFakeInputPin()
    {
        CloseHandle(flushed_);
        CloseHandle(heldEvent_);
        CloseHandle(releaseHold_);
        ReleaseHeld();
        if (connector_)
            connector_->Release();
        if (notified)
            notified->Release();
    }

    PeerScript script;
    PeerCalls calls;
    std::vector<GUID> offeredSubtypes;  // subtypes of ReceiveConnection calls
    IMemAllocator* notified = nullptr;  // last NotifyAllocator allocator (held)
    BOOL notifiedReadOnly = TRUE;
    REFERENCE_TIME segmentStart = 0, segmentStop = 0;
    double segmentRate = 0;
    // Of the samples Receive took: how many, how many did not come after
    // the one before by their numbers, the last number and the thread that
    // delivered them.
    std::atomic<LONG> accepted {0}, outOfOrder {0}, lastNumber {-1};
    std::atomic<DWORD> receiveThreadId {0};

    IPin* Connector() const { return connector_; }
    LONG Refs() const { return refs_; }

    std::vector<PeerEvent> Log()
    {
        std::lock_guard<std::mutex> lock(logLock_);
        return log_;
    }
    // Waits until the Receive of holdReceive is waiting; false after ms.
    bool WaitHeld(DWORD ms) { return WaitForSingleObject(heldEvent_, ms) == WAIT_OBJECT_0; }
    void ReleaseHold() { SetEvent(releaseHold_); }

    // Holding on: every sample Receive takes is kept (AddRef'd) until
    // ReleaseHeld, so that a test can starve the allocator.
    void SetHolding(bool hold) { holding_ = hold; }
    void ReleaseHeld()
    {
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

    // IUnknown (shared by both interfaces)
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPin))
            *out = static_cast<IPin*>(this);
        else if (IsEqualIID(iid, IID_IMemInputPin) && script.memInput)
            *out = static_cast<IMemInputPin*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
    STDMETHODIMP_(ULONG) Release() override
    {
        LONG n = InterlockedDecrement(&refs_);
        if (n == 0 && lifetime_ == Lifetime::Counted)
            delete this;
        return n;
    }

    // IPin
    // An output pin connects to an input pin, never the other way round.
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return Unexpected("IPin::Connect"); }
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override
    {
        ++calls.receiveConnection;
        if (!connector || !mt)
            return E_POINTER;
        offeredSubtypes.push_back(mt->subtype);
        if (connector_)
            return VFW_E_ALREADY_CONNECTED;
        if (!script.acceptedSubtypes.empty()) {
            bool accepted = false;
            for (const GUID& sub : script.acceptedSubtypes)
                accepted = accepted || IsEqualGUID(sub, mt->subtype);
            if (!accepted)
                return script.refusal;
        }
        connector_ = connector;
        connector_->AddRef();
        return S_OK;
    }
    STDMETHODIMP Disconnect() override
    {
        ++calls.disconnect;
        if (!connector_)
            return S_FALSE;
        connector_->Release();
        connector_ = nullptr;
        return S_OK;
    }
    STDMETHODIMP ConnectedTo(IPin** pin) override
    {
        if (!pin)
            return E_POINTER;
        *pin = connector_;
        if (!connector_)
            return VFW_E_NOT_CONNECTED;
        connector_->AddRef();
        return S_OK;
    }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return Unexpected("IPin::ConnectionMediaType"); }
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override
    {
        if (!info)
            return E_POINTER;
        info->pFilter = nullptr;
        info->dir = script.direction;
        lstrcpyW(info->achName, L"Fake Input");
        return S_OK;
    }
    STDMETHODIMP QueryDirection(PIN_DIRECTION* dir) override
    {
        if (!dir)
            return E_POINTER;
        *dir = script.direction;
        return S_OK;
    }
    STDMETHODIMP QueryId(LPWSTR*) override { return Unexpected("IPin::QueryId"); }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** out) override
    {
        if (!out)
            return E_POINTER;
        if (script.enumFails) {
            *out = nullptr;
            return E_NOTIMPL;
        }
        *out = new CFakeTypeEnum(script.types);
        return S_OK;
    }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override
    {
        return Unexpected("IPin::QueryInternalConnections");
    }
    STDMETHODIMP EndOfStream() override
    {
        ++calls.endOfStream;
        Record(PeerEvent(PeerEvent::EndOfStream));
        return S_OK;
    }
    // While flushing, the pin refuses samples, as an input pin does.
    STDMETHODIMP BeginFlush() override
    {
        ++calls.beginFlush;
        Record(PeerEvent(PeerEvent::BeginFlush));
        flushing_ = true;
        SetEvent(flushed_);
        // What it holds it gives back.
        ReleaseHeld();
        return S_OK;
    }
    STDMETHODIMP EndFlush() override
    {
        ++calls.endFlush;
        flushing_ = false;
        ResetEvent(flushed_);
        Record(PeerEvent(PeerEvent::EndFlush));
        return S_OK;
    }
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override
    {
        ++calls.newSegment;
        segmentStart = start;
        segmentStop = stop;
        segmentRate = rate;
        PeerEvent event(PeerEvent::NewSegment);
        event.start = start;
        event.stop = stop;
        event.rate = rate;
        Record(std::move(event));
        return S_OK;
    }

    // IMemInputPin
    STDMETHODIMP GetAllocator(IMemAllocator** out) override
    {
        ++calls.getAllocator;
        if (!out)
            return E_POINTER;
        *out = script.allocator;
        if (!script.allocator)
            return VFW_E_NO_ALLOCATOR;
        script.allocator->AddRef();
        return S_OK;
    }
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override
    {
        ++calls.notifyAllocator;
        if (allocator)
            allocator->AddRef();
        if (notified)
            notified->Release();
        notified = allocator;
        notifiedReadOnly = readOnly;
        return script.notifyResult;
    }
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override
    {
        ++calls.getRequirements;
        if (!script.hasRequirements)
            return E_NOTIMPL;
        *props = script.requirements;
        return S_OK;
    }
    STDMETHODIMP Receive(IMediaSample* sample) override
    {
        receiveThreadId = GetCurrentThreadId();
        if (script.duringReceive)
            script.duringReceive(sample);
        if (script.logCalls) {
            PeerEvent event(PeerEvent::Sample);
            event.number = SampleNumber(sample);
            event.timeResult = sample->GetTime(&event.start, &event.stop);
            event.discontinuity = sample->IsDiscontinuity() == S_OK;
            BYTE* data = nullptr;
            if (script.logData && SUCCEEDED(sample->GetPointer(&data)) && sample->GetActualDataLength() > 0)
                event.data.assign(data, data + sample->GetActualDataLength());
            Record(std::move(event));
        }
        if (calls.receive.load() == script.holdReceive) {
            SetEvent(heldEvent_);
            HANDLE ends[2] = {flushed_, releaseHold_};
            if (WaitForMultipleObjects(2, ends, FALSE, 30000) != WAIT_OBJECT_0 + 1) {
                ++calls.receive;
                return S_FALSE;
            }
        }
        if (flushing_) {
            ++calls.receive;
            return S_FALSE;
        }
        const LONG n = ++calls.receive;
        if (script.acceptSamples >= 0 && n > script.acceptSamples)
            return script.receiveAfter;
        const LONG number = SampleNumber(sample);
        if (number <= lastNumber.load())
            ++outOfOrder;
        lastNumber = number;
        ++accepted;
        if (holding_) {
            sample->AddRef();
            std::lock_guard<std::mutex> lock(heldLock_);
            held_.push_back(sample);
        }
        return script.receiveResult;
    }
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* processed) override
    {
        *processed = 0;
        for (long i = 0; i < count; ++i) {
            HRESULT hr = Receive(samples[i]);
            if (hr != S_OK)
                return hr;
            ++*processed;
        }
        return S_OK;
    }
    STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

private:
    void Record(PeerEvent&& event)
    {
        if (!script.logCalls)
            return;
        std::lock_guard<std::mutex> lock(logLock_);
        event.flushing = flushing_;
        log_.push_back(std::move(event));
    }

    const Lifetime lifetime_;
    volatile LONG refs_ = 1;
    IPin* connector_ = nullptr;
    std::atomic<bool> flushing_ {false};
    HANDLE flushed_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);      // set from BeginFlush to EndFlush
    HANDLE heldEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);    // set once holdReceive waits
    HANDLE releaseHold_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // set by ReleaseHold
    std::mutex logLock_;
    std::vector<PeerEvent> log_;
    std::atomic<bool> holding_ {false};
    std::mutex heldLock_;
    std::deque<IMediaSample*> held_;
};

// A reference clock whose time the test sets.
class CFakeClock final : public IReferenceClock {
public:
    REFERENCE_TIME now = 0;
    HRESULT timeResult = S_OK;
    // With keepAtZero the clock is not deleted when its count reaches 0, so
    // a test can see whether it ever did; the test then calls Destroy.
    bool keepAtZero = false;
    bool reachedZero = false;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IReferenceClock)) {
            *out = static_cast<IReferenceClock*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
    STDMETHODIMP_(ULONG) Release() override
    {
        LONG n = InterlockedDecrement(&refs_);
        if (n == 0) {
            reachedZero = true;
            if (!keepAtZero)
                delete this;
        }
        return n;
    }
    void Destroy() { delete this; }
    STDMETHODIMP GetTime(REFERENCE_TIME* time) override
    {
        if (!time)
            return E_POINTER;
        if (SUCCEEDED(timeResult))
            *time = now;
        return timeResult;
    }
    // A push source reads the time and schedules nothing.
    STDMETHODIMP AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override
    {
        return Unexpected("IReferenceClock::AdviseTime");
    }
    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override
    {
        return Unexpected("IReferenceClock::AdvisePeriodic");
    }
    STDMETHODIMP Unadvise(DWORD_PTR) override { return Unexpected("IReferenceClock::Unadvise"); }

    LONG Refs() const { return refs_; }

private:
    ~CFakeClock() = default;
    volatile LONG refs_ = 1;
};

// A filter graph that only collects the events its filters post. It lives in
// the test's scope; its count only shows leaks.
class CFakeEventGraph final : public IFilterGraph, public IMediaEventSink {
public:
    struct Event {
        long code;
        LONG_PTR param1, param2;
    };

    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> lock(lock_);
        return events_;
    }
    LONG Refs() const { return refs_.load(); }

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

    // A filter posts events to its graph and asks nothing else of it.
    STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) override { return Unexpected("IFilterGraph::AddFilter"); }
    STDMETHODIMP RemoveFilter(IBaseFilter*) override { return Unexpected("IFilterGraph::RemoveFilter"); }
    STDMETHODIMP EnumFilters(IEnumFilters**) override { return Unexpected("IFilterGraph::EnumFilters"); }
    STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override
    {
        return Unexpected("IFilterGraph::FindFilterByName");
    }
    STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override
    {
        return Unexpected("IFilterGraph::ConnectDirect");
    }
    STDMETHODIMP Reconnect(IPin*) override { return Unexpected("IFilterGraph::Reconnect"); }
    STDMETHODIMP Disconnect(IPin*) override { return Unexpected("IFilterGraph::Disconnect"); }
    STDMETHODIMP SetDefaultSyncSource() override { return Unexpected("IFilterGraph::SetDefaultSyncSource"); }

    STDMETHODIMP Notify(long code, LONG_PTR param1, LONG_PTR param2) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        events_.push_back({code, param1, param2});
        return S_OK;
    }

private:
    std::atomic<LONG> refs_ {1};
    std::mutex lock_;
    std::vector<Event> events_;
};

}  // namespace fakepeer
