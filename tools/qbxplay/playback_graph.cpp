/*
 * Builds a DirectShow graph around a file's source filter in one of three shapes: into a Sample
 * Grabber and a Null Renderer for a WAV file, into a Null Renderer alone, or into the audio
 * renderer for listening. Each build goes through AddSource and CheckSourceType and has to succeed
 * before Seek, Run or the position methods, which use the interfaces it stores. Run passes control
 * to RunToEnd with a watch on position and written bytes. For listening, PlayOut can then wait for
 * the sound still buffered, going by the reference clock.
 */
#include "tools/qbxplay/playback_graph.h"

#include <evcode.h>
#include <qedit.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <mmreg.h>

namespace {

const CLSID kClsidSampleGrabber = {0xc1f400a0, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
const IID kIidSampleGrabber = {0x6b652fff, 0x11fe, 0x4fce, {0x92, 0xad, 0x02, 0x66, 0xb5, 0xd7, 0xc7, 0x8f}};
const IID kIidSampleGrabberCB = {0x0579154a, 0x2b53, 0x4994, {0xb0, 0xd0, 0xe7, 0x73, 0x14, 0x8e, 0xff, 0x85}};
// Media times count units of 100 ns. As a double it keeps fractions in divisions: 15000000 units
// are 1.5 s.
constexpr double kUnitsPerSecond = 10000000.0;

}  // namespace

// Writes every buffer the grabber passes on into the WAV file, on the
// streaming thread.
class PcmCollector final : public ISampleGrabberCB {
public:
    // The sink is borrowed and has to outlive the collector.
    explicit PcmCollector(WavSink* sink) : sink_(sink) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIidSampleGrabberCB)) {
            *out = static_cast<ISampleGrabberCB*>(this);
            // No AddRef goes with the pointer, since the counts below are fixed.
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Lives as long as the graph that calls it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    // Never destroys the object, whatever the number of calls; PlaybackGraph owns it through
    // collector_.
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    // Does nothing, because BuildForWav asks the grabber for BufferCB instead.
    STDMETHODIMP SampleCB(double, IMediaSample*) override { return S_OK; }
    STDMETHODIMP BufferCB(double, BYTE* buffer, long length) override
    {
        // Tested while still signed: a negative length would turn into a huge DWORD. A failed
        // write is not returned to the graph; the watch in Run finds it through the sink.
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
    // Stops the streaming before the members go, so that no thread calls a destroyed collector.
    // The pointer is null when AddSource failed early or was never called.
    if (control_)
        control_->Stop();
}

HRESULT PlaybackGraph::AddSource(const std::wstring& input, std::string* error)
{
    HRESULT hr =
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph_.PutVoid());
    if (FAILED(hr)) {
        *error = DescribeError("the filter graph is not available", hr);
        return hr;
    }
    // The results of both queries are left to the null test that follows.
    graph_->QueryInterface(IID_IMediaControl, control_.PutVoid());
    graph_->QueryInterface(IID_IMediaEventEx, events_.PutVoid());
    if (!control_ || !events_) {
        *error = "the filter graph lacks its control interfaces";
        return E_NOINTERFACE;
    }
    hr = graph_->AddSourceFilter(input.c_str(), L"Source", source_.Put());
    if (FAILED(hr)) {
        *error = DescribeError(hr == VFW_E_NOT_FOUND || hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
                                   ? "the file does not exist"
                                   : "the file cannot be opened",
                               hr);
        return hr;
    }
    // Only a source that knows its positions is one that decodes the file
    // itself (the generic file source would hand out raw bytes).
    hr = source_->QueryInterface(IID_IMediaSeeking, seeking_.PutVoid());
    if (FAILED(hr)) {
        *error = "no installed source filter decodes this file (not a QBX file, or QbxSrc.ax not registered)";
        return hr;
    }
    return S_OK;
}

