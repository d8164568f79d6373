// A WAV file written as PCM arrives, through the qbx tool's outputs: it
// replaces an existing file only once complete (a device or a pipe gets it
// in one go at the end), it is never one of the inputs, and a failure or an
// interruption leaves nothing. The header always describes 16-bit PCM, the
// samples the source delivers; its sizes are filled in at the end.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "tools/qbx/file_io.h"
#include "tools/wav/wav_writer.h"

class WavSink {
public:
    // Opens path and writes a header to be completed. *error says why not.
    bool Open(const std::string& path, const qbx::OutputRules& rules, std::string* error);
    // Appends PCM, on the streaming thread.
    void Append(const BYTE* data, DWORD size);
    // Any thread: what arrived, and whether a write failed.
    uint64_t DataBytes() const { return dataBytes_.load(); }
    bool Failed() const { return failed_.load(); }
    // Writes the header for channels at sampleRate and puts the file in
    // place; false with the reason.
    bool Finish(uint16_t channels, uint32_t sampleRate, std::string* error);
    // Throws everything away.
    void Discard() { out_.Discard(); }

private:
    qbx::OutputFile out_;
    wav::Writer wav_;
    std::atomic<uint64_t> dataBytes_ {0};
    std::atomic<bool> failed_ {false};
};
