/*
 * Builds 44-byte PCM headers and writes a file front to back through an Output. Start writes a
 * provisional header and keeps a copy, the Put methods append and count bytes, and Finish builds
 * the header again from the real count, rewriting it only if it differs from the copy. Start must
 * come first, since it sets the output the others write to.
 */
#include "tools/wav/wav_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "reader/qbx_format.h"

namespace wav {

using qbxformat::StoreLe16;
using qbxformat::StoreLe32;

namespace {

    constexpr uint16_t kFormatPcm = 0x0001;
    constexpr const char* kTooLong = "too long for a WAV file";

    // A chunk tag: the characters of the literal, not its terminating zero.
    template <size_t N>
    void StoreTag(uint8_t* at, const char (&tag)[N])
    {
        std::copy_n(tag, N - 1, at);
    }

}  // namespace

void BuildHeader(uint16_t channels, uint32_t sampleRate, uint32_t dataBytes, uint8_t header[kHeaderSize])
{
    const uint16_t blockAlign = static_cast<uint16_t>(channels * 2);
    StoreTag(header, "RIFF");
    // The RIFF size leaves out the first 8 bytes: 1000 data bytes give 1036. Data of at most
    // kMaxDataBytes keeps the sum within 32 bits.
    StoreLe32(header + 4, dataBytes + static_cast<uint32_t>(kHeaderSize - 8));
    StoreTag(header + 8, "WAVEfmt ");
    StoreLe32(header + 16, 16);
    StoreLe16(header + 20, kFormatPcm);
    StoreLe16(header + 22, channels);
    StoreLe32(header + 24, sampleRate);
    // Bytes per second: 44100 Hz in stereo has 4-byte frames, so 176400.
    StoreLe32(header + 28, sampleRate * blockAlign);
    StoreLe16(header + 32, blockAlign);
    StoreLe16(header + 34, 16);
    StoreTag(header + 36, "data");
    StoreLe32(header + 40, dataBytes);
}

bool Writer::Start(Output& out, uint16_t channels, uint32_t sampleRate, uint64_t dataBytes, std::string* error)
{
    if (dataBytes > kMaxDataBytes) {
        *error = kTooLong;
        return false;
    }
    out_ = &out;
    dataBytes_ = 0;
    BuildHeader(channels, sampleRate, static_cast<uint32_t>(dataBytes), header_);
    out_->Write(header_, kHeaderSize);
    return true;
}

void Writer::PutBytes(const void* data, size_t size)
{
    out_->Write(data, size);
    dataBytes_ += size;
}

void WriteSamples(Output& out, const int16_t* samples, size_t count)
{
    if constexpr (std::endian::native == std::endian::little) {
        out.Write(samples, 2 * count);
    } else {
        // Other hosts convert through a buffer of 2048 samples: 5000 samples go out as 2048, 2048
        // and 904.
        uint8_t bytes[4096];
        for (size_t done = 0; done < count;) {
            const size_t n = std::min(count - done, sizeof bytes / 2);
            for (size_t i = 0; i < n; ++i)
                StoreLe16(bytes + 2 * i, static_cast<uint16_t>(samples[done + i]));
            out.Write(bytes, 2 * n);
            done += n;
        }
    }
}

void Writer::PutSamples(const int16_t* samples, size_t count)
{
    WriteSamples(*out_, samples, count);
    dataBytes_ += 2 * count;
}

bool Writer::Finish(uint16_t channels, uint32_t sampleRate, std::string* error)
{
    // Checked before the 64-bit count is narrowed for the header, where a larger one would wrap.
    if (dataBytes_ > kMaxDataBytes) {
        *error = kTooLong;
        return false;
    }
    uint8_t header[kHeaderSize];
    BuildHeader(channels, sampleRate, static_cast<uint32_t>(dataBytes_), header);
    if (std::memcmp(header, header_, kHeaderSize) != 0)
        out_->Rewrite(0, header, kHeaderSize);
    // The copy again matches the file, so finishing twice with the same values rewrites nothing.
    std::memcpy(header_, header, kHeaderSize);
    return true;
}

}  // namespace wav
