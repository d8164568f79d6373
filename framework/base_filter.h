// The base filter: state machine, reference clock, graph membership, pin
// enumeration and event posting (CFilterCore), and the base of a source filter
// whose pins are push streams (CPushSourceCore).
//
// Locks, and what may be called on a streaming thread. Each filter has a
// state lock: state changes, connections and a derived filter's loading hold
// it, Stop holds it while it waits for the streaming threads to end, and a
// seek of a stream that delivers while it flushes and waits for the stream's
// worker to leave its delivery (push_stream.cpp). So a streaming thread never
// waits for the state lock, and neither does anything that a peer may call
// on such a thread from inside a delivery: no
// getter of IBaseFilter, IPin, IEnumPins, IEnumMediaTypes, IMediaSeeking or
// IFileSourceFilter, no QueryInterface and no type test (QueryAccept and the
// IsTypeAcceptable, MediaTypeAt and PreferredMediaType hooks behind it and
// behind the type enumerator). What they read is guarded by a leaf lock
// instead: the filter's info lock for its pin list, clock, graph and name,
// and each pin's stream lock for its peer, its connection type, the types it
// offers and whatever a derived stream keeps there. Every writer of such a
// field holds the state lock and the leaf lock, so either lock alone gives a
// consistent value. A leaf lock is held only while fields are read or
// written (and while a derived stream's worker fills a sample), never while
// its thread waits for another thread or calls a peer pin, the graph or the
// clock (beyond taking a reference on what the lock guards); and nothing
// waits for the state lock while it holds a leaf lock.
// The order is: the state lock, a worker's client lock, a stream lock, the
// info lock.
#pragma once

#include <objbase.h>
#include <strmif.h>
#include <vfwmsgs.h>

#include <new>
#include <vector>

#include "framework/com_object.h"
#include "framework/com_ptr.h"
#include "framework/sync.h"

class CPinCore;
class CPushStreamCore;

// Time stamps, positions and durations in 100-nanosecond units.
using ReferenceTime = REFERENCE_TIME;
constexpr ReferenceTime MAX_TIME = 0x7FFFFFFFFFFFFFFFLL;

using FilterState = FILTER_STATE;

// Base of every filter object. It knows its pins only through PinCount and
// PinAt and drives them through the CPinCore hooks.
class CFilterCore : public CUnknownCore, public IBaseFilter, public IAMovieSetup {
public:
    // lock is not owned; for CPushSourceCore it is its own stateLock.
    CFilterCore(IUnknown* outer, CriticalSection* lock, REFCLSID classId);
    ~CFilterCore() override;

    CFilterCore(const CFilterCore&) = delete;
    CFilterCore& operator=(const CFilterCore&) = delete;

    // IUnknown of IBaseFilter and IAMovieSetup: forwards to the owner.
    QBX_DELEGATING_IUNKNOWN

    // Non-delegating lookup: IBaseFilter (also for IMediaFilter, IPersist),
    // IAMovieSetup, then CUnknownCore's IUnknown.
    HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** out) override;

    // IPersist
    STDMETHODIMP GetClassID(CLSID* classId) override;

    // IMediaFilter. Stop, Pause and Run hold the state lock while they tell
    // the connected pins (OnDeactivate, OnActivate, OnRun), and those hooks
    // may wait for a stream's worker. A Pause that fails deactivates the pins
    // it had activated. GetState and GetSyncSource take no state lock.
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP GetState(DWORD milliSecsTimeout, FILTER_STATE* state) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;

    // IBaseFilter (FindPin is left to the derived filter)
    STDMETHODIMP EnumPins(IEnumPins** out) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* vendorInfo) override;

    // IAMovieSetup
    STDMETHODIMP Register() override;
    STDMETHODIMP Unregister() override;

    // Overridable steps. PinListVersion, PinCount and PinAt serve the pin
    // enumerator and FindPin on any thread: they never wait for the state lock.
    virtual HRESULT CurrentStreamTime(ReferenceTime* out);
    virtual LONG PinListVersion();
    virtual int PinCount() = 0;
    virtual CPinCore* PinAt(int index) = 0;
    virtual const AMOVIESETUP_FILTER* SetupData();

    // Posts an event to the graph's sink; EC_COMPLETE carries this filter as
    // its second parameter. E_NOTIMPL when the filter is in no graph. Any
    // thread, a worker included.
    HRESULT PostGraphEvent(long code, LONG_PTR param1, LONG_PTR param2);

    IBaseFilter* BaseFilter() { return this; }
    FilterState State() const { return state_; }
    // The state lock (see the top of this file).
    CriticalSection* FilterLock() const { return lock_; }
    // The leaf lock of the pin list, the clock, the graph, the name and the
    // start time.
    CriticalSection* InfoLock() { return &infoLock_; }
    // Under either lock.
    IFilterGraph* Graph() const { return graph_; }
    IMediaEventSink* EventSink() const { return eventSink_; }
    ReferenceTime StartTime() const { return startTime_; }

