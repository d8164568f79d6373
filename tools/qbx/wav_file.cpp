#include "tools/qbx/wav_file.h"

#include <cstring>

#include "reader/qbx_format.h"

namespace qbx {

using qbxformat::LoadLe16;
using qbxformat::LoadLe32;
using qbxformat::StoreLe16;
using qbxformat::StoreLe32;

namespace {

    constexpr uint16_t kFormatPcm = 0x0001;
    constexpr uint16_t kFormatExtensible = 0xFFFE;

}  // namespace

void BuildWavHeader(uint16_t channels, uint32_t sampleRate, uint32_t dataBytes, uint8_t header[kWavHeaderSize])
{
    const uint16_t blockAlign = static_cast<uint16_t>(channels * 2);
    std::memcpy(header, "RIFF", 4);
    StoreLe32(header + 4, dataBytes + static_cast<uint32_t>(kWavHeaderSize - 8));
    std::memcpy(header + 8, "WAVEfmt ", 8);
    StoreLe32(header + 16, 16);
    StoreLe16(header + 20, kFormatPcm);
    StoreLe16(header + 22, channels);
    StoreLe32(header + 24, sampleRate);
    StoreLe32(header + 28, sampleRate * blockAlign);
    StoreLe16(header + 32, blockAlign);
    StoreLe16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    StoreLe32(header + 40, dataBytes);
}

bool ParseWav(const std::vector<uint8_t>& file, WavPcm* pcm, std::string* error)
{
    const uint8_t* p = file.data();
    const size_t size = file.size();
    if (size < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0) {
        *error = "not a WAV file";
        return false;
    }
    bool haveFormat = false;
    size_t pos = 12;
    while (size - pos >= 8) {
        const uint8_t* chunk = p + pos;
        const uint32_t bodySize = LoadLe32(chunk + 4);
        const size_t bodyStart = pos + 8;
        const size_t available = size - bodyStart;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (bodySize < 16 || available < 16) {
                *error = "WAV format chunk too short";
                return false;
            }
            const uint8_t* fmt = p + bodyStart;
            uint16_t tag = LoadLe16(fmt);
            if (tag == kFormatExtensible && bodySize >= 40 && available >= 40)
                tag = LoadLe16(fmt + 24);
            pcm->channels = LoadLe16(fmt + 2);
            pcm->sampleRate = LoadLe32(fmt + 4);
            const uint16_t bits = LoadLe16(fmt + 14);
            if (tag != kFormatPcm || bits != 16) {
                *error = "unsupported WAV format: need 16-bit linear PCM";
                return false;
            }
            if (pcm->channels == 0 || pcm->sampleRate == 0) {
                *error = "unsupported WAV format: no channels or sample rate 0";
                return false;
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) {
                *error = "WAV data chunk before its format chunk";
                return false;
            }
            size_t bytes = bodySize < available ? bodySize : available;
            bytes -= bytes % (2u * pcm->channels);
            pcm->samples.resize(bytes / 2);
            const uint8_t* data = p + bodyStart;
            for (size_t i = 0; i < pcm->samples.size(); ++i)
                pcm->samples[i] = static_cast<int16_t>(LoadLe16(data + 2 * i));
            return true;
        }
        if (bodySize >= available)
            break;
        pos = bodyStart + bodySize + (bodySize & 1u);
    }
    *error = haveFormat ? "WAV file has no data chunk" : "WAV file has no format chunk";
    return false;
}

}  // namespace qbx