// Judges the type the source's output pin is connected with, so it has to come after the
// connection is made. *format is written only when the type is accepted.
HRESULT PlaybackGraph::CheckSourceType(PcmFormat* format, std::string* error)
{
    const ComPtr<IPin> sourceOut = FirstPin(source_.Get(), PINDIR_OUTPUT);
    AM_MEDIA_TYPE connected = {};
    HRESULT hr = sourceOut ? sourceOut->ConnectionMediaType(&connected) : E_FAIL;
    if (FAILED(hr)) {
        *error = DescribeError("the connection's format is not known", hr);
        return hr;
    }
    WAVEFORMATEX f = {};
    // Only the PCMWAVEFORMAT part is required and copied; the cbSize that WAVEFORMATEX adds stays
    // 0.
    const bool wave = IsEqualGUID(connected.formattype, FORMAT_WaveFormatEx) && connected.pbFormat &&
                      connected.cbFormat >= sizeof(PCMWAVEFORMAT);
    if (wave)
        std::memcpy(&f, connected.pbFormat, sizeof(PCMWAVEFORMAT));
    const bool pcm = IsEqualGUID(connected.majortype, MEDIATYPE_Audio) &&
                     IsEqualGUID(connected.subtype, MEDIASUBTYPE_PCM) && wave && f.wFormatTag == WAVE_FORMAT_PCM;
    // The caller of ConnectionMediaType owns the format block and pUnk. From here on the code uses
    // f, which is a copy.
    CoTaskMemFree(connected.pbFormat);
    if (connected.pUnk)
        connected.pUnk->Release();
    // The decoder delivers 16-bit samples, one per channel a block: a type
    // that says anything else does not describe the bytes that come.
    if (!pcm || f.wBitsPerSample != 16 || f.nChannels == 0 || f.nSamplesPerSec == 0 ||
        f.nBlockAlign != 2u * f.nChannels || f.nAvgBytesPerSec != f.nSamplesPerSec * f.nBlockAlign) {
        // Fields that contradict each other end here too: 2 channels at 8000 Hz need 4-byte blocks
        // and 32000 bytes a second. Without a usable format block the numbers shown are all 0.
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

// Connects from the source downstream, checks the type and only then hooks up the sink. The sink
// is borrowed and is used again by Run, so it has to outlive the run.
HRESULT PlaybackGraph::BuildForWav(const std::wstring& input, WavSink* sink, PcmFormat* format, std::string* error)
{
    HRESULT hr = AddSource(input, error);
    if (FAILED(hr))
        return hr;

    ComPtr<IBaseFilter> grabber;
    ComPtr<IBaseFilter> renderer;
    ComPtr<ISampleGrabber> grab;
    const ComPtr<IPin> sourceOut = FirstPin(source_.Get(), PINDIR_OUTPUT);
    hr = CoCreateInstance(kClsidSampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, grabber.PutVoid());
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.PutVoid());
    if (SUCCEEDED(hr))
        hr = grabber->QueryInterface(kIidSampleGrabber, grab.PutVoid());
    if (FAILED(hr) || !sourceOut) {
        *error = DescribeError("the Sample Grabber or the Null Renderer is not available", hr);
        // When only the source's output pin is missing, hr is still a success and must not be
        // returned as one.
        if (SUCCEEDED(hr))
            hr = E_FAIL;
    } else {
        AM_MEDIA_TYPE pcm = {};
        pcm.majortype = MEDIATYPE_Audio;
        pcm.subtype = MEDIASUBTYPE_PCM;
        // Has to be set before the pins are connected, as the grabber accepts or refuses the
        // source's type by it.
        grab->SetMediaType(&pcm);
        // The grabber keeps no copy of the samples; they leave it only through the callback.
        grab->SetBufferSamples(FALSE);
        graph_->AddFilter(grabber.Get(), L"Sample Grabber");
        graph_->AddFilter(renderer.Get(), L"Null Renderer");
        const ComPtr<IPin> grabberIn = FirstPin(grabber.Get(), PINDIR_INPUT);
        const ComPtr<IPin> grabberOut = FirstPin(grabber.Get(), PINDIR_OUTPUT);
        const ComPtr<IPin> rendererIn = FirstPin(renderer.Get(), PINDIR_INPUT);
        // ConnectDirect puts no other filter in between, so a source with another format fails
        // here and is not converted unnoticed.
        hr = grabberIn && grabberOut && rendererIn ? graph_->ConnectDirect(sourceOut.Get(), grabberIn.Get(), nullptr)
                                                   : E_FAIL;
        if (SUCCEEDED(hr))
            hr = graph_->ConnectDirect(grabberOut.Get(), rendererIn.Get(), nullptr);
        if (FAILED(hr))
            *error = DescribeError("the file's audio is not 16-bit PCM the graph can take", hr);
    }
    if (SUCCEEDED(hr))
        hr = CheckSourceType(format, error);
    if (SUCCEEDED(hr)) {
        sink_ = sink;
        // Held in a member because the grabber calls it long after this function has returned.
        collector_ = std::make_unique<PcmCollector>(sink_);
        // The 1 selects BufferCB; 0 would select SampleCB.
        hr = grab->SetCallback(collector_.get(), 1);
        if (FAILED(hr))
            *error = DescribeError("the Sample Grabber takes no callback", hr);
        else
            hr = RunWithoutClock(error);
    }
    return hr;
}

HRESULT PlaybackGraph::RunWithoutClock(std::string* error)
{
    // No clock: the graph runs as fast as the filters go.
    ComPtr<IMediaFilter> mediaFilter;
    // The builds that use this call it as their last step, while the graph has not been started.
    HRESULT hr = graph_->QueryInterface(IID_IMediaFilter, mediaFilter.PutVoid());
    if (SUCCEEDED(hr))
        hr = mediaFilter->SetSyncSource(nullptr);
    if (FAILED(hr))
        *error = DescribeError("the graph cannot run without a clock", hr);
    return hr;
}

// Leaves sink_ unset, so that Run measures progress by the source's position alone.
HRESULT PlaybackGraph::BuildForDiscard(const std::wstring& input, PcmFormat* format, std::string* error)
{
    HRESULT hr = AddSource(input, error);
    if (FAILED(hr))
        return hr;
    ComPtr<IBaseFilter> renderer;
    hr = CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.PutVoid());
    if (FAILED(hr)) {
        *error = DescribeError("the Null Renderer is not available", hr);
        return hr;
    }
    graph_->AddFilter(renderer.Get(), L"Null Renderer");
    const ComPtr<IPin> sourceOut = FirstPin(source_.Get(), PINDIR_OUTPUT);
    const ComPtr<IPin> rendererIn = FirstPin(renderer.Get(), PINDIR_INPUT);
    hr = sourceOut && rendererIn ? graph_->ConnectDirect(sourceOut.Get(), rendererIn.Get(), nullptr) : E_FAIL;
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
    const ComPtr<IPin> sourceOut = FirstPin(source_.Get(), PINDIR_OUTPUT);
    // Render may add filters of its own choice, unlike the direct connections of the other builds.
    hr = sourceOut ? graph_->Render(sourceOut.Get()) : E_FAIL;
    if (FAILED(hr) || hr == VFW_S_AUDIO_NOT_RENDERED) {
        *error = DescribeError("no audio renderer takes the file's audio (is there a sound device?)", hr);
        // VFW_S_AUDIO_NOT_RENDERED is a success code, so it is turned into a failure for callers
        // that test with FAILED.
        return FAILED(hr) ? hr : E_FAIL;
    }
    // What has been heard is the graph's position, which follows the
    // renderer's clock; the source's runs ahead by what is buffered.
    graph_->QueryInterface(IID_IMediaSeeking, graphSeeking_.PutVoid());
    return CheckSourceType(format, error);
}

