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
#include <memory>
#include <string>

#include "framework/com_ptr.h"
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
    // After the end of a graph built for playback: the renderer reports the
    // end once it has taken the last sample, which it has not played yet.
    // Keeps the graph running until its position reaches the stop, for at
    // most boundMs, calling tick every pollMs.
    void PlayOut(DWORD boundMs, DWORD pollMs, const std::function<void()>& tick);
    HRESULT Stop();
    // Position and duration, in seconds: in a graph built for playback, the
    // graph's position (what has been played); otherwise the source's (what
    // it has delivered).
    void Progress(double* position, double* duration);

private:
    HRESULT RunWithoutClock(std::string* error);
    HRESULT AddSource(const std::wstring& input, std::string* error);
    // The type on the source's output pin, checked.
    HRESULT CheckSourceType(PcmFormat* format, std::string* error);

    // What has been played, in seconds: for playback the graph's position,
    // carried on by its clock after the end (see PlayedSeconds); otherwise
    // what the source has delivered.
    double PlayedSeconds();
    double StopSeconds();
    // Notes the graph's position and its clock's time together, while the
    // position is before the stop.
    void NotePlayed();

    // Released in the opposite order: the graph last, then the callback
    // that its grabber called.
    std::unique_ptr<PcmCollector> collector_;
    ComPtr<IGraphBuilder> graph_;
    ComPtr<IMediaControl> control_;
    ComPtr<IMediaEventEx> events_;
    ComPtr<IMediaSeeking> graphSeeking_;  // set for playback
    ComPtr<IBaseFilter> source_;
    ComPtr<IMediaSeeking> seeking_;  // the source's own
    ComPtr<IReferenceClock> clock_;  // the graph's, once it runs
    bool noted_ = false;
    LONGLONG notedPosition_ = 0;
    REFERENCE_TIME notedClock_ = 0;
    WavSink* sink_ = nullptr;
};
