// A source in the platform's own filter graph, followed by the platform's
// Sample Grabber, which hands every sample to a callback, and its Null
// Renderer, run with no clock (as fast as the filters go). The graph tests of
// the framework and of the QBX filter build their graphs with it.
#pragma once

#include <objbase.h>
#include <strmif.h>
#include <control.h>
#include <qedit.h>

#include <string>

#include "framework/com_ptr.h"

// In the platform's GUID library; the headers do not declare them.
EXTERN_C const CLSID CLSID_SampleGrabber;
EXTERN_C const CLSID CLSID_NullRenderer;

namespace qbxtest {

// The first pin of filter with the given direction, or null.
ComPtr<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION direction);

// Base of the tests' grabber callbacks. It lives in the test's scope (its
// count only pretends) and is called through SampleCB: the grabber is never
// asked for BufferCB, so a call of it fails the test.
class SampleCallback : public ISampleGrabberCB {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP BufferCB(double, BYTE*, long) override;

protected:
    ~SampleCallback() = default;
};

class GrabberGraph {
public:
    GrabberGraph() = default;
    // Stops a graph that still runs and lets go of everything.
    ~GrabberGraph();
    GrabberGraph(const GrabberGraph&) = delete;
    GrabberGraph& operator=(const GrabberGraph&) = delete;

    // Creates the graph with its control and event interfaces.
    HRESULT Create();
    // Adds source to the graph, or the source the graph chooses for path.
    HRESULT AddSource(IBaseFilter* source, LPCWSTR name);
    HRESULT AddSourceFor(const std::wstring& path, LPCWSTR name);
    // Adds the grabber, which hands every sample (of majorType, unless that
    // is GUID_NULL) to callback, and the renderer, and takes the clock away.
    HRESULT AddGrabber(SampleCallback* callback, const GUID& majorType = GUID_NULL);
    // Connects source, grabber and renderer directly.
    HRESULT Connect();
    // Stops the graph, unhooks the callback and lets go of every object;
    // what the last release of the graph returned (0: it is gone).
    ULONG Release();

    IGraphBuilder* Graph() const { return graph_.Get(); }
    IMediaControl* Control() const { return control_.Get(); }
    IMediaEventEx* Events() const { return events_.Get(); }
    IBaseFilter* Source() const { return source_.Get(); }
    IBaseFilter* Grabber() const { return grabber_.Get(); }
    IBaseFilter* Renderer() const { return renderer_.Get(); }
    IPin* SourcePin() const { return sourcePin_.Get(); }
    IPin* GrabberInput() const { return grabberIn_.Get(); }

private:
    ComPtr<IGraphBuilder> graph_;
    ComPtr<IMediaControl> control_;
    ComPtr<IMediaEventEx> events_;
    ComPtr<IBaseFilter> source_;
    ComPtr<IBaseFilter> grabber_;
    ComPtr<ISampleGrabber> grab_;
    ComPtr<IBaseFilter> renderer_;
    ComPtr<IPin> sourcePin_;
    ComPtr<IPin> grabberIn_;
};

}  // namespace qbxtest