HRESULT PlaybackGraph::Seek(double seconds)
{
    // 1.5 s becomes 15000000 units. The stop position is passed only because the call takes one;
    // its flag leaves it unchanged.
    LONGLONG current = static_cast<LONGLONG>(seconds * kUnitsPerSecond);
    LONGLONG stop = 0;
    // For playback through the graph, as a player does, so that its
    // position counts from there.
    IMediaSeeking* seeking = graphSeeking_ ? graphSeeking_.Get() : seeking_.Get();
    return seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning);
}

RunOutcome PlaybackGraph::Run(const RunLimits& limits, const std::function<void()>& tick)
{
    // The lambda may hold tick by reference because RunToEnd calls it only before returning.
    return RunToEnd(
        control_.Get(), events_.Get(),
        [this, &tick](uint64_t* progress, std::string* abort) {
            // Noted in every turn, so that a recent position is at hand when the graph reports its
            // end.
            NotePlayed();
            tick();
            if (sink_ && sink_->Failed()) {
                *abort = "writing the WAV file failed";
                return false;
            }
            // The progress adds 100 ns units and bytes. That is no measure of anything, but
            // RunToEnd only asks whether the number changed. A position that cannot be read counts
            // as 0 and leaves the bytes to show movement.
            LONGLONG position = 0;
            if (FAILED(seeking_->GetCurrentPosition(&position)))
                position = 0;
            *progress = static_cast<uint64_t>(position) + (sink_ ? sink_->DataBytes() : 0);
            return true;
        },
        limits);
}

