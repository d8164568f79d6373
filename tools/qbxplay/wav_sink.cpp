#include "tools/qbxplay/wav_sink.h"

#include <sstream>

bool WavSink::Open(const std::string& path, const qbx::OutputRules& rules, std::string* error)
{
    // Standard output cannot be rewritten: the path is always a name.
    static std::ostringstream noStream;
    qbx::OutputRules rewritable = rules;
    rewritable.rewritable = true;
    if (!out_.Open(path, noStream, error, rewritable))
        return false;
    // Sizes to be completed by Finish, when the format is known.
    return wav_.Start(out_, 1, 8000, 0, error);
}

void WavSink::Append(const BYTE* data, DWORD size)
{
    if (size == 0 || failed_)
        return;
    wav_.PutBytes(data, size);
    if (out_.Failed())
        failed_ = true;
    else
        dataBytes_ += size;
}

bool WavSink::Finish(uint16_t channels, uint32_t sampleRate, std::string* error)
{
    if (!wav_.Finish(channels, sampleRate, error)) {
        out_.Discard();
        return false;
    }
    return out_.Commit(error);
}