protected:
    volatile FilterState state_ = State_Stopped;
    ComPtr<IReferenceClock> clock_;
    ReferenceTime startTime_ = 0;
    CLSID classId_;
    CriticalSection* lock_;                 // not owned
    WCHAR* filterName_ = nullptr;           // owned
    IFilterGraph* graph_ = nullptr;         // no reference held
    IMediaEventSink* eventSink_ = nullptr;  // no reference held
    LONG pinListVersion_ = 1;
    CriticalSection infoLock_;
};

// Base of a source filter whose pins are push streams. The filter owns its
// streams; a stream adds itself in its constructor and removes itself in its
// destructor. A pin's id is the decimal text of its position plus one.
//
// When the last reference goes, the filter stops every stream's worker
// before any destructor runs, so that no worker ever fills from a derived
// stream or filter that is being destroyed.
class CPushSourceCore : public CFilterCore {
public:
    CPushSourceCore(IUnknown* outer, REFCLSID classId);
    ~CPushSourceCore() override;

    // IBaseFilter
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;

    int PinCount() override;
    CPinCore* PinAt(int index) override;

    HRESULT AddStream(CPushStreamCore* stream);
    HRESULT RemoveStream(CPushStreamCore* stream);
    // Index of the stream whose IPin is pin, or -1.
    int StreamIndexOf(IPin* pin);

    // The state lock, shared by the filter and all its pins.
    CriticalSection* StateLock() { return &stateLock_; }

    // Final, so that no derived filter routes around OnLastRelease.
    ULONG STDMETHODCALLTYPE InnerRelease() final;

protected:
    void OnLastRelease() final;

    int streamCount_ = 0;
    CPushStreamCore** streams_ = nullptr;  // heap array of streamCount_ entries
    CriticalSection stateLock_;
};

// The Clone of an enumerator: a copy of it in *out, unless it is out of step
// with what it enumerates (VFW_E_ENUM_OUT_OF_SYNC) or out of memory; *out is
// null on failure.
template <class Enum, class Itf>
HRESULT CloneEnumerator(const Enum& enumerator, bool inStep, Itf** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!inStep)
        return VFW_E_ENUM_OUT_OF_SYNC;
    *out = new (std::nothrow) Enum(enumerator);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// IEnumPins over a filter. It keeps the filter alive through one reference
// and remembers which pins it has handed out, so that a resynchronised
// enumeration does not return a pin twice.
class CPinEnum final : public CSingleInterfaceObject<IEnumPins, IID_IEnumPins> {
public:
    // A fresh enumerator at the first pin; reference count 1.
    explicit CPinEnum(CFilterCore* filter);
    // A clone: same position, counts, version and handed-out pins.
    explicit CPinEnum(const CPinEnum& other);
    CPinEnum& operator=(const CPinEnum&) = delete;

    STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins** out) override;

private:
    ~CPinEnum() override = default;
    bool HandedOut(CPinCore* pin) const;

    const ComPtr<CFilterCore> filter_;
    int position_ = 0;
    int pinCount_ = 0;
    LONG version_ = 0;
    std::vector<CPinCore*> handedOutPins_;  // no references held
};
