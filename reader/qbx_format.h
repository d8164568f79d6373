// Layout of a QBX voice file, for readers and writers alike.
//
//   file header    12 bytes: "QBX ", 4 bytes not interpreted, chunk area size H
//   chunk area     H bytes of chunks: id (4), 4 bytes not interpreted, body
//                  size S (4), then S bytes of body; one of them is "VFMT"
//   voice data     from 12 + H to the end of the file: ADPCM code words of
//                  one of the coder's widths (3, 4 or 5 bits), one
//                  continuous stream packed least significant bit first
//
// The first 32 bytes of the "VFMT" chunk, its header included, are the format
// record. All integers are unsigned little-endian.
#pragma once

#include <cstdint>

#include "codec/adpcm_rates.h"

namespace qbxformat {

inline constexpr uint8_t kMagic[4] = {'Q', 'B', 'X', ' '};
inline constexpr uint8_t kFormatChunkId[4] = {'V', 'F', 'M', 'T'};

// File header.
inline constexpr uint32_t kFileHeaderSize = 12;
inline constexpr uint32_t kMagicOffset = 0;
inline constexpr uint32_t kChunkAreaSizeOffset = 8;

// Chunk header.
inline constexpr uint32_t kChunkHeaderSize = 12;
inline constexpr uint32_t kChunkIdOffset = 0;
inline constexpr uint32_t kChunkBodySizeOffset = 8;

// Format record: the first 32 bytes of the "VFMT" chunk, offsets from the
// start of the chunk.
inline constexpr uint32_t kFormatRecordSize = 32;
inline constexpr uint32_t kCodingOffset = 16;          // 16-bit
inline constexpr uint32_t kChannelsOffset = 18;        // 16-bit
inline constexpr uint32_t kSampleRateOffset = 20;      // 32-bit
inline constexpr uint32_t kBlockAlignmentOffset = 28;  // 16-bit, bytes per PCM block
inline constexpr uint32_t kBitsPerSampleOffset = 30;   // 16-bit, bits per PCM sample
// Body size of a format chunk that holds just the format record.
inline constexpr uint32_t kFormatBodySize = kFormatRecordSize - kChunkHeaderSize;

// Codings of the format record: the QBX coding ids of the rate table
// (codec/adpcm_rates.h), named here for the readers of the format.
inline constexpr uint16_t kCodingAdpcm24 = adpcm::RateOfBits(3)->qbxCoding;  // 3-bit code words, 24 kbit/s at 8 kHz
inline constexpr uint16_t kCodingAdpcm32 = adpcm::RateOfBits(4)->qbxCoding;  // 4-bit code words, 32 kbit/s
inline constexpr uint16_t kCodingAdpcm40 = adpcm::RateOfBits(5)->qbxCoding;  // 5-bit code words, 40 kbit/s

// Code-word width of a coding, or 0 for a coding that has no decoder (such a
// file decodes to nothing).
constexpr int CodeWordBits(uint32_t coding)
{
    const adpcm::RateRow* rate = adpcm::RateOfQbxCoding(coding);
    return rate != nullptr ? rate->codeBits : 0;
}

// Bytes in the smallest run of whole code words that ends on a byte
// boundary (1 for 4-bit codes, 3 for 3-bit and 5 for 5-bit codes); 1 for a
// width without a coding.
constexpr uint32_t CodeWordGroupBytes(int codeBits)
{
    const adpcm::RateRow* rate = adpcm::RateOfBits(codeBits);
    return rate != nullptr ? rate->GroupBytes() : 1u;
}

constexpr uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
constexpr uint32_t LoadLe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
constexpr void StoreLe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
constexpr void StoreLe32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// The interpreted fields of a format record.
struct FormatFields {
    uint16_t coding = kCodingAdpcm32;
    uint16_t channels = 1;
    uint32_t sampleRate = 8000;
    uint16_t blockAlignment = 2;
    uint16_t bitsPerSample = 16;
};

constexpr FormatFields ParseFormatRecord(const uint8_t* record)
{
    FormatFields f;
    f.coding = LoadLe16(record + kCodingOffset);
    f.channels = LoadLe16(record + kChannelsOffset);
    f.sampleRate = LoadLe32(record + kSampleRateOffset);
    f.blockAlignment = LoadLe16(record + kBlockAlignmentOffset);
    f.bitsPerSample = LoadLe16(record + kBitsPerSampleOffset);
    return f;
}

// Writes a complete format record (kFormatRecordSize bytes): the "VFMT" chunk
// header with the given body size, the fields, zeros elsewhere.
constexpr void BuildFormatRecord(const FormatFields& f, uint8_t* record, uint32_t bodySize = kFormatBodySize)
{
    for (uint32_t i = 0; i < kFormatRecordSize; ++i)
        record[i] = 0;
    for (uint32_t i = 0; i < 4; ++i)
        record[kChunkIdOffset + i] = kFormatChunkId[i];
    StoreLe32(record + kChunkBodySizeOffset, bodySize);
    StoreLe16(record + kCodingOffset, f.coding);
    StoreLe16(record + kChannelsOffset, f.channels);
    StoreLe32(record + kSampleRateOffset, f.sampleRate);
    StoreLe16(record + kBlockAlignmentOffset, f.blockAlignment);
    StoreLe16(record + kBitsPerSampleOffset, f.bitsPerSample);
}

// Writes a file header (kFileHeaderSize bytes) for a chunk area of the given size.
constexpr void BuildFileHeader(uint32_t chunkAreaSize, uint8_t* header)
{
    for (uint32_t i = 0; i < kFileHeaderSize; ++i)
        header[i] = 0;
    for (uint32_t i = 0; i < 4; ++i)
        header[kMagicOffset + i] = kMagic[i];
    StoreLe32(header + kChunkAreaSizeOffset, chunkAreaSize);
}

}  // namespace qbxformat
