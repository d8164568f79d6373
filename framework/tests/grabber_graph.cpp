/*
 * Builds, connects and tears down a chain of source, sample grabber and null renderer that feeds a
 * test callback. Create has to come first, because the adding steps use the graph pointer; a
 * source and the grabber, in either order, must be in place before Connect looks for their pins. A
 * step that fails returns its HRESULT and leaves what it already made in the members, where
 * Release cleans it up.
 */
#include "framework/tests/grabber_graph.h"

#include <uuids.h>

#include "framework/tests/test_support.h"

namespace qbxtest {

ComPtr<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION direction)
{
    ComPtr<IEnumPins> pins;
    if (!filter || FAILED(filter->EnumPins(pins.Put())))
        return nullptr;
    ComPtr<IPin> pin;
    // The fetched count may be null only because one pin is asked for at a time. Connected pins
    // are not skipped, and null means either no match or a failed enumeration.
    while (pins->Next(1, pin.Put(), nullptr) == S_OK) {
        PIN_DIRECTION dir;
        if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == direction)
            return pin;
    }
    return nullptr;
}

STDMETHODIMP SampleCallback::QueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ISampleGrabberCB)) {
        *out = static_cast<ISampleGrabberCB*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP SampleCallback::BufferCB(double, BYTE*, long) { return Unexpected("ISampleGrabberCB::BufferCB"); }

// Harmless after an explicit Release, which leaves every pointer empty.
GrabberGraph::~GrabberGraph() { Release(); }

HRESULT GrabberGraph::Create()
{
    HRESULT hr =
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph_.PutVoid());
    if (SUCCEEDED(hr))
        hr = graph_->QueryInterface(IID_IMediaControl, control_.PutVoid());
    if (SUCCEEDED(hr))
        hr = graph_->QueryInterface(IID_IMediaEventEx, events_.PutVoid());
    return hr;
}

HRESULT GrabberGraph::AddSource(IBaseFilter* source, LPCWSTR name)
{
    source_ = ComPtr<IBaseFilter>(source);
    return graph_->AddFilter(source, name);
}

HRESULT GrabberGraph::AddSourceFor(const std::wstring& path, LPCWSTR name)
{
    return graph_->AddSourceFilter(path.c_str(), name, source_.Put());
}

HRESULT GrabberGraph::AddGrabber(SampleCallback* callback, const GUID& majorType)
{
    HRESULT hr =
        CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, grabber_.PutVoid());
    if (SUCCEEDED(hr))
        hr = grabber_->QueryInterface(IID_ISampleGrabber, grab_.PutVoid());
    if (SUCCEEDED(hr) && !IsEqualGUID(majorType, GUID_NULL)) {
        // Only the major type is set; the zeroed subtype and format leave those open.
        AM_MEDIA_TYPE wanted = {};
        wanted.majortype = majorType;
        hr = grab_->SetMediaType(&wanted);
    }
    // The callback gets the samples directly, so the grabber need not keep a copy, and with
    // one-shot off the graph runs on after the first sample.
    if (SUCCEEDED(hr))
        hr = grab_->SetBufferSamples(FALSE);
    if (SUCCEEDED(hr))
        hr = grab_->SetOneShot(FALSE);
    if (SUCCEEDED(hr))
        hr = grab_->SetCallback(callback, 0);  // SampleCB
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer_.PutVoid());
    if (SUCCEEDED(hr))
        hr = graph_->AddFilter(grabber_.Get(), L"Grabber");
    if (SUCCEEDED(hr))
        hr = graph_->AddFilter(renderer_.Get(), L"Renderer");
    if (FAILED(hr))
        return hr;

    // Without an explicit null clock the graph would pick a default one when run, and the renderer
    // would wait for sample times.
    ComPtr<IMediaFilter> graphFilter;
    hr = graph_->QueryInterface(IID_IMediaFilter, graphFilter.PutVoid());
    return SUCCEEDED(hr) ? graphFilter->SetSyncSource(nullptr) : hr;
}

HRESULT GrabberGraph::Connect()
{
    sourcePin_ = FindPin(source_.Get(), PINDIR_OUTPUT);
    grabberIn_ = FindPin(grabber_.Get(), PINDIR_INPUT);
    const ComPtr<IPin> grabberOut = FindPin(grabber_.Get(), PINDIR_OUTPUT);
    const ComPtr<IPin> rendererIn = FindPin(renderer_.Get(), PINDIR_INPUT);
    if (!sourcePin_ || !grabberIn_ || !grabberOut || !rendererIn)
        return E_FAIL;
    // ConnectDirect inserts no converting filters, so the pins must agree on a type themselves.
    // The upstream link comes first because the grabber's output offers the type its input was
    // connected with.
    HRESULT hr = graph_->ConnectDirect(sourcePin_.Get(), grabberIn_.Get(), nullptr);
    if (SUCCEEDED(hr))
        hr = graph_->ConnectDirect(grabberOut.Get(), rendererIn.Get(), nullptr);
    return hr;
}

ULONG GrabberGraph::Release()
{
    // Stopping comes first so that no streaming thread is still delivering samples when the
    // callback is unhooked.
    if (control_)
        control_->Stop();
    if (grab_)
        grab_->SetCallback(nullptr, 0);
    grabberIn_.Reset();
    sourcePin_.Reset();
    grab_.Reset();
    renderer_.Reset();
    grabber_.Reset();
    source_.Reset();
    events_.Reset();
    control_.Reset();
    // The graph goes last, detached so that its final count can be read. If a test still holds one
    // reference to it, the result is 1.
    IGraphBuilder* graph = graph_.Detach();
    return graph ? graph->Release() : 0;
}

}  // namespace qbxtest
