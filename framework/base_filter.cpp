/*
 * Keeps the state, identity and pins of a streaming filter. CFilterCore turns Stop, Pause and Run
 * into calls on the connected pins, CPushSourceCore supplies those pins from an array of streams
 * it owns, and CPinEnum walks them by index for clients. The state lock orders state changes and
 * is held while pins start and stop; the info lock covers the name, graph, clock, start time and
 * stream array, which a streaming thread may ask for during a Stop. Code that needs both takes the
 * state lock first, and clocks and event sinks are called with the info lock released.
 */
#include "framework/base_filter.h"

#include <climits>
#include <cwchar>
#include <new>

#include <evcode.h>

#include "framework/pin.h"
#include "framework/push_stream.h"
#include "framework/registration.h"
#include "framework/wide_text.h"

// ---------------------------------------------------------------------------
// CFilterCore

CFilterCore::CFilterCore(IUnknown* outer, CriticalSection* lock, REFCLSID classId)
    : CUnknownCore(outer), classId_(classId), lock_(lock)
{
}

// Only the name is owned here; the graph and its event sink are held without references, so there
// is nothing to release for them.
CFilterCore::~CFilterCore() { delete[] filterName_; }

HRESULT STDMETHODCALLTYPE CFilterCore::InnerQueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    // IBaseFilter derives from IMediaFilter, and that from IPersist, so one pointer answers all
    // three.
    if (iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist)
        return ReturnInterface(static_cast<IBaseFilter*>(this), out);
    if (iid == IID_IAMovieSetup)
        return ReturnInterface(static_cast<IAMovieSetup*>(this), out);
    return CUnknownCore::InnerQueryInterface(iid, out);
}

STDMETHODIMP CFilterCore::GetClassID(CLSID* classId)
{
    if (!classId)
        return E_POINTER;
    *classId = classId_;
    return S_OK;
}

// Takes no lock and ignores the timeout, so a call from a streaming thread is answered while Stop
// holds the state lock. Until Stop has gone through the pins, the answer is still the old state.
STDMETHODIMP CFilterCore::GetState(DWORD, FILTER_STATE* state)
{
    if (!state)
        return E_POINTER;
    *state = state_;
    return S_OK;
}

// Returns the first failure of a pin, or S_OK; stopping a stopped filter touches no pin.
STDMETHODIMP CFilterCore::Stop()
{
    ScopedLock hold(lock_);
    HRESULT first = S_OK;
    if (state_ != State_Stopped) {
        // Every connected pin is deactivated, whatever an earlier one reported.
        int count = PinCount();
        for (int i = 0; i < count; ++i) {
            CPinCore* pin = PinAt(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->OnDeactivate();
                if (FAILED(hr) && SUCCEEDED(first))
                    first = hr;
            }
        }
    }
    // Set even when a pin failed, so that the next Pause activates the pins again instead of
    // taking them for active.
    state_ = State_Stopped;
    return first;
}

STDMETHODIMP CFilterCore::Pause()
{
    ScopedLock hold(lock_);
    // Only the step from stopped activates pins. Pausing a running filter just changes the state
    // and calls no pin.
    if (state_ == State_Stopped) {
        int count = PinCount();
        for (int i = 0; i < count; ++i) {
            CPinCore* pin = PinAt(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->OnActivate();
                if (FAILED(hr)) {
                    // The filter stays stopped, so the pins this call did
                    // activate are deactivated again: a stopped filter must
                    // not leave workers delivering, and a later Pause must be
                    // able to start them afresh.
                    for (int j = 0; j < i; ++j) {
                        // Only pins before the failing one are undone; the failing pin itself gets
                        // no OnDeactivate, so its OnActivate must clean up after its own failure.
                        CPinCore* active = PinAt(j);
                        if (active && active->IsConnected())
                            active->OnDeactivate();
                    }
                    return hr;
                }
            }
        }
    }
    state_ = State_Paused;
    return S_OK;
}

STDMETHODIMP CFilterCore::Run(REFERENCE_TIME start)
{
    ScopedLock hold(lock_);
    {
        // Stored before any pin is started, so a worker that asks for the stream time already
        // finds the new start. It is also replaced when the filter is running.
        ScopedLock info(infoLock_);
        startTime_ = start;
    }
    // Run on a stopped filter passes through Pause, so OnRun meets pins that are already active.
    // Pause takes the state lock again on this thread, so that lock must be recursive.
    if (state_ == State_Stopped) {
        // Through the interface, so that a derived Pause applies.
        HRESULT hr = static_cast<IBaseFilter*>(this)->Pause();
        if (FAILED(hr))
            return hr;
    }
    if (state_ != State_Running) {
        int count = PinCount();
        for (int i = 0; i < count; ++i) {
            CPinCore* pin = PinAt(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->OnRun(start);
                if (FAILED(hr))
                    return hr;  // left paused
            }
        }
    }
    state_ = State_Running;
    return S_OK;
}

