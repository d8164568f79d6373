#include "framework/pin.h"

#include <climits>
#include <new>

#include <uuids.h>

#include "framework/wide_text.h"

namespace {

// A CMediaTypeRec adds no members to AM_MEDIA_TYPE, so its read-only
// comparisons apply to any media type.
const CMediaTypeRec& AsRecord(const AM_MEDIA_TYPE* mt) { return *static_cast<const CMediaTypeRec*>(mt); }

// Refusals that say nothing about why a type did not fit; the negotiation
// reports them all as VFW_E_TYPE_NOT_ACCEPTED and keeps looking.
bool IsPlainRefusal(HRESULT hr) { return hr == E_FAIL || hr == E_INVALIDARG || hr == VFW_E_TYPE_NOT_ACCEPTED; }

// What a connection reports for an IsTypeAcceptable answer other than S_OK:
// a success code or a plain refusal says only that the type does not fit.
HRESULT AsTypeRefusal(HRESULT hr) { return SUCCEEDED(hr) || IsPlainRefusal(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr; }

}  // namespace

// ---------------------------------------------------------------------------
// CPinCore

CPinCore::CPinCore(CFilterCore* filter, CriticalSection* lock, LPCWSTR name, PIN_DIRECTION direction)
    : CUnknownCore(nullptr), pinName_(DuplicateWideText(name)), direction_(direction), lock_(lock), filter_(filter)
{
}

// A pin destroyed while still connected gives back its peer reference with
// its members.
CPinCore::~CPinCore() { delete[] pinName_; }

HRESULT STDMETHODCALLTYPE CPinCore::InnerQueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    if (iid == IID_IPin)
        return ReturnInterface(static_cast<IPin*>(this), out);
    if (iid == IID_IQualityControl)
        return ReturnInterface(static_cast<IQualityControl*>(this), out);
    return CUnknownCore::InnerQueryInterface(iid, out);
}

ULONG STDMETHODCALLTYPE CPinCore::InnerAddRef() { return filter_->BaseFilter()->AddRef(); }

ULONG STDMETHODCALLTYPE CPinCore::InnerRelease() { return filter_->BaseFilter()->Release(); }

HRESULT CPinCore::CanConnect() const
{
    if (IsConnected())
        return VFW_E_ALREADY_CONNECTED;
    // Connections change only while the filter is stopped.
    return filter_->State() == State_Stopped ? S_OK : VFW_E_NOT_STOPPED;
}

STDMETHODIMP CPinCore::Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt)
{
    if (!receivePin)
        return E_POINTER;
    ScopedLock hold(lock_);
    HRESULT hr = CanConnect();
    if (FAILED(hr))
        return hr;
    hr = NegotiateConnection(receivePin, mt);
    if (FAILED(hr)) {
        ReleasePeer();
        return hr;
    }
    return S_OK;
}

HRESULT CPinCore::NegotiateConnection(IPin* peer, const AM_MEDIA_TYPE* mt)
{
    if (mt && !AsRecord(mt).IsPartialType())
        return TryConnection(peer, mt);

    // The peer's types first, then the pin's own.
    HRESULT best = VFW_E_NO_ACCEPTABLE_TYPES;
    for (IPin* source : {peer, AsPin()}) {
        ComPtr<IEnumMediaTypes> types;
        HRESULT hr = source->EnumMediaTypes(types.Put());
        if (FAILED(hr) || !types)
            continue;
        hr = TryTypeList(peer, mt, types.Get());
        if (SUCCEEDED(hr))
            return S_OK;
        if (!IsPlainRefusal(hr))
            best = hr;
    }
    return best;
}

HRESULT CPinCore::TryTypeList(IPin* peer, const AM_MEDIA_TYPE* pattern, IEnumMediaTypes* types)
{
    HRESULT hr = types->Reset();
    if (FAILED(hr))
        return hr;

    HRESULT recorded = S_OK;  // no failure recorded yet
    AM_MEDIA_TYPE* type = nullptr;
    ULONG fetched = 0;
    if (types->Next(1, &type, &fetched) != S_OK) {
        FreeTaskMediaType(type);
        return VFW_E_NO_ACCEPTABLE_TYPES;
    }
    for (;;) {
        if (!type) {
            hr = VFW_E_NO_ACCEPTABLE_TYPES;  // an enumerator that claims a type it did not give
        } else if (pattern && !AsRecord(type).FitsPattern(pattern)) {
            hr = VFW_E_NO_ACCEPTABLE_TYPES;  // never a telling failure
        } else {
            hr = TryConnection(peer, type);
            if (FAILED(hr) && SUCCEEDED(recorded) && !IsPlainRefusal(hr))
                recorded = hr;
        }
        FreeTaskMediaType(type);
        type = nullptr;
        // TryConnection succeeds only when the pin is connected, whatever
        // success code a derived FinishConnection chose; trying further
        // types then would connect twice.
        if (SUCCEEDED(hr))
            return S_OK;
        if (types->Next(1, &type, &fetched) != S_OK) {
            FreeTaskMediaType(type);
            return FAILED(recorded) ? recorded : VFW_E_NO_ACCEPTABLE_TYPES;
        }
    }
}

