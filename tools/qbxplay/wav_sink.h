// A WAV file written as PCM arrives: the header is written with the format
// up front and its sizes are filled in when the file is finished.
#pragma once

#include <windows.h>
#include <mmreg.h>

#include <string>

class WavSink {
public:
    WavSink() = default;
    ~WavSink();
    WavSink(const WavSink&) = delete;
    WavSink& operator=(const WavSink&) = delete;

    // Creates path (replacing a file there) and writes the header.
    bool Open(const std::string& path, const WAVEFORMATEX& format);
    // Appends PCM; false once any write has failed.
    bool Append(const BYTE* data, DWORD size);
    // Fills in the sizes and closes the file; false when anything failed.
    bool Finish();

    unsigned long long DataBytes() const { return dataBytes_; }

private:
    HANDLE file_ = INVALID_HANDLE_VALUE;
    WAVEFORMATEX format_ = {};
    unsigned long long dataBytes_ = 0;
    bool failed_ = false;
};