STDMETHODIMP CFilterCore::SetSyncSource(IReferenceClock* clock)
{
    ScopedLock hold(lock_);
    // The new clock is held before the swap, and the old one is released when this function
    // returns. Its Release may run foreign code, which must not happen under the info lock.
    ComPtr<IReferenceClock> held(clock);
    {
        ScopedLock info(infoLock_);
        clock_.Swap(held);
    }
    // held now has the old clock, which goes outside the info lock.
    return S_OK;
}

STDMETHODIMP CFilterCore::GetSyncSource(IReferenceClock** clock)
{
    if (!clock)
        return E_POINTER;
    // The copy is made under the lock, so SetSyncSource cannot let go of the clock between reading
    // the pointer and handing it out.
    ScopedLock info(infoLock_);
    return clock_.CopyTo(clock);
}

STDMETHODIMP CFilterCore::EnumPins(IEnumPins** out)
{
    if (!out)
        return E_POINTER;
    *out = new (std::nothrow) CPinEnum(this);
    return *out ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CFilterCore::QueryFilterInfo(FILTER_INFO* info)
{
    if (!info)
        return E_POINTER;
    ScopedLock lock(infoLock_);
    // The size is passed in characters, not bytes; a longer name is cut to fit.
    CopyWideTextCut(info->achName, sizeof info->achName / sizeof info->achName[0], filterName_);
    // The caller gets a reference of its own and must release it, though the filter holds none on
    // the graph.
    info->pGraph = graph_;
    if (graph_)
        graph_->AddRef();
    return S_OK;
}

// Called with a graph when the filter is added and with null when it is removed. Null clears both
// the graph and the sink, so no later event goes to a graph that has gone.
STDMETHODIMP CFilterCore::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name)
{
    ScopedLock hold(lock_);
    // The sink is kept without a reference, as the graph is: the graph owns
    // the filter, not the other way round.
    ComPtr<IMediaEventSink> query;
    IMediaEventSink* sink = nullptr;
    if (graph && SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, query.PutVoid())))
        sink = query.Get();
    WCHAR* copy = DuplicateWideText(name);  // out of memory leaves the filter nameless
    WCHAR* old;
    {
        // Graph, sink and name change together, so QueryFilterInfo cannot pair the new graph with
        // the old name.
        ScopedLock info(infoLock_);
        graph_ = graph;
        eventSink_ = sink;
        old = filterName_;
        filterName_ = copy;
    }
    // Readers copy the name under the info lock, so none can still be using the old text.
    delete[] old;
    return S_OK;
}

STDMETHODIMP CFilterCore::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

STDMETHODIMP CFilterCore::Register() { return FilterSetupRegister(SetupData()); }

STDMETHODIMP CFilterCore::Unregister() { return FilterSetupUnregister(SetupData()); }

// Gives the clock's time less the start given to Run: a clock at 50000000 and a start of 20000000
// give 30000000, which is 3 seconds in units of 100 ns. Without a clock it fails with
// VFW_E_NO_CLOCK.
HRESULT CFilterCore::CurrentStreamTime(ReferenceTime* out)
{
    ComPtr<IReferenceClock> clock;
    ReferenceTime start;
    {
        ScopedLock info(infoLock_);
        // The local pointer keeps the clock alive during GetTime, even if SetSyncSource replaces
        // it meanwhile.
        clock = clock_;
        start = startTime_;
    }
    if (!clock)
        return VFW_E_NO_CLOCK;
    const HRESULT hr = clock->GetTime(out);
    if (FAILED(hr))
        return hr;
    *out -= start;
    return S_OK;
}

LONG CFilterCore::PinListVersion() { return pinListVersion_; }

const AMOVIESETUP_FILTER* CFilterCore::SetupData() { return nullptr; }

// Without a graph, or with one that takes no events, the answer is E_NOTIMPL.
HRESULT CFilterCore::PostGraphEvent(long code, LONG_PTR param1, LONG_PTR param2)
{
    IMediaEventSink* sink;
    {
        ScopedLock info(infoLock_);
        sink = eventSink_;
    }
    if (!sink)
        return E_NOTIMPL;
    // The graph learns from the second parameter which filter has completed, so whatever the
    // caller passed there is replaced.
    if (code == EC_COMPLETE)
        param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    return sink->Notify(code, param1, param2);
}