HRESULT CPinCore::TryConnection(IPin* peer, const AM_MEDIA_TYPE* mt)
{
    HRESULT hr = ValidatePeer(peer);
    if (FAILED(hr)) {
        ReleasePeer();
        return hr;
    }
    hr = IsTypeAcceptable(mt);
    if (hr == S_OK) {
        SetConnectedPin(peer);
        hr = AdoptMediaType(mt);
        if (SUCCEEDED(hr)) {
            hr = peer->ReceiveConnection(AsPin(), mt);
            if (SUCCEEDED(hr)) {
                hr = FinishConnection(peer);
                if (SUCCEEDED(hr))
                    return hr;
                peer->Disconnect();
            }
        }
    } else {
        hr = AsTypeRefusal(hr);
    }
    ReleasePeer();
    SetConnectedPin(nullptr);
    return hr;
}

STDMETHODIMP CPinCore::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt)
{
    if (!connector || !mt)
        return E_POINTER;
    ScopedLock hold(lock_);
    HRESULT hr = CanConnect();
    if (FAILED(hr))
        return hr;
    hr = ValidatePeer(connector);
    if (FAILED(hr)) {
        ReleasePeer();
        return hr;
    }
    hr = IsTypeAcceptable(mt);
    if (hr != S_OK) {
        ReleasePeer();
        return AsTypeRefusal(hr);
    }
    SetConnectedPin(connector);
    hr = AdoptMediaType(mt);
    if (SUCCEEDED(hr))
        hr = FinishConnection(connector);
    if (SUCCEEDED(hr))
        return S_OK;
    SetConnectedPin(nullptr);
    ReleasePeer();
    return hr;
}

HRESULT CPinCore::DropConnection()
{
    if (!IsConnected())
        return S_FALSE;
    HRESULT hr = ReleasePeer();
    if (FAILED(hr))
        return hr;
    SetConnectedPin(nullptr);
    return S_OK;
}

void CPinCore::SetConnectedPin(IPin* peer)
{
    ComPtr<IPin> held(peer);
    {
        ScopedLock stream(streamLock_);
        connectedPin_.Swap(held);
    }
    // held now has the old peer, which goes outside the stream lock.
}

STDMETHODIMP CPinCore::Disconnect()
{
    ScopedLock hold(lock_);
    if (filter_->State() != State_Stopped)
        return VFW_E_NOT_STOPPED;
    return DropConnection();
}

STDMETHODIMP CPinCore::ConnectedTo(IPin** pin)
{
    if (!pin)
        return E_POINTER;
    ScopedLock stream(streamLock_);
    connectedPin_.CopyTo(pin);
    return connectedPin_ ? S_OK : VFW_E_NOT_CONNECTED;
}

STDMETHODIMP CPinCore::ConnectionMediaType(AM_MEDIA_TYPE* mt)
{
    if (!mt)
        return E_POINTER;
    ScopedLock stream(streamLock_);
    if (!IsConnected()) {
        ResetMediaType(mt);
        return VFW_E_NOT_CONNECTED;
    }
    CopyMediaTypeRecord(mt, &connectionType_);  // out of memory: no format block, still S_OK
    return S_OK;
}

STDMETHODIMP CPinCore::QueryPinInfo(PIN_INFO* info)
{
    if (!info)
        return E_POINTER;
    info->pFilter = filter_->BaseFilter();
    info->pFilter->AddRef();
    CopyWideTextCut(info->achName, sizeof info->achName / sizeof info->achName[0], pinName_);
    info->dir = direction_;
    return S_OK;
}

STDMETHODIMP CPinCore::QueryDirection(PIN_DIRECTION* direction)
{
    if (!direction)
        return E_POINTER;
    *direction = direction_;
    return S_OK;
}

