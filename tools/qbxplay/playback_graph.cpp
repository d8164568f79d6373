#include "tools/qbxplay/playback_graph.h"

#include <evcode.h>
#include <qedit.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <cstdio>
#include <cstring>

#include <mmreg.h>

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
        *error = DescribeError("the filter graph is not available", hr);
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
        *error = DescribeError(hr == VFW_E_NOT_FOUND || hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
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

HRESULT PlaybackGraph::CheckSourceType(PcmFormat* format, std::string* error)
{
    IPin* sourceOut = FirstPin(source_, PINDIR_OUTPUT);
    AM_MEDIA_TYPE connected = {};
    HRESULT hr = sourceOut ? sourceOut->ConnectionMediaType(&connected) : E_FAIL;
    SafeRelease(sourceOut);
    if (FAILED(hr)) {
        *error = DescribeError("the connection's format is not known", hr);
        return hr;
    }
    WAVEFORMATEX f = {};
    const bool wave = IsEqualGUID(connected.formattype, FORMAT_WaveFormatEx) && connected.pbFormat &&
                      connected.cbFormat >= sizeof(PCMWAVEFORMAT);
    if (wave)
        std::memcpy(&f, connected.pbFormat, sizeof(PCMWAVEFORMAT));
    const bool pcm = IsEqualGUID(connected.majortype, MEDIATYPE_Audio) &&
                     IsEqualGUID(connected.subtype, MEDIASUBTYPE_PCM) && wave && f.wFormatTag == WAVE_FORMAT_PCM;
    CoTaskMemFree(connected.pbFormat);
    if (connected.pUnk)
        connected.pUnk->Release();
    // The decoder delivers 16-bit samples, one per channel a block: a type
    // that says anything else does not describe the bytes that come.
    if (!pcm || f.wBitsPerSample != 16 || f.nChannels == 0 || f.nSamplesPerSec == 0 ||
        f.nBlockAlign != 2u * f.nChannels || f.nAvgBytesPerSec != f.nSamplesPerSec * f.nBlockAlign) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "the source offers audio that is not 16-bit PCM (%u channels, %lu Hz, %u bits, %u-byte blocks)",
                      f.nChannels, static_cast<unsigned long>(f.nSamplesPerSec), f.wBitsPerSample, f.nBlockAlign);
        *error = text;
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    format->channels = f.nChannels;
    format->sampleRate = f.nSamplesPerSec;
    return S_OK;
}

HRESULT PlaybackGraph::BuildForWav(const std::wstring& input, WavSink* sink, PcmFormat* format, std::string* error)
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
        *error = DescribeError("the Sample Grabber or the Null Renderer is not available", hr);
        if (SUCCEEDED(hr))
            hr = E_FAIL;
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
            *error = DescribeError("the file's audio is not 16-bit PCM the graph can take", hr);
        SafeRelease(grabberIn);
        SafeRelease(grabberOut);
        SafeRelease(rendererIn);
    }
    if (SUCCEEDED(hr))
        hr = CheckSourceType(format, error);
    if (SUCCEEDED(hr)) {
        sink_ = sink;
        collector_ = new PcmCollector(sink_);
        hr = grab->SetCallback(collector_, 1);
        if (FAILED(hr))
            *error = DescribeError("the Sample Grabber takes no callback", hr);
        else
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
        *error = DescribeError("the graph cannot run without a clock", hr);
    return hr;
}

HRESULT PlaybackGraph::BuildForDiscard(const std::wstring& input, PcmFormat* format, std::string* error)
{
    HRESULT hr = AddSource(input, error);
    if (FAILED(hr))
        return hr;
    IBaseFilter* renderer = nullptr;
    hr = CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(&renderer));
    if (FAILED(hr)) {
        *error = DescribeError("the Null Renderer is not available", hr);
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
        *error = DescribeError("the Null Renderer does not take the file's audio", hr);
        return hr;
    }
    hr = CheckSourceType(format, error);
    if (FAILED(hr))
        return hr;
    return RunWithoutClock(error);
}

HRESULT PlaybackGraph::BuildForPlayback(const std::wstring& input, PcmFormat* format, std::string* error)
{
    HRESULT hr = AddSource(input, error);
    if (FAILED(hr))
        return hr;
    IPin* sourceOut = FirstPin(source_, PINDIR_OUTPUT);
    hr = sourceOut ? graph_->Render(sourceOut) : E_FAIL;
    SafeRelease(sourceOut);
    if (FAILED(hr) || hr == VFW_S_AUDIO_NOT_RENDERED) {
        *error = DescribeError("no audio renderer takes the file's audio (is there a sound device?)", hr);
        return FAILED(hr) ? hr : E_FAIL;
    }
    return CheckSourceType(format, error);
}

HRESULT PlaybackGraph::Seek(double seconds)
{
    LONGLONG current = static_cast<LONGLONG>(seconds * kUnitsPerSecond);
    LONGLONG stop = 0;
    return seeking_->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning);
}

RunOutcome PlaybackGraph::Run(const RunLimits& limits, const std::function<void()>& tick)
{
    return RunToEnd(
        control_, events_,
        [this, &tick](uint64_t* progress, std::string* abort) {
            tick();
            if (sink_ && sink_->Failed()) {
                *abort = "writing the WAV file failed";
                return false;
            }
            LONGLONG position = 0;
            if (FAILED(seeking_->GetCurrentPosition(&position)))
                position = 0;
            *progress = static_cast<uint64_t>(position) + (sink_ ? sink_->DataBytes() : 0);
            return true;
        },
        limits);
}

HRESULT PlaybackGraph::Stop() { return control_->Stop(); }

void PlaybackGraph::Progress(double* position, double* duration)
{
    LONGLONG current = 0, length = 0;
    seeking_->GetCurrentPosition(&current);
    seeking_->GetDuration(&length);
    *position = current / kUnitsPerSecond;
    *duration = length / kUnitsPerSecond;
}
