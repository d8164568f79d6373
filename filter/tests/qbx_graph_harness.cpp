#include "filter/tests/qbx_graph_harness.h"

#include <evcode.h>
#include <uuids.h>

#include <mutex>

namespace qbxtest {

// {19BC9BD7-93D7-43FD-9C37-D74CEA1259ED}
const CLSID kClsidQbxSource = {0x19bc9bd7, 0x93d7, 0x43fd, {0x9c, 0x37, 0xd7, 0x4c, 0xea, 0x12, 0x59, 0xed}};

class SampleCollector final : public ISampleGrabberCB {
public:
    SampleCollector()
    {
        held_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        release_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    ~SampleCollector()
    {
        CloseHandle(held_);
        CloseHandle(release_);
    }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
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
    // Owned by the harness, which outlives the graph.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP SampleCB(double, IMediaSample* sample) override
    {
        int index;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            SampleRecord record;
            record.timeResult = sample->GetTime(&record.start, &record.end);
            record.length = sample->GetActualDataLength();
            record.pcmOffset = pcm_.size();
            BYTE* data = nullptr;
            if (SUCCEEDED(sample->GetPointer(&data)) && record.length > 0)
                pcm_.insert(pcm_.end(), data, data + record.length);
            samples_.push_back(record);
            index = static_cast<int>(samples_.size()) - 1;
        }
        if (index == holdIndex_) {
            SetEvent(held_);
            WaitForSingleObject(release_, 30000);
        }
        return S_OK;
    }
    STDMETHODIMP BufferCB(double, BYTE*, long) override { return S_OK; }

    std::vector<SampleRecord> Samples()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return samples_;
    }
    std::vector<uint8_t> Pcm()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return pcm_;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        samples_.clear();
        pcm_.clear();
    }
    void Hold(int index)
    {
        ResetEvent(held_);
        ResetEvent(release_);
        holdIndex_ = index;
    }
    bool WaitHeld(DWORD ms) { return WaitForSingleObject(held_, ms) == WAIT_OBJECT_0; }
    void Release_()
    {
        holdIndex_ = -1;
        SetEvent(release_);
    }

private:
    std::mutex mutex_;
    std::vector<SampleRecord> samples_;
    std::vector<uint8_t> pcm_;
    volatile int holdIndex_ = -1;
    HANDLE held_;
    HANDLE release_;
};

namespace {
    template <typename T>
    void SafeRelease(T*& p)
    {
        if (p)
            p->Release();
        p = nullptr;
    }
}  // namespace

TestGraph::TestGraph() : collector_(new SampleCollector()) {}

TestGraph::~TestGraph()
{
    if (control_)
        control_->Stop();
    collector_->Release_();
    SafeRelease(grabberIn_);
    SafeRelease(sourcePin_);
    SafeRelease(seeking_);
    SafeRelease(renderer_);
    SafeRelease(grabber_);
    SafeRelease(source_);
    SafeRelease(events_);
    SafeRelease(control_);
    SafeRelease(graph_);
    delete collector_;
}

HRESULT TestGraph::Build(const std::wstring& path)
{
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&graph_));
    if (FAILED(hr))
        return hr;
    hr = CoCreateInstance(kClsidQbxSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(&source_));
    if (FAILED(hr))
        return hr;
    hr = Load(path);
    if (FAILED(hr))
        return hr;
    hr = graph_->AddFilter(source_, L"QBX source");
    if (FAILED(hr))
        return hr;
    return Finish();
}

HRESULT TestGraph::BuildUnloaded()
{
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&graph_));
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(kClsidQbxSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&source_));
    if (SUCCEEDED(hr))
        hr = graph_->AddFilter(source_, L"QBX source");
    return FAILED(hr) ? hr : Finish();
}

HRESULT TestGraph::Load(const std::wstring& path, const AM_MEDIA_TYPE* mt)
{
    IFileSourceFilter* file = nullptr;
    HRESULT hr = source_ ? source_->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&file)) : E_POINTER;
    if (FAILED(hr))
        return hr;
    hr = file->Load(path.c_str(), mt);
    file->Release();
    return hr;
}

HRESULT TestGraph::BuildWithAddSourceFilter(const std::wstring& path)
{
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&graph_));
    if (FAILED(hr))
        return hr;
    hr = graph_->AddSourceFilter(path.c_str(), L"QBX source", &source_);
    if (FAILED(hr))
        return hr;
    return Finish();
}

