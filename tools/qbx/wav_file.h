// Reading RIFF WAVE files of 16-bit linear PCM (writing them is
// tools/wav/wav_writer.h's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qbx {

struct WavPcm {
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    std::vector<int16_t> samples;  // interleaved when channels > 1
};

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
