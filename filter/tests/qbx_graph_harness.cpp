/*
 * Assembles a DirectShow graph around the source filter and records what flows through it, so that
 * tests can compare bytes, times and events. Samples arrive on the graph's streaming thread, where
 * the collector copies their bytes; the test thread reads copies taken under the same mutex. Two
 * events form a gate between those threads: one tells the test that a sample is being held, the
 * other lets it go. A build has to succeed before running, seeking or waiting, because those calls
 * use the graph's interfaces without a null check.
 */
#include "filter/tests/qbx_graph_harness.h"

#include <evcode.h>
#include <uuids.h>

#include <mutex>

namespace qbxtest {

// {19BC9BD7-93D7-43FD-9C37-D74CEA1259ED}
const CLSID kClsidQbxSource = {0x19bc9bd7, 0x93d7, 0x43fd, {0x9c, 0x37, 0xd7, 0x4c, 0xea, 0x12, 0x59, 0xed}};

class SampleCollector final : public SampleCallback {
public:
    SampleCollector()
    {
        // Both events are manual-reset, so a signal stays set until Hold resets it. A WaitHeld
        // that starts after the sample has arrived therefore still succeeds.
        held_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        release_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    ~SampleCollector()
    {
        CloseHandle(held_);
        CloseHandle(release_);
    }

    STDMETHODIMP SampleCB(double, IMediaSample* sample) override
    {
        int index;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            SampleRecord record;
            record.timeResult = sample->GetTime(&record.start, &record.end);
            record.length = sample->GetActualDataLength();
            // Taken before the append, so it is where this sample's own bytes start: three samples
            // of 8000 bytes get 0, 8000 and 16000. An empty sample gets the current end and adds
            // nothing.
            record.pcmOffset = pcm_.size();
            record.arrivedMs = GetTickCount();
            BYTE* data = nullptr;
            if (SUCCEEDED(sample->GetPointer(&data)) && record.length > 0)
                pcm_.insert(pcm_.end(), data, data + record.length);
            samples_.push_back(record);
            index = static_cast<int>(samples_.size()) - 1;
        }
        // The wait is outside the mutex, so the test can still call Samples and Pcm while the
        // thread is held here. The held sample is already in both results.
        if (index == holdIndex_) {
            SetEvent(held_);
            WaitForSingleObject(release_, 30000);
        }
        return S_OK;
    }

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
        // Old signals are cleared before the new index is set; a release_ left signaled by an
        // earlier ReleaseGate would let the chosen sample straight through.
        ResetEvent(held_);
        ResetEvent(release_);
        holdIndex_ = index;
    }
    bool WaitHeld(DWORD ms) { return WaitForSingleObject(held_, ms) == WAIT_OBJECT_0; }
    void Release_()
    {
        // Disarmed before the thread is let go, so that a later sample with the same index, as
        // after a Clear, does not stop again.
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

    HRESULT LoadInto(IBaseFilter* source, const std::wstring& path, const AM_MEDIA_TYPE* mt)
    {
        ComPtr<IFileSourceFilter> file;
        HRESULT hr = source ? source->QueryInterface(IID_IFileSourceFilter, file.PutVoid()) : E_POINTER;
        return SUCCEEDED(hr) ? file->Load(path.c_str(), mt) : hr;
    }

}  // namespace

TestGraph::TestGraph() : collector_(std::make_unique<SampleCollector>()) {}

TestGraph::~TestGraph()
{
    if (graph_.Control())
        graph_.Control()->Stop();
    collector_->Release_();
}

HRESULT TestGraph::Build(const std::wstring& path) { return Build(&path, false); }

HRESULT TestGraph::BuildUnloaded() { return Build(nullptr, false); }

HRESULT TestGraph::BuildWithAddSourceFilter(const std::wstring& path) { return Build(&path, true); }

HRESULT TestGraph::Build(const std::wstring* path, bool addSourceFilter)
{
    HRESULT hr = graph_.Create();
    if (FAILED(hr))
        return hr;
    if (addSourceFilter) {
        hr = graph_.AddSourceFor(*path, L"QBX source");
    } else {
        ComPtr<IBaseFilter> source;
        hr = CoCreateInstance(kClsidQbxSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, source.PutVoid());
        if (SUCCEEDED(hr) && path)
            hr = LoadInto(source.Get(), *path, nullptr);
        if (SUCCEEDED(hr))
            hr = graph_.AddSource(source.Get(), L"QBX source");
    }
    // Asked of the source filter itself rather than the graph, so positions set and read by the
    // tests do not travel through the renderer.
    if (SUCCEEDED(hr))
        hr = graph_.Source()->QueryInterface(IID_IMediaSeeking, seeking_.PutVoid());
    if (SUCCEEDED(hr))
        hr = graph_.AddGrabber(collector_.get(), MEDIATYPE_Audio);
    return SUCCEEDED(hr) ? graph_.Connect() : hr;
}

HRESULT TestGraph::Load(const std::wstring& path, const AM_MEDIA_TYPE* mt) { return LoadInto(Source(), path, mt); }

HRESULT TestGraph::WaitForCompletion(DWORD timeoutMs, long* code, LONG_PTR* param)
{
    IMediaEventEx* events = graph_.Events();
    OAEVENT handle = 0;
    HRESULT hr = events->GetEventHandle(&handle);
    if (FAILED(hr))
        return hr;
    const DWORD started = GetTickCount();
    for (;;) {
        long event = 0;
        LONG_PTR p1 = 0, p2 = 0;
        while (events->GetEvent(&event, &p1, &p2, 0) == S_OK) {
            events->FreeEventParams(event, p1, p2);
            if (event == EC_COMPLETE || event == EC_ERRORABORT || event == EC_USERABORT) {
                *code = event;
                if (param)
                    *param = p1;
                return S_OK;
            }
        }
        // Unsigned subtraction stays right when GetTickCount wraps. The next wait gets only what
        // is left: with a limit of 20000 ms and 1500 gone, it is 18500.
        const DWORD elapsed = GetTickCount() - started;
        if (elapsed >= timeoutMs)
            return E_ABORT;
        WaitForSingleObject(reinterpret_cast<HANDLE>(handle), timeoutMs - elapsed);
    }
}

void TestGraph::DrainEvents()
{
    IMediaEventEx* events = graph_.Events();
    long event = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (events->GetEvent(&event, &p1, &p2, 0) == S_OK)
        events->FreeEventParams(event, p1, p2);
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
    IPin* grabberIn = graph_.GrabberInput();
    ComPtr<IMemInputPin> input;
    if (!grabberIn || FAILED(grabberIn->QueryInterface(IID_IMemInputPin, input.PutVoid())))
        return nullptr;
    IMemAllocator* allocator = nullptr;
    input->GetAllocator(&allocator);
    return allocator;
}

}  // namespace qbxtest
