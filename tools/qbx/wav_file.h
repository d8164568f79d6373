// RIFF WAVE files of 16-bit linear PCM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qbx {

inline constexpr size_t kWavHeaderSize = 44;
// Largest PCM payload a RIFF size field can describe with a 44-byte header.
inline constexpr uint64_t kWavMaxDataBytes = 0xFFFFFFFFull - (kWavHeaderSize - 8);

struct WavPcm {
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    std::vector<int16_t> samples;  // interleaved when channels > 1
};

// The 44-byte header of a WAVE_FORMAT_PCM file holding dataBytes of 16-bit
// samples. dataBytes must not exceed kWavMaxDataBytes.
void BuildWavHeader(uint16_t channels, uint32_t sampleRate, uint32_t dataBytes, uint8_t header[kWavHeaderSize]);

class InputStream;

struct WavFormat {
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
};

// Reads a WAV file of 16-bit linear PCM front to back, from its start up to
// the samples of its data chunk, where it leaves `in`: *dataBytes is the size
// the data chunk claims (more than follows when a streaming writer left it
// so; the samples are then taken as far as they go). The rules and messages
// are those of ParseWav.
bool ReadWavStart(InputStream& in, WavFormat* format, uint32_t* dataBytes, std::string* error);

// Parses a WAV file of 16-bit linear PCM (WAVE_FORMAT_PCM, or
// WAVE_FORMAT_EXTENSIBLE with the PCM sub-format). A data chunk that claims
// more bytes than the file holds is taken as far as it goes, as streaming
// writers leave it. On failure returns false with a message.
bool ParseWav(const std::vector<uint8_t>& file, WavPcm* pcm, std::string* error);

}  // namespace qbx