STDMETHODIMP CPinCore::QueryAccept(const AM_MEDIA_TYPE* mt)
{
    if (!mt)
        return E_POINTER;
    HRESULT hr = IsTypeAcceptable(mt);
    return FAILED(hr) ? S_FALSE : hr;
}

STDMETHODIMP CPinCore::EnumMediaTypes(IEnumMediaTypes** out)
{
    if (!out)
        return E_POINTER;
    *out = new (std::nothrow) CMediaTypeEnum(this);
    return *out ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CPinCore::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

STDMETHODIMP CPinCore::EndOfStream() { return E_UNEXPECTED; }

STDMETHODIMP CPinCore::BeginFlush() { return E_UNEXPECTED; }

STDMETHODIMP CPinCore::EndFlush() { return E_UNEXPECTED; }

// Segments matter to input pins, which this framework has none of; an output
// pin told of one has nothing to do with it.
STDMETHODIMP CPinCore::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }

STDMETHODIMP CPinCore::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

// Quality messages are not acted on (Notify is not implemented), so a sink
// for them is accepted and not kept.
STDMETHODIMP CPinCore::SetSink(IQualityControl*) { return S_OK; }

LONG CPinCore::MediaTypeVersion() { return mediaTypeVersion_; }

HRESULT CPinCore::OnActivate() { return S_OK; }

HRESULT CPinCore::OnDeactivate() { return S_OK; }

HRESULT CPinCore::OnRun(ReferenceTime) { return S_OK; }

HRESULT CPinCore::AdoptMediaType(const AM_MEDIA_TYPE* mt)
{
    ScopedLock stream(streamLock_);
    return connectionType_.AssignMediaType(mt);
}

HRESULT CPinCore::ValidatePeer(IPin* peer)
{
    PIN_DIRECTION theirs = direction_;
    peer->QueryDirection(&theirs);  // its own result does not matter
    return theirs == direction_ ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CPinCore::ReleasePeer() { return S_OK; }

HRESULT CPinCore::FinishConnection(IPin*) { return S_OK; }

// ---------------------------------------------------------------------------
// COutputPinCore

COutputPinCore::COutputPinCore(CFilterCore* filter, CriticalSection* lock, LPCWSTR name)
    : CPinCore(filter, lock, name, PINDIR_OUTPUT)
{
}

COutputPinCore::~COutputPinCore()
{
    // References still held when the pin goes (its filter was released while
    // connected) are given back; the allocator is decommitted first so that
    // its buffers are not kept by a pin that no longer exists.
    if (allocator_)
        allocator_->Decommit();
    allocator_.Reset();
    inputPin_.Reset();
}

HRESULT COutputPinCore::OnActivate() { return CommitAllocator(); }

HRESULT COutputPinCore::OnDeactivate() { return DecommitAllocator(); }

HRESULT COutputPinCore::ValidatePeer(IPin* peer)
{
    HRESULT hr = CPinCore::ValidatePeer(peer);
    if (FAILED(hr))
        return hr;
    ComPtr<IMemInputPin> input;
    hr = peer->QueryInterface(IID_IMemInputPin, input.PutVoid());
    if (FAILED(hr))
        return hr;
    if (!input)
        return E_NOINTERFACE;
    inputPin_ = std::move(input);
    return S_OK;
}

HRESULT COutputPinCore::ReleasePeer()
{
    if (allocator_) {
        HRESULT hr = allocator_->Decommit();
        if (FAILED(hr))
            return hr;
        allocator_.Reset();
    }
    inputPin_.Reset();
    return S_OK;
}

HRESULT COutputPinCore::FinishConnection(IPin*) { return NegotiateAllocator(inputPin_.Get(), allocator_.Put()); }

HRESULT COutputPinCore::NegotiateAllocator(IMemInputPin* input, IMemAllocator** allocator)
{
    ALLOCATOR_PROPERTIES requirements = {0, 0, 0, 0};
    *allocator = nullptr;
    if (!input)
        return VFW_E_NOT_CONNECTED;
    input->GetAllocatorRequirements(&requirements);  // a pin without requirements leaves them zero
    if (requirements.cbAlign == 0)
        requirements.cbAlign = 1;

    // Sizes the allocator a source has just put in *allocator (hr is that
    // source's result) and offers it to the input pin; one that does not
    // serve is given back.
    auto settle = [&](HRESULT hr) {
        if (SUCCEEDED(hr) && !*allocator)
            hr = VFW_E_NO_ALLOCATOR;
        if (SUCCEEDED(hr))
            hr = ChooseBufferSize(*allocator, &requirements);
        if (SUCCEEDED(hr))
            hr = input->NotifyAllocator(*allocator, FALSE);
        if (FAILED(hr) && *allocator) {
            (*allocator)->Release();
            *allocator = nullptr;
        }
        return hr;
    };

    // First choice: the input pin's own allocator. Second: one of our own,
    // sized with the same requirements.
    HRESULT hr = settle(input->GetAllocator(allocator));
    if (FAILED(hr))
        hr = settle(CreateOwnAllocator(allocator));
    return SUCCEEDED(hr) ? S_OK : hr;
}

HRESULT COutputPinCore::AcquireBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags)
{
    IMemAllocator* allocator = allocator_.Get();
    if (!allocator)
        return E_NOINTERFACE;
    return allocator->GetBuffer(sample, start, end, flags);
}

