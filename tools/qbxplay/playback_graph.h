// The filter graph that qbxplay builds for one file: the source the graph
// finds for it, then either the Sample Grabber and a Null Renderer with no
// clock (PCM into a WAV file, as fast as it goes) or the default audio
// renderer.
#pragma once

#include <objbase.h>
#include <strmif.h>
#include <control.h>

#include <string>

#include "tools/qbxplay/wav_sink.h"

class PcmCollector;

class PlaybackGraph {
public:
    PlaybackGraph();
    ~PlaybackGraph();
    PlaybackGraph(const PlaybackGraph&) = delete;
    PlaybackGraph& operator=(const PlaybackGraph&) = delete;

    // Builds the graph. On failure, a message for the user in *error.
    HRESULT BuildForWav(const std::wstring& input, const std::string& output, std::string* error);
    HRESULT BuildForPlayback(const std::wstring& input, std::string* error);
    // Straight into a Null Renderer with no clock, the PCM discarded: what
    // the graph costs, with nothing written.
    HRESULT BuildForDiscard(const std::wstring& input, std::string* error);

    HRESULT Seek(double seconds);
    HRESULT Run();
    HRESULT Stop();
    // Waits up to ms for the end; S_OK with the ending event in *code, or
    // S_FALSE while it still plays.
    HRESULT WaitForEnd(DWORD ms, long* code);
    // Position and duration of the source, in seconds.
    void Progress(double* position, double* duration);
    // Completes the WAV file; false when writing it failed.
    bool FinishOutput();

private:
    HRESULT RunWithoutClock(std::string* error);
    HRESULT AddSource(const std::wstring& input, std::string* error);

    IGraphBuilder* graph_ = nullptr;
    IMediaControl* control_ = nullptr;
    IMediaEventEx* events_ = nullptr;
    IMediaSeeking* seeking_ = nullptr;  // the source's own
    IBaseFilter* source_ = nullptr;
    PcmCollector* collector_ = nullptr;
    WavSink wav_;
};
