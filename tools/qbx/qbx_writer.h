// Writing QBX voice files and raw ADPCM code streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/adpcm_coder.h"

namespace qbx {

// Packs code words of one width (a row of the rate table,
// codec/adpcm_rates.h) into bytes, least significant bit first (see
// codec/adpcm_packing.h).
class CodePacker {
public:
    CodePacker(int codeBits, std::vector<uint8_t>* out) : bits_(codeBits), out_(out) {}
    // Sends the bytes that follow to another vector; the bits of a byte not
    // yet complete stay.
    void Into(std::vector<uint8_t>* out) { out_ = out; }
    void Put(uint32_t code)
    {
        buffer_ |= (code & ((1u << bits_) - 1)) << count_;
        count_ += bits_;
        while (count_ >= 8) {
            out_->push_back(static_cast<uint8_t>(buffer_));
            buffer_ >>= 8;
            count_ -= 8;
        }
    }
    // Puts count codes, one per byte.
    void Put(const uint8_t* codes, size_t count);
    // Writes a last partial byte, its spare high bits zero.
    void Flush()
    {
        if (count_ > 0)
            out_->push_back(static_cast<uint8_t>(buffer_));
        buffer_ = 0;
        count_ = 0;
    }

private:
    int bits_;
    std::vector<uint8_t>* out_;
    uint32_t buffer_ = 0;
    int count_ = 0;
};

// Offset of the voice data in the files that EncodeQbxFile writes.
inline constexpr size_t kQbxWriterDataOffset = 12 + 32;

// Encodes samples into a QBX file as they come, in constant memory: the
// header first, then the code words of each run of samples, then the codes of
// silence that complete the last code-word group. The bytes are exactly
// those of EncodeQbxFile for all the samples at once.
class QbxEncoder {
public:
    // codeBits: a width of the rate table.
    QbxEncoder(int codeBits, uint32_t sampleRate);
    // The file header and the format chunk (kQbxWriterDataOffset bytes).
    std::vector<uint8_t> Header() const;
    // Appends the packed codes of the samples to *out.
    void Put(const int16_t* samples, size_t count, std::vector<uint8_t>* out);
    // Appends the codes that complete the last group, and any last byte.
    void Finish(std::vector<uint8_t>* out);

private:
    int bits_;
    uint32_t sampleRate_;
    AdpcmCoderState state_;
    CodePacker packer_;
    uint64_t count_ = 0;
    std::vector<uint8_t> codes_;
};

// A complete QBX file: the header, one "VFMT" chunk describing mono 16-bit
// PCM at sampleRate, then the samples encoded with a fresh coder at
// codeBits bits per code word. The last code-word group is completed with
// the codes the encoder gives for silence, so the file holds no partial code
// word. Empty for a width without a row in the rate table.
std::vector<uint8_t> EncodeQbxFile(const int16_t* samples, size_t count, int codeBits, uint32_t sampleRate);

}  // namespace qbx
