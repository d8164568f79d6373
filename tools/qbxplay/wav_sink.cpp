#include "tools/qbxplay/wav_sink.h"

#include <sstream>

#include "tools/qbx/wav_file.h"

bool WavSink::Open(const std::string& path, const qbx::OutputRules& rules, std::string* error)
{
    // Standard output cannot be rewritten: the path is always a name.
    static std::ostringstream noStream;
    qbx::OutputRules rewritable = rules;
    rewritable.rewritable = true;
    if (!out_.Open(path, noStream, error, rewritable))
        return false;
    uint8_t header[qbx::kWavHeaderSize];
    qbx::BuildWavHeader(1, 8000, 0, header);
    out_.Write(header, sizeof header);
    return true;
}

void WavSink::Append(const BYTE* data, DWORD size)
{
    if (size == 0 || failed_)
        return;
    out_.Write(data, size);
    if (out_.Failed())
        failed_ = true;
    else
        dataBytes_ += size;
}

bool WavSink::Finish(uint16_t channels, uint32_t sampleRate, std::string* error)
{
    if (dataBytes_ > qbx::kWavMaxDataBytes) {
        *error = "too long for a WAV file";
        out_.Discard();
        return false;
    }
    uint8_t header[qbx::kWavHeaderSize];
    qbx::BuildWavHeader(channels, sampleRate, static_cast<uint32_t>(dataBytes_.load()), header);
    out_.Rewrite(0, header, sizeof header);
    return out_.Commit(error);
}
