#include "tools/qbxplay/playback_graph.h"

#include <evcode.h>
#include <qedit.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <cstring>

namespace {

const CLSID kClsidSampleGrabber = {0xc1f400a0, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
const CLSID kClsidNullRenderer = {0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
const IID kIidSampleGrabber = {0x6b652fff, 0x11fe, 0x4fce, {0x92, 0xad, 0x02, 0x66, 0xb5, 0xd7, 0xc7, 0x8f}};
const IID kIidSampleGrabberCB = {0x0579154a, 0x2b53, 0x4994, {0xb0, 0xd0, 0xe7, 0x73, 0x14, 0x8e, 0xff, 0x85}};
constexpr double kUnitsPerSecond = 10000000.0;

template <typename T>
void SafeRelease(T*& p)
{
    if (p)
        p->Release();
    p = nullptr;
}

IPin* FirstPin(IBaseFilter* filter, PIN_DIRECTION direction)
{
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins)))
        return nullptr;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction)
            break;
        SafeRelease(pin);
    }
    pins->Release();
    return pin;
}

std::string Describe(const char* what, HRESULT hr)
{
    char text[160];
    wsprintfA(text, "%s (error 0x%08lX)", what, static_cast<unsigned long>(hr));
    return text;
}

}  // namespace

// Writes every buffer the grabber passes on into the WAV file, on the
// streaming thread.
class PcmCollector final : public ISampleGrabberCB {
public:
    explicit PcmCollector(WavSink* sink) : sink_(sink) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIidSampleGrabberCB)) {
            *out = static_cast<ISampleGrabberCB*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Lives as long as the graph that calls it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SampleCB(double, IMediaSample*) override { return S_OK; }
    STDMETHODIMP BufferCB(double, BYTE* buffer, long length) override
    {
        if (length > 0)
            sink_->Append(buffer, static_cast<DWORD>(length));
        return S_OK;
    }

private:
    WavSink* sink_;
};

PlaybackGraph::PlaybackGraph() = default;

PlaybackGraph::~PlaybackGraph()
{
    if (control_)
        control_->Stop();
    SafeRelease(seeking_);
    SafeRelease(source_);
    SafeRelease(events_);
    SafeRelease(control_);
    SafeRelease(graph_);
    delete collector_;
}

HRESULT PlaybackGraph::AddSource(const std::wstring& input, std::string* error)
{
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&graph_));
    if (FAILED(hr)) {
        *error = Describe("the filter graph is not available", hr);
        return hr;
    }
    graph_->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control_));
    graph_->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events_));
    if (!control_ || !events_) {
        *error = "the filter graph lacks its control interfaces";
        return E_NOINTERFACE;
    }
    hr = graph_->AddSourceFilter(input.c_str(), L"Source", &source_);
    if (FAILED(hr)) {
        *error = Describe(hr == VFW_E_NOT_FOUND || hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
                              ? "the file does not exist"
                              : "the file cannot be opened",
                          hr);
        return hr;
    }
    // Only a source that knows its positions is one that decodes the file
    // itself (the generic file source would hand out raw bytes).
    hr = source_->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking_));
    if (FAILED(hr)) {
        *error = "no installed source filter decodes this file (not a QBX file, or QbxSrc.ax not registered)";
        return hr;
    }
    return S_OK;
}

HRESULT PlaybackGraph::BuildForWav(const std::wstring& input, const std::string& output, std::string* error)
{
    HRESULT hr = AddSource(input, error);
    if (FAILED(hr))
        return hr;

    IBaseFilter* grabber = nullptr;
    IBaseFilter* renderer = nullptr;
    ISampleGrabber* grab = nullptr;
    IPin* sourceOut = FirstPin(source_, PINDIR_OUTPUT);
    hr = CoCreateInstance(kClsidSampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(&grabber));
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&renderer));
    if (SUCCEEDED(hr))
        hr = grabber->QueryInterface(kIidSampleGrabber, reinterpret_cast<void**>(&grab));
    if (FAILED(hr) || !sourceOut) {
        *error = Describe("the Sample Grabber or the Null Renderer is not available", hr);
    } else {
        AM_MEDIA_TYPE pcm = {};
        pcm.majortype = MEDIATYPE_Audio;
        pcm.subtype = MEDIASUBTYPE_PCM;
        grab->SetMediaType(&pcm);
        grab->SetBufferSamples(FALSE);
        graph_->AddFilter(grabber, L"Sample Grabber");
        graph_->AddFilter(renderer, L"Null Renderer");
        IPin* grabberIn = FirstPin(grabber, PINDIR_INPUT);
        IPin* grabberOut = FirstPin(grabber, PINDIR_OUTPUT);
        IPin* rendererIn = FirstPin(renderer, PINDIR_INPUT);
        hr = grabberIn && grabberOut && rendererIn ? graph_->ConnectDirect(sourceOut, grabberIn, nullptr) : E_FAIL;
        if (SUCCEEDED(hr))
            hr = graph_->ConnectDirect(grabberOut, rendererIn, nullptr);
        if (FAILED(hr))
            *error = Describe("the file's audio is not 16-bit PCM the graph can take", hr);
        SafeRelease(grabberIn);
        SafeRelease(grabberOut);
        SafeRelease(rendererIn);
    }
    if (SUCCEEDED(hr)) {
        AM_MEDIA_TYPE connected = {};
        hr = grab->GetConnectedMediaType(&connected);
        if (SUCCEEDED(hr)) {
            if (connected.cbFormat >= sizeof(PCMWAVEFORMAT) && connected.pbFormat) {
                WAVEFORMATEX format = {};
                std::memcpy(&format, connected.pbFormat, sizeof(PCMWAVEFORMAT));
                if (!wav_.Open(output, format)) {
                    hr = E_FAIL;
                    *error = "cannot write " + output;
                }
            } else {
                hr = E_FAIL;
                *error = "the connection carries no audio format";
            }
            CoTaskMemFree(connected.pbFormat);
            SafeRelease(connected.pUnk);
        } else {
            *error = Describe("the connection's format is not known", hr);
        }
    }
    if (SUCCEEDED(hr)) {
        collector_ = new PcmCollector(&wav_);
        hr = grab->SetCallback(collector_, 1);
        if (SUCCEEDED(hr))
            hr = RunWithoutClock(error);
    }
    SafeRelease(grab);
    SafeRelease(sourceOut);
    SafeRelease(renderer);
    SafeRelease(grabber);
    return hr;
}

