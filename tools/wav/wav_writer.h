// Writing RIFF WAVE files of 16-bit linear PCM, the only kind this project
// writes: the qbx tool's decode and qbxplay's output. Portable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace wav {

inline constexpr size_t kHeaderSize = 44;
// Largest PCM payload a RIFF size field can describe with a 44-byte header.
inline constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - (kHeaderSize - 8);

// The 44-byte header of a WAVE_FORMAT_PCM file holding dataBytes of 16-bit
// samples (dataBytes at most kMaxDataBytes).
void BuildHeader(uint16_t channels, uint32_t sampleRate, uint32_t dataBytes, uint8_t header[kHeaderSize]);

// Where a WAV file goes: bytes appended, and bytes already written written
// again (only asked for when the header's sizes change at the end).
class Output {
public:
    virtual void Write(const void* data, size_t size) = 0;
    virtual void Rewrite(uint64_t offset, const void* data, size_t size) = 0;

protected:
    ~Output() = default;
};

// Writes 16-bit samples to out little-endian, as WAV files and raw PCM
// streams hold them: straight from memory on little-endian hosts.
void WriteSamples(Output& out, const int16_t* samples, size_t count);

// A WAV file written front to back: the header, the samples as they come,
// and at the end the header again if what arrived is not what it said.
class Writer {
public:
    // Writes the header for channels at sampleRate holding dataBytes, the
    // size expected (0 when it is known only at the end); false with the
    // reason when that is more than a WAV file holds.
    bool Start(Output& out, uint16_t channels, uint32_t sampleRate, uint64_t dataBytes, std::string* error);
    // Appends 16-bit little-endian samples as they are.
    void PutBytes(const void* data, size_t size);
    // Appends samples in host byte order.
    void PutSamples(const int16_t* samples, size_t count);
    uint64_t DataBytes() const { return dataBytes_; }
    // Describes channels at sampleRate and what arrived, writing the header
    // again where it said otherwise; false with the reason when what
    // arrived is more than a WAV file holds.
    bool Finish(uint16_t channels, uint32_t sampleRate, std::string* error);

private:
    Output* out_ = nullptr;
    uint8_t header_[kHeaderSize] = {};
    uint64_t dataBytes_ = 0;
};

}  // namespace wav