// ---------------------------------------------------------------------------
// CPushSourceCore

CPushSourceCore::CPushSourceCore(IUnknown* outer, REFCLSID classId) : CFilterCore(outer, &stateLock_, classId) {}

ULONG STDMETHODCALLTYPE CPushSourceCore::InnerRelease() { return CUnknownCore::InnerRelease(); }

// Workers are ended here, while the filter is still whole, because a worker may call back into it
// until it has gone.
void CPushSourceCore::OnLastRelease()
{
    // Nothing else holds the filter any more, so no client can start a
    // worker again; each stream's destructor finds its worker gone.
    const int count = PinCount();
    for (int i = 0; i < count; ++i) {
        if (streams_[i] && streams_[i]->HasThread())
            streams_[i]->ShutDownWorker();
    }
}

CPushSourceCore::~CPushSourceCore()
{
    // Each stream's destructor takes itself out of the array.
    while (streamCount_ > 0) {
        // Deleting from the end means that RemoveStream has no later entries to move. The count
        // shows whether the destructor took its stream out; either way it falls by at least one,
        // so the loop ends.
        int before = streamCount_;
        delete streams_[streamCount_ - 1];
        if (streamCount_ == before) {
            // A stream that did not remove itself must not be deleted twice.
            --streamCount_;
        }
    }
    delete[] streams_;
    streams_ = nullptr;
}

// Pin ids are the position counted from one: "1" is the stream at index 0. Zero, negative numbers
// and text without a number find nothing, and the pin found is returned with a reference.
STDMETHODIMP CPushSourceCore::FindPin(LPCWSTR id, IPin** pin)
{
    if (!pin)
        return E_POINTER;
    *pin = nullptr;
    if (!id)
        return E_POINTER;
    long n = std::wcstol(id, nullptr, 10);  // text that is no number reads as 0
    if (n <= 0 || n > INT_MAX)
        return VFW_E_NOT_FOUND;
    CPinCore* found = PinAt(static_cast<int>(n - 1));
    if (!found)
        return VFW_E_NOT_FOUND;
    *pin = found->AsPin();
    (*pin)->AddRef();
    return S_OK;
}

// The info lock alone is enough for reading the array, so pins can be counted and found during a
// Stop.
int CPushSourceCore::PinCount()
{
    ScopedLock info(InfoLock());
    return streamCount_;
}

CPinCore* CPushSourceCore::PinAt(int index)
{
    ScopedLock info(InfoLock());
    if (index < 0 || index >= streamCount_ || !streams_[index])
        return nullptr;
    return static_cast<CPinCore*>(streams_[index]);
}

// From here on the filter owns the stream: its destructor deletes what is still in the array.
HRESULT CPushSourceCore::AddStream(CPushStreamCore* stream)
{
    ScopedLock hold(stateLock_);
    ScopedLock info(InfoLock());
    // The larger array is allocated before anything changes, so running out of memory leaves the
    // old list as it was.
    CPushStreamCore** grown = new (std::nothrow) CPushStreamCore*[streamCount_ + 1];
    if (!grown)
        return E_OUTOFMEMORY;
    for (int i = 0; i < streamCount_; ++i)
        grown[i] = streams_[i];
    grown[streamCount_] = stream;
    delete[] streams_;
    streams_ = grown;
    ++streamCount_;
    return S_OK;
}

// Takes the stream out without deleting it, since a stream's own destructor calls this. One that
// is not in the list gives S_FALSE.
HRESULT CPushSourceCore::RemoveStream(CPushStreamCore* stream)
{
    ScopedLock hold(stateLock_);
    ScopedLock info(InfoLock());
    int index = -1;
    for (int i = 0; i < streamCount_; ++i) {
        if (streams_[i] == stream) {
            index = i;
            break;
        }
    }
    if (index < 0)
        return S_FALSE;
    if (streamCount_ == 1) {
        delete[] streams_;
        streams_ = nullptr;
        streamCount_ = 0;
        return S_OK;
    }
    // Later streams move down one place and keep their order, so their ids fall by one: after "1"
    // is removed, the former "2" is "1". The array keeps its size, which is harmless because
    // AddStream allocates from the count.
    for (int i = index; i + 1 < streamCount_; ++i)
        streams_[i] = streams_[i + 1];
    --streamCount_;
    return S_OK;
}