HRESULT PlaybackGraph::RunWithoutClock(std::string* error)
{
    // No clock: the graph runs as fast as the filters go.
    IMediaFilter* mediaFilter = nullptr;
    HRESULT hr = graph_->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mediaFilter));
    if (SUCCEEDED(hr)) {
        hr = mediaFilter->SetSyncSource(nullptr);
        mediaFilter->Release();
    }
    if (FAILED(hr))
        *error = Describe("the graph cannot run without a clock", hr);
    return hr;
}

HRESULT PlaybackGraph::BuildForDiscard(const std::wstring& input, std::string* error)
{
    HRESULT hr = AddSource(input, error);
    if (FAILED(hr))
        return hr;
    IBaseFilter* renderer = nullptr;
    hr = CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(&renderer));
    if (FAILED(hr)) {
        *error = Describe("the Null Renderer is not available", hr);
        return hr;
    }
    graph_->AddFilter(renderer, L"Null Renderer");
    IPin* sourceOut = FirstPin(source_, PINDIR_OUTPUT);
    IPin* rendererIn = FirstPin(renderer, PINDIR_INPUT);
    hr = sourceOut && rendererIn ? graph_->ConnectDirect(sourceOut, rendererIn, nullptr) : E_FAIL;
    SafeRelease(sourceOut);
    SafeRelease(rendererIn);
    renderer->Release();
    if (FAILED(hr)) {
        *error = Describe("the Null Renderer does not take the file's audio", hr);
        return hr;
    }
    return RunWithoutClock(error);
}

HRESULT PlaybackGraph::BuildForPlayback(const std::wstring& input, std::string* error)
{
    HRESULT hr = AddSource(input, error);
    if (FAILED(hr))
        return hr;
    IPin* sourceOut = FirstPin(source_, PINDIR_OUTPUT);
    hr = sourceOut ? graph_->Render(sourceOut) : E_FAIL;
    SafeRelease(sourceOut);
    if (FAILED(hr) || hr == VFW_S_AUDIO_NOT_RENDERED) {
        *error = Describe("no audio renderer takes the file's audio (is there a sound device?)", hr);
        return FAILED(hr) ? hr : E_FAIL;
    }
    return S_OK;
}

HRESULT PlaybackGraph::Seek(double seconds)
{
    LONGLONG current = static_cast<LONGLONG>(seconds * kUnitsPerSecond);
    LONGLONG stop = 0;
    return seeking_->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning);
}

HRESULT PlaybackGraph::Run() { return control_->Run(); }

HRESULT PlaybackGraph::Stop() { return control_->Stop(); }

HRESULT PlaybackGraph::WaitForEnd(DWORD ms, long* code)
{
    OAEVENT handle = 0;
    if (SUCCEEDED(events_->GetEventHandle(&handle)))
        WaitForSingleObject(reinterpret_cast<HANDLE>(handle), ms);
    long event = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (events_->GetEvent(&event, &p1, &p2, 0) == S_OK) {
        events_->FreeEventParams(event, p1, p2);
        if (event == EC_COMPLETE || event == EC_ERRORABORT || event == EC_USERABORT) {
            *code = event;
            return S_OK;
        }
    }
    return S_FALSE;
}

void PlaybackGraph::Progress(double* position, double* duration)
{
    LONGLONG current = 0, length = 0;
    seeking_->GetCurrentPosition(&current);
    seeking_->GetDuration(&length);
    *position = current / kUnitsPerSecond;
    *duration = length / kUnitsPerSecond;
}

bool PlaybackGraph::FinishOutput() { return wav_.Finish(); }
