// The filter graph that qbxplay builds for one file: the source the graph
// finds for it, then either the Sample Grabber and a Null Renderer with no
// clock (PCM into a WAV file, as fast as it goes), a Null Renderer alone, or
// the default audio renderer.
#pragma once

#include <objbase.h>
#include <strmif.h>
#include <control.h>

#include <cstdint>
#include <functional>
#include <string>

#include "tools/qbxplay/graph_runner.h"
#include "tools/qbxplay/wav_sink.h"

class PcmCollector;

// What the source delivers, once it is known to be 16-bit PCM.
struct PcmFormat {
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
};

class PlaybackGraph {
public:
    PlaybackGraph();
    ~PlaybackGraph();
    PlaybackGraph(const PlaybackGraph&) = delete;
    PlaybackGraph& operator=(const PlaybackGraph&) = delete;

    // Builds the graph. The source's output must be 16-bit PCM, one sample
    // per channel a block (what the decoder delivers, and all that a WAV
    // header is written for); its format goes to *format. On failure, a
    // message for the user in *error.
    HRESULT BuildForWav(const std::wstring& input, WavSink* sink, PcmFormat* format, std::string* error);
    HRESULT BuildForPlayback(const std::wstring& input, PcmFormat* format, std::string* error);
    // Straight into a Null Renderer with no clock, the PCM discarded: what
    // the graph costs, with nothing written.
    HRESULT BuildForDiscard(const std::wstring& input, PcmFormat* format, std::string* error);

    HRESULT Seek(double seconds);
    // Runs to the end (see RunToEnd); progress is the PCM delivered and the
    // source's position. tick is called at every look.
    RunOutcome Run(const RunLimits& limits, const std::function<void()>& tick);
    HRESULT Stop();
    // Position and duration of the source, in seconds.
    void Progress(double* position, double* duration);

private:
    HRESULT RunWithoutClock(std::string* error);
    HRESULT AddSource(const std::wstring& input, std::string* error);
    // The type on the source's output pin, checked.
    HRESULT CheckSourceType(PcmFormat* format, std::string* error);

    IGraphBuilder* graph_ = nullptr;
    IMediaControl* control_ = nullptr;
    IMediaEventEx* events_ = nullptr;
    IMediaSeeking* seeking_ = nullptr;  // the source's own
    IBaseFilter* source_ = nullptr;
    PcmCollector* collector_ = nullptr;
    WavSink* sink_ = nullptr;
};
