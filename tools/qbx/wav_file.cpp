/*
 * Walks the chunks of a RIFF WAVE input front to back, by reading alone, and stops right after the
 * header of the data chunk, with the stream on the first sample byte. ReadWavStart does the walk
 * and the format checks; ParseWav wraps a byte vector in a stream, goes through the same walk and
 * then reads the samples itself. The format chunk has to come before the data chunk.
 */
#include "tools/qbx/wav_file.h"

#include <cstring>
#include <sstream>

#include "tools/qbx/file_io.h"

#include "reader/qbx_format.h"

namespace qbx {

using qbxformat::LoadLe16;
using qbxformat::LoadLe32;

namespace {

    constexpr uint16_t kFormatPcm = 0x0001;
    constexpr uint16_t kFormatExtensible = 0xFFFE;

    // Reads up to size bytes; *got is short only at the end.
    bool Take(InputStream& in, void* data, size_t size, size_t* got, std::string* error)
    {
        return in.Read(data, size, got, error);
    }

    // Passes over count bytes; *complete is false when the input ended first.
    bool Skip(InputStream& in, uint64_t count, bool* complete, std::string* error)
    {
        uint8_t scratch[4096];
        while (count > 0) {
            size_t got = 0;
            const size_t ask = count < sizeof scratch ? static_cast<size_t>(count) : sizeof scratch;
            if (!Take(in, scratch, ask, &got, error))
                return false;
            // An early end is told through *complete with a true return, because false stands for
            // a read error that has its message in *error.
            if (got == 0) {
                *complete = false;
                return true;
            }
            count -= got;
        }
        *complete = true;
        return true;
    }

}  // namespace

bool ReadWavStart(InputStream& in, WavFormat* format, uint32_t* dataBytes, std::string* error)
{
    uint8_t riff[12];
    size_t got = 0;
    if (!Take(in, riff, sizeof riff, &got, error))
        return false;
    if (got < sizeof riff || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
        *error = "not a WAV file";
        return false;
    }
    bool haveFormat = false;
    for (;;) {
        uint8_t chunk[8];
        if (!Take(in, chunk, sizeof chunk, &got, error))
            return false;
        if (got < sizeof chunk)
            break;
        const uint32_t bodySize = LoadLe32(chunk + 4);
        // 64 bits wide so that adding the pad byte to a body of 0xFFFFFFFF bytes gives 0x100000000
        // and does not wrap to 0.
        uint64_t rest = bodySize;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // 16 bytes of format, 40 when it may be extensible.
            uint8_t fmt[40];
            const size_t want = bodySize >= 40 ? 40 : 16;
            if (bodySize >= 16 && !Take(in, fmt, want, &got, error))
                return false;
            // The size is tested first: for a short body nothing was read, and got still holds the
            // 8 bytes of the chunk header.
            if (bodySize < 16 || got < 16) {
                *error = "WAV format chunk too short";
                return false;
            }
            // Only what is left of the body is skipped below: 2 bytes of an 18-byte body, none of
            // a 40-byte one.
            rest -= got;
            uint16_t tag = LoadLe16(fmt);
            // The extensible layout keeps the actual format tag in the first two bytes of its
            // sub-format, at offset 24.
            if (tag == kFormatExtensible && bodySize >= 40 && got >= 40)
                tag = LoadLe16(fmt + 24);
            format->channels = LoadLe16(fmt + 2);
            format->sampleRate = LoadLe32(fmt + 4);
            const uint16_t bits = LoadLe16(fmt + 14);
            if (tag != kFormatPcm || bits != 16) {
                *error = "unsupported WAV format: need 16-bit linear PCM";
                return false;
            }
            if (format->channels == 0 || format->sampleRate == 0) {
                *error = "unsupported WAV format: no channels or sample rate 0";
                return false;
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) {
                *error = "WAV data chunk before its format chunk";
                return false;
            }
            *dataBytes = bodySize;
            return true;
        }
        // The body and its pad byte; a chunk that reaches the end of the
        // input ends the search.
        bool complete = false;
        if (!Skip(in, rest + (bodySize & 1u), &complete, error))
            return false;
        // An odd body that lacks its pad byte at the very end of the input stops the search here
        // too.
        if (!complete)
            break;
    }
    *error = haveFormat ? "WAV file has no data chunk" : "WAV file has no format chunk";
    return false;
}

bool ParseWav(const std::vector<uint8_t>& file, WavPcm* pcm, std::string* error)
{
    std::istringstream bytes(std::string(file.begin(), file.end()));
    InputStream in;
    WavFormat format;
    uint32_t claimed = 0;
    if (!in.Open("-", bytes, error) || !ReadWavStart(in, &format, &claimed, error))
        return false;
    pcm->channels = format.channels;
    pcm->sampleRate = format.sampleRate;
    // As far as the data goes, in whole sample frames.
    std::vector<uint8_t> data(claimed < file.size() ? claimed : file.size());
    size_t got = 0;
    if (!in.Read(data.data(), data.size(), &got, error))
        return false;
    // ReadWavStart has refused 0 channels, so the divisor is at least 2. In stereo a frame is 4
    // bytes: 4099 bytes are cut to 4096, which gives 2048 samples.
    got -= got % (size_t {2} * format.channels);
    pcm->samples.resize(got / 2);
    for (size_t i = 0; i < pcm->samples.size(); ++i)
        pcm->samples[i] = static_cast<int16_t>(LoadLe16(data.data() + 2 * i));
    return true;
}

}  // namespace qbx