HRESULT COutputPinCore::PushSample(IMediaSample* sample)
{
    IMemInputPin* input = inputPin_.Get();
    if (!input)
        return VFW_E_NOT_CONNECTED;
    return input->Receive(sample);
}

HRESULT COutputPinCore::CreateOwnAllocator(IMemAllocator** allocator)
{
    return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                            reinterpret_cast<void**>(allocator));
}

HRESULT COutputPinCore::SendEndOfStream()
{
    IPin* peer = connectedPin_.Get();
    return peer ? peer->EndOfStream() : VFW_E_NOT_CONNECTED;
}

HRESULT COutputPinCore::SendBeginFlush()
{
    IPin* peer = connectedPin_.Get();
    return peer ? peer->BeginFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT COutputPinCore::SendEndFlush()
{
    IPin* peer = connectedPin_.Get();
    return peer ? peer->EndFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT COutputPinCore::SendNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    IPin* peer = connectedPin_.Get();
    return peer ? peer->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}

HRESULT COutputPinCore::CommitAllocator() { return allocator_ ? allocator_->Commit() : VFW_E_NO_ALLOCATOR; }

HRESULT COutputPinCore::DecommitAllocator() { return allocator_ ? allocator_->Decommit() : VFW_E_NO_ALLOCATOR; }

// ---------------------------------------------------------------------------
// CMediaTypeEnum

CMediaTypeEnum::CMediaTypeEnum(CPinCore* pin) : pin_(pin), version_(pin->MediaTypeVersion()) {}

CMediaTypeEnum::CMediaTypeEnum(const CMediaTypeEnum& other)
    : CSingleInterfaceObject(other), pin_(other.pin_), position_(other.position_), version_(other.version_)
{
}

STDMETHODIMP CMediaTypeEnum::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched)
{
    if (!types)
        return E_POINTER;
    if (pin_->MediaTypeVersion() != version_)
        return VFW_E_ENUM_OUT_OF_SYNC;
    if (fetched)
        *fetched = 0;
    else if (count > 1)
        return E_INVALIDARG;

    ULONG got = 0;
    ULONG remaining = count;
    while (remaining > 0) {
        CMediaTypeRec type;
        HRESULT hr = pin_->MediaTypeAt(position_, &type);
        if (position_ < INT_MAX)
            ++position_;
        if (hr != S_OK)
            break;
        AM_MEDIA_TYPE* out = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
        types[got] = out;
        if (!out)
            break;
        // The format block and the pUnk reference change owner.
        *out = type;
        type.pbFormat = nullptr;
        type.cbFormat = 0;
        type.pUnk = nullptr;
        ++got;
        --remaining;
    }
    if (fetched)
        *fetched = got;
    return remaining == 0 ? S_OK : S_FALSE;
}

STDMETHODIMP CMediaTypeEnum::Skip(ULONG count)
{
    if (count == 0)
        return S_OK;
    if (pin_->MediaTypeVersion() != version_)
        return VFW_E_ENUM_OUT_OF_SYNC;
    // Saturates instead of wrapping into negative positions.
    long long moved = static_cast<long long>(position_) + count;
    position_ = moved > INT_MAX ? INT_MAX : static_cast<int>(moved);
    CMediaTypeRec discard;
    return pin_->MediaTypeAt(position_ - 1, &discard) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CMediaTypeEnum::Reset()
{
    position_ = 0;
    version_ = pin_->MediaTypeVersion();
    return S_OK;
}

STDMETHODIMP CMediaTypeEnum::Clone(IEnumMediaTypes** out)
{
    return CloneEnumerator(*this, pin_->MediaTypeVersion() == version_, out);
}