// The index counts from zero, one less than the id FindPin takes, and is -1 for a pin that is not
// of this filter.
int CPushSourceCore::StreamIndexOf(IPin* pin)
{
    ScopedLock info(InfoLock());
    for (int i = 0; i < streamCount_; ++i) {
        if (streams_[i] && static_cast<CPinCore*>(streams_[i])->AsPin() == pin)
            return i;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// CPinEnum

CPinEnum::CPinEnum(CFilterCore* filter) : filter_(filter)
{
    // The version is read before the count. If the list changes between the two, the versions
    // differ on the next call and the enumeration starts over.
    version_ = filter_->PinListVersion();
    pinCount_ = filter_->PinCount();
}

// A clone goes on from the same position and remembers the same pins, so after a change of the
// list it does not offer them again either.
CPinEnum::CPinEnum(const CPinEnum& other)
    : CSingleInterfaceObject(other), filter_(other.filter_), position_(other.position_), pinCount_(other.pinCount_),
      version_(other.version_)
{
    // Out of memory keeps the entries copied so far.
    try {
        handedOutPins_.reserve(other.handedOutPins_.size());
    } catch (const std::bad_alloc&) {
    }
    for (CPinCore* pin : other.handedOutPins_) {
        try {
            handedOutPins_.push_back(pin);
        } catch (const std::bad_alloc&) {
            break;
        }
    }
}

bool CPinEnum::HandedOut(CPinCore* pin) const
{
    for (CPinCore* known : handedOutPins_) {
        if (known == pin)
            return true;
    }
    return false;
}

// Gives up to count pins, each with a reference. S_OK means that all were given and S_FALSE that
// there were fewer; without fetched the caller could not tell how many, so only a count of 1 is
// allowed then.
STDMETHODIMP CPinEnum::Next(ULONG count, IPin** pins, ULONG* fetched)
{
    if (!pins)
        return E_POINTER;
    if (fetched)
        *fetched = 0;
    else if (count > 1)
        return E_INVALIDARG;

    if (filter_->PinListVersion() != version_) {
        // The pin list changed: start over, but never hand out a pin twice.
        version_ = filter_->PinListVersion();
        pinCount_ = filter_->PinCount();
        position_ = 0;
    }

    // In 64 bits, because count may be larger than an int can hold. With 3 pins, position 1 and
    // count 5, 2 are left, so wanted is 2 and the result S_FALSE.
    long long left = static_cast<long long>(pinCount_) - position_;
    long long wanted = static_cast<long long>(count) < left ? static_cast<long long>(count) : left;
    if (wanted <= 0)
        return S_FALSE;

    ULONG got = 0;
    while (position_ < pinCount_) {
        int i = position_++;
        CPinCore* pin = filter_->PinAt(i);
        if (!pin) {
            // The list changed under the enumeration. A failed call hands
            // out nothing, so the pins already placed are taken back.
            for (ULONG k = 0; k < got; ++k) {
                pins[k]->Release();
                pins[k] = nullptr;
            }
            // The caller's count is still 0 from the start of the call, which agrees with the
            // emptied array.
            return VFW_E_ENUM_OUT_OF_SYNC;
        }
        // A pin given out before a restart is passed over without lowering wanted, so the loop
        // goes on to find a new one in its place.
        if (HandedOut(pin))
            continue;
        try {
            handedOutPins_.push_back(pin);
        } catch (const std::bad_alloc&) {
            // Not remembered: only a resynchronised run could offer it again.
        }
        pins[got] = pin->AsPin();
        pins[got]->AddRef();
        ++got;
        if (--wanted == 0)
            break;
    }
    if (fetched)
        *fetched = got;
    return got == count ? S_OK : S_FALSE;
}

STDMETHODIMP CPinEnum::Skip(ULONG count)
{
    if (filter_->PinListVersion() != version_)
        return VFW_E_ENUM_OUT_OF_SYNC;
    // A skip past the end moves nothing: with 3 pins and position 1, Skip(2) reaches the end,
    // while Skip(3) gives S_FALSE and stays at 1.
    if (count > static_cast<ULONG>(pinCount_ - position_))
        return S_FALSE;
    position_ += static_cast<int>(count);
    return S_OK;
}

STDMETHODIMP CPinEnum::Reset()
{
    // Takes up the present list and forgets the pins given out, so unlike the restart inside Next
    // this offers all of them again.
    version_ = filter_->PinListVersion();
    pinCount_ = filter_->PinCount();
    position_ = 0;
    handedOutPins_.clear();
    return S_OK;
}

STDMETHODIMP CPinEnum::Clone(IEnumPins** out)
{
    // The helper is also told whether the pin list is still the one this enumerator was built on.
    return CloneEnumerator(*this, filter_->PinListVersion() == version_, out);
}