// Waits until playing has reached the stop position, or boundMs have passed. The tick comes before
// the test, so it runs at least once and also sees the final position.
void PlaybackGraph::PlayOut(DWORD boundMs, DWORD pollMs, const std::function<void()>& tick)
{
    const DWORD started = GetTickCount();
    for (;;) {
        tick();
        if (PlayedSeconds() >= StopSeconds() || GetTickCount() - started >= boundMs)
            return;
        Sleep(pollMs);
    }
}

HRESULT PlaybackGraph::Stop() { return control_->Stop(); }

double PlaybackGraph::StopSeconds()
{
    // Stays 0 when the source stores no stop; PlayOut then returns after its first tick.
    LONGLONG stop = 0;
    seeking_->GetStopPosition(&stop);
    return stop / kUnitsPerSecond;
}

// Stores a graph position together with the clock time at which it was read, for PlayedSeconds to
// count on from. Positions at or past the stop are left out, as they would replace the last useful
// pair with one that no longer moves.
void PlaybackGraph::NotePlayed()
{
    LONGLONG position = 0;
    if (!graphSeeking_ || FAILED(graphSeeking_->GetCurrentPosition(&position)) ||
        position / kUnitsPerSecond >= StopSeconds())
        return;
    // The clock is fetched once and kept. While the graph has none, nothing is noted and the next
    // call tries again.
    if (!clock_) {
        ComPtr<IMediaFilter> mediaFilter;
        if (FAILED(graph_->QueryInterface(IID_IMediaFilter, mediaFilter.PutVoid())) ||
            FAILED(mediaFilter->GetSyncSource(clock_.Put())) || !clock_)
            return;
    }
    REFERENCE_TIME now = 0;
    if (SUCCEEDED(clock_->GetTime(&now))) {
        notedPosition_ = position;
        notedClock_ = now;
        noted_ = true;
    }
}

double PlaybackGraph::PlayedSeconds()
{
    // Only BuildForPlayback sets graphSeeking_. In the other graphs nothing is heard, and what the
    // source has delivered is the position.
    if (!graphSeeking_) {
        LONGLONG delivered = 0;
        seeking_->GetCurrentPosition(&delivered);
        return delivered / kUnitsPerSecond;
    }
    // Before the end this renews the pair, so the time added below is close to 0.
    NotePlayed();
    // Once the end is reported the graph gives the stop as its position,
    // although the renderer still plays: from the last position it gave
    // before, the clock tells how far playing has come since.
    REFERENCE_TIME now = 0;
    // With a stop at 10 s and 9.5 s noted, a clock 0.3 s further on gives 9.8 s, and one 0.8 s
    // further on gives 10 s, not 10.3 s.
    if (noted_ && clock_ && SUCCEEDED(clock_->GetTime(&now)))
        return std::min((notedPosition_ + (now - notedClock_)) / kUnitsPerSecond, StopSeconds());
    // Without a noted pair, the graph's own position is all there is.
    LONGLONG position = 0;
    graphSeeking_->GetCurrentPosition(&position);
    return position / kUnitsPerSecond;
}

void PlaybackGraph::Progress(double* position, double* duration)
{
    // The duration comes out as 0 when the source stores none, so a caller that divides by it has
    // to test it first.
    LONGLONG length = 0;
    seeking_->GetDuration(&length);
    *position = PlayedSeconds();
    *duration = length / kUnitsPerSecond;
}
