// Pins: the connection protocol and media type negotiation of every pin
// (CPinCore), the output side of sample transport with allocator negotiation
// and delivery (COutputPinCore), and the media type enumerator.
#pragma once

#include <objbase.h>
#include <strmif.h>

#include "framework/base_filter.h"
#include "framework/com_object.h"
#include "framework/com_ptr.h"
#include "framework/media_type.h"
#include "framework/sync.h"

// Base of every pin. A pin has no lifetime of its own: its references are its
// filter's. It shares the filter's state lock and has a stream lock of its
// own, which guards its peer and connection type (the lock rule is at the top
// of base_filter.h): connecting and disconnecting hold both, ConnectedTo,
// ConnectionMediaType and the type test only the stream lock.
class CPinCore : public CUnknownCore, public IPin, public IQualityControl {
public:
    // name is copied (a null name, or a failed copy, leaves the pin without
    // one).
    CPinCore(CFilterCore* filter, CriticalSection* lock, LPCWSTR name, PIN_DIRECTION direction);
    ~CPinCore() override;

    CPinCore(const CPinCore&) = delete;
    CPinCore& operator=(const CPinCore&) = delete;

    // IUnknown of IPin and IQualityControl: forwards to the pin's own unknown.
    QBX_DELEGATING_IUNKNOWN

    // Non-delegating IUnknown: IPin, IQualityControl, then IUnknown; the
    // reference count is the filter's.
    HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE InnerAddRef() override;
    ULONG STDMETHODCALLTYPE InnerRelease() override;

    // IPin (QueryId is left to the concrete pin)
    STDMETHODIMP Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** out) override;
    STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // IQualityControl
    STDMETHODIMP Notify(IBaseFilter* sender, Quality q) override;
    STDMETHODIMP SetSink(IQualityControl* sink) override;

    // Overridable steps of the connection protocol and of state changes.
    virtual LONG MediaTypeVersion();
    virtual HRESULT OnActivate();
    virtual HRESULT OnDeactivate();
    virtual HRESULT OnRun(ReferenceTime start);
    // S_OK accepts the type; anything else refuses it. Asked inside a
    // connection and through QueryAccept from any thread, a streaming thread
    // included: it never waits for the state lock, nor does MediaTypeAt.
    virtual HRESULT IsTypeAcceptable(const AM_MEDIA_TYPE* mt) = 0;
    // Keeps a copy of mt as the connection type: S_OK, or the failure of the
    // copy (E_INVALIDARG for a type that claims a format block it does not
    // have, E_OUTOFMEMORY), which fails the connection.
    virtual HRESULT AdoptMediaType(const AM_MEDIA_TYPE* mt);
    virtual HRESULT ValidatePeer(IPin* peer);
    virtual HRESULT ReleasePeer();
    virtual HRESULT FinishConnection(IPin* peer);
    // The type at position: S_OK, VFW_S_NO_MORE_ITEMS past the end, or a failure.
    virtual HRESULT MediaTypeAt(int position, CMediaTypeRec* mt) = 0;

    // The connection protocol.
    HRESULT NegotiateConnection(IPin* peer, const AM_MEDIA_TYPE* mt);
    HRESULT TryTypeList(IPin* peer, const AM_MEDIA_TYPE* pattern, IEnumMediaTypes* types);
    HRESULT TryConnection(IPin* peer, const AM_MEDIA_TYPE* mt);
    HRESULT DropConnection();

    IPin* AsPin() { return this; }
    bool IsConnected() const { return static_cast<bool>(connectedPin_); }
    IPin* ConnectedPin() const { return connectedPin_.Get(); }
    CFilterCore* Filter() const { return filter_; }
    // The filter's state lock.
    CriticalSection* StateLock() const { return lock_; }
    // The pin's own leaf lock.
    CriticalSection* StreamLock() { return &streamLock_; }
    const CMediaTypeRec& ConnectionType() const { return connectionType_; }

protected:
    // Sets the peer (AddRef'd) under the stream lock and releases the old one
    // after it; null disconnects. The caller holds the state lock.
    void SetConnectedPin(IPin* peer);
    // S_OK while a connection may be made (not connected, filter stopped),
    // else VFW_E_ALREADY_CONNECTED or VFW_E_NOT_STOPPED. Under the state lock.
    HRESULT CanConnect() const;

    WCHAR* pinName_ = nullptr;  // owned
    ComPtr<IPin> connectedPin_;
    PIN_DIRECTION direction_;
    CriticalSection* lock_;  // the filter's state lock; not owned
    CriticalSection streamLock_;
    CFilterCore* filter_;  // no reference
    LONG mediaTypeVersion_ = 1;
    CMediaTypeRec connectionType_;
};

// An output pin: agrees an allocator with the downstream input pin, commits
// and decommits it, and delivers samples, end of stream, flushes and new
// segments downstream.
class COutputPinCore : public CPinCore {
public:
    COutputPinCore(CFilterCore* filter, CriticalSection* lock, LPCWSTR name);
    ~COutputPinCore() override;

    HRESULT OnActivate() override;    // commits the allocator
    HRESULT OnDeactivate() override;  // decommits the allocator
    HRESULT ValidatePeer(IPin* peer) override;
    HRESULT ReleasePeer() override;
    HRESULT FinishConnection(IPin* peer) override;

    virtual HRESULT NegotiateAllocator(IMemInputPin* input, IMemAllocator** allocator);
    // Settles the allocator's properties with SetProperties; fails when the
    // allocator cannot give what the pin needs.
    virtual HRESULT ChooseBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* requirements) = 0;
    virtual HRESULT AcquireBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags);
    virtual HRESULT PushSample(IMediaSample* sample);
    virtual HRESULT CreateOwnAllocator(IMemAllocator** allocator);
    virtual HRESULT SendEndOfStream();
    virtual HRESULT SendBeginFlush();
    virtual HRESULT SendEndFlush();
    virtual HRESULT SendNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    HRESULT CommitAllocator();
    HRESULT DecommitAllocator();

    IMemAllocator* Allocator() const { return allocator_.Get(); }
    IMemInputPin* InputPin() const { return inputPin_.Get(); }

protected:
    ComPtr<IMemAllocator> allocator_;
    ComPtr<IMemInputPin> inputPin_;
};

// IEnumMediaTypes over a pin's types. It keeps the pin (so its filter) alive
// through one reference.
class CMediaTypeEnum final : public CSingleInterfaceObject<IEnumMediaTypes, IID_IEnumMediaTypes> {
public:
    // A fresh enumerator at the first type; reference count 1.
    explicit CMediaTypeEnum(CPinCore* pin);
    // A clone at the same position and version.
    explicit CMediaTypeEnum(const CMediaTypeEnum& other);
    CMediaTypeEnum& operator=(const CMediaTypeEnum&) = delete;

    STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes** out) override;

private:
    ~CMediaTypeEnum() override = default;

    const ComPtr<CPinCore> pin_;
    int position_ = 0;
    LONG version_ = 0;
};