HRESULT TestGraph::Finish()
{
    HRESULT hr = graph_->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control_));
    if (SUCCEEDED(hr))
        hr = graph_->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events_));
    if (SUCCEEDED(hr))
        hr = source_->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking_));
    if (FAILED(hr))
        return hr;

    hr = CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(&grabber_));
    if (FAILED(hr))
        return hr;
    ISampleGrabber* grab = nullptr;
    hr = grabber_->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&grab));
    if (FAILED(hr))
        return hr;
    AM_MEDIA_TYPE audio = {};
    audio.majortype = MEDIATYPE_Audio;
    grab->SetMediaType(&audio);
    grab->SetBufferSamples(FALSE);
    grab->SetOneShot(FALSE);
    hr = grab->SetCallback(collector_, 0);
    grab->Release();
    if (FAILED(hr))
        return hr;

    hr = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(&renderer_));
    if (FAILED(hr))
        return hr;
    if (FAILED(hr = graph_->AddFilter(grabber_, L"grabber")) || FAILED(hr = graph_->AddFilter(renderer_, L"null")))
        return hr;

    sourcePin_ = FindPin(source_, PINDIR_OUTPUT);
    grabberIn_ = FindPin(grabber_, PINDIR_INPUT);
    IPin* grabberOut = FindPin(grabber_, PINDIR_OUTPUT);
    IPin* rendererIn = FindPin(renderer_, PINDIR_INPUT);
    if (!sourcePin_ || !grabberIn_ || !grabberOut || !rendererIn)
        hr = E_FAIL;
    if (SUCCEEDED(hr))
        hr = graph_->ConnectDirect(sourcePin_, grabberIn_, nullptr);
    if (SUCCEEDED(hr))
        hr = graph_->ConnectDirect(grabberOut, rendererIn, nullptr);
    if (grabberOut)
        grabberOut->Release();
    if (rendererIn)
        rendererIn->Release();
    if (FAILED(hr))
        return hr;

    // No clock: the graph runs as fast as the filters go.
    IMediaFilter* mediaFilter = nullptr;
    hr = graph_->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mediaFilter));
    if (FAILED(hr))
        return hr;
    hr = mediaFilter->SetSyncSource(nullptr);
    mediaFilter->Release();
    return hr;
}

HRESULT TestGraph::WaitForCompletion(DWORD timeoutMs, long* code, LONG_PTR* param)
{
    OAEVENT handle = 0;
    HRESULT hr = events_->GetEventHandle(&handle);
    if (FAILED(hr))
        return hr;
    const DWORD started = GetTickCount();
    for (;;) {
        long event = 0;
        LONG_PTR p1 = 0, p2 = 0;
        while (events_->GetEvent(&event, &p1, &p2, 0) == S_OK) {
            events_->FreeEventParams(event, p1, p2);
            if (event == EC_COMPLETE || event == EC_ERRORABORT || event == EC_USERABORT) {
                *code = event;
                if (param)
                    *param = p1;
                return S_OK;
            }
        }
        const DWORD elapsed = GetTickCount() - started;
        if (elapsed >= timeoutMs)
            return E_ABORT;
        WaitForSingleObject(reinterpret_cast<HANDLE>(handle), timeoutMs - elapsed);
    }
}

void TestGraph::DrainEvents()
{
    long event = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (events_->GetEvent(&event, &p1, &p2, 0) == S_OK)
        events_->FreeEventParams(event, p1, p2);
}

long TestGraph::RunToEnd(DWORD timeoutMs)
{
    if (FAILED(Run()))
        return 0;
    long code = 0;
    return SUCCEEDED(WaitForCompletion(timeoutMs, &code)) ? code : 0;
}

std::vector<SampleRecord> TestGraph::Samples() const { return collector_->Samples(); }
std::vector<uint8_t> TestGraph::Pcm() const { return collector_->Pcm(); }
void TestGraph::Clear() { collector_->Clear(); }
void TestGraph::HoldAtSample(int index) { collector_->Hold(index); }
bool TestGraph::WaitHeld(DWORD timeoutMs) { return collector_->WaitHeld(timeoutMs); }
void TestGraph::ReleaseGate() { collector_->Release_(); }

IMemAllocator* TestGraph::ConnectionAllocator() const
{
    IMemInputPin* input = nullptr;
    if (!grabberIn_ || FAILED(grabberIn_->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input))))
        return nullptr;
    IMemAllocator* allocator = nullptr;
    input->GetAllocator(&allocator);
    input->Release();
    return allocator;
}

}  // namespace qbxtest
