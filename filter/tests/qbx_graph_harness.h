// Real filter graphs for the filter tests: the source, the platform's Sample
// Grabber collecting every sample, and the platform's Null Renderer, run
// with no clock.
#pragma once

#include <objbase.h>
#include <strmif.h>
#include <control.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/tests/grabber_graph.h"

namespace qbxtest {

extern const CLSID kClsidQbxSource;

// One delivered sample as the grabber saw it.
struct SampleRecord {
    REFERENCE_TIME start = -1;
    REFERENCE_TIME end = -1;
    HRESULT timeResult = E_FAIL;
    long length = 0;
    size_t pcmOffset = 0;  // where its bytes begin in the collected PCM
    DWORD arrivedMs = 0;   // GetTickCount when it reached the grabber
};

// Collects the samples the grabber passes on. A gate can hold the streaming
// thread inside a chosen sample's delivery until the test releases it.
class SampleCollector;

class TestGraph {
public:
    TestGraph();
    ~TestGraph();
    TestGraph(const TestGraph&) = delete;
    TestGraph& operator=(const TestGraph&) = delete;

    // Creates the filter with CoCreateInstance, loads path, adds grabber and
    // renderer and connects all three. S_OK or the first failure.
    HRESULT Build(const std::wstring& path);
    // The same, with the source found by the graph's AddSourceFilter.
    HRESULT BuildWithAddSourceFilter(const std::wstring& path);
    // The same without loading a file: the pin connects in its defaults.
    HRESULT BuildUnloaded();
    // IFileSourceFilter::Load on the graph's source.
    HRESULT Load(const std::wstring& path, const AM_MEDIA_TYPE* mt = nullptr);

    // Run and Pause drop the events of earlier runs first, so a wait sees
    // this run's.
    HRESULT Run()
    {
        DrainEvents();
        return graph_.Control()->Run();
    }
    HRESULT Pause()
    {
        DrainEvents();
        return graph_.Control()->Pause();
    }
    HRESULT Stop() { return graph_.Control()->Stop(); }
    // Waits for EC_COMPLETE (or another ending event); its code in *code,
    // its first parameter (the failure of an EC_ERRORABORT) in *param.
    HRESULT WaitForCompletion(DWORD timeoutMs, long* code, LONG_PTR* param = nullptr);
    // Runs and waits for the end; the ending event code, or 0 on time-out.
    long RunToEnd(DWORD timeoutMs = 20000);

    // Samples and PCM collected since the last Clear.
    std::vector<SampleRecord> Samples() const;
    std::vector<uint8_t> Pcm() const;
    void Clear();
    // Holds the streaming thread in the delivery of the sample with this
    // index (counted since the last Clear) until ReleaseGate; -1 disables.
    void HoldAtSample(int index);
    // Waits until the streaming thread is held; false on time-out.
    bool WaitHeld(DWORD timeoutMs);
    void ReleaseGate();

    IGraphBuilder* Graph() const { return graph_.Graph(); }
    IBaseFilter* Source() const { return graph_.Source(); }
    IBaseFilter* Renderer() const { return graph_.Renderer(); }
    IMediaSeeking* SourceSeeking() const { return seeking_.Get(); }
    IPin* SourcePin() const { return graph_.SourcePin(); }
    // The allocator the source delivers into (one reference, or null).
    IMemAllocator* ConnectionAllocator() const;

private:
    // Adds the source, made for path or with CoCreateInstance (and then
    // loaded with path unless that is null), and connects the graph.
    HRESULT Build(const std::wstring* path, bool addSourceFilter);
    void DrainEvents();

    const std::unique_ptr<SampleCollector> collector_;  // outlives the graph
    GrabberGraph graph_;
    ComPtr<IMediaSeeking> seeking_;
};

}  // namespace qbxtest
