// QBX files for every test and benchmark: assembled byte by byte, with voice
// data made by the per-sample encoders, and the slow reference decoding of
// voice data (bit by bit, one decoder call per code word).
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "codec/adpcm_coder.h"
#include "codec/adpcm_rates.h"
#include "reader/qbx_format.h"

namespace qbxtest {

// The code widths of the rate table, for tests that run every coding.
inline std::vector<int> AllCodeBits()
{
    std::vector<int> bits;
    for (const adpcm::RateRow& rate : adpcm::kRates)
        bits.push_back(rate.codeBits);
    return bits;
}

class QbxBuilder {
public:
    // A chunk of any id with the given body.
    QbxBuilder& Chunk(const char* id, const std::vector<uint8_t>& body)
    {
        return ChunkWithSize(id, static_cast<uint32_t>(body.size()), body);
    }
    // A chunk whose body size field says bodySize, followed by body (which
    // need not be that long).
    QbxBuilder& ChunkWithSize(const char* id, uint32_t bodySize, const std::vector<uint8_t>& body)
    {
        uint8_t header[qbxformat::kChunkHeaderSize] = {};
        std::memcpy(header, id, 4);
        qbxformat::StoreLe32(header + qbxformat::kChunkBodySizeOffset, bodySize);
        chunks_.insert(chunks_.end(), header, header + sizeof header);
        chunks_.insert(chunks_.end(), body.begin(), body.end());
        return *this;
    }
    // A "VFMT" chunk: the format record, then extraBody bytes of body beyond it.
    QbxBuilder& Format(const qbxformat::FormatFields& f, uint32_t extraBody = 0)
    {
        uint8_t record[qbxformat::kFormatRecordSize];
        qbxformat::BuildFormatRecord(f, record, qbxformat::kFormatBodySize + extraBody);
        chunks_.insert(chunks_.end(), record, record + sizeof record);
        chunks_.insert(chunks_.end(), extraBody, 0xEE);
        return *this;
    }
    QbxBuilder& Data(const std::vector<uint8_t>& data)
    {
        data_ = data;
        return *this;
    }
    // Chunk area size as stored in the header; by default the chunks' length.
    QbxBuilder& ChunkAreaSize(uint32_t size)
    {
        chunkAreaSize_ = size;
        return *this;
    }

    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> out(qbxformat::kFileHeaderSize);
        qbxformat::BuildFileHeader(chunkAreaSize_.value_or(static_cast<uint32_t>(chunks_.size())), out.data());
        out.insert(out.end(), chunks_.begin(), chunks_.end());
        out.insert(out.end(), data_.begin(), data_.end());
        return out;
    }

private:
    std::vector<uint8_t> chunks_;
    std::vector<uint8_t> data_;
    std::optional<uint32_t> chunkAreaSize_;
};

inline qbxformat::FormatFields MonoFormat(uint16_t coding, uint32_t sampleRate = 8000, uint16_t blockAlignment = 2)
{
    qbxformat::FormatFields f;
    f.coding = coding;
    f.channels = 1;
    f.sampleRate = sampleRate;
    f.blockAlignment = blockAlignment;
    f.bitsPerSample = 16;
    return f;
}

// A complete file: the header, an unrelated chunk the reader must skip, the
// format chunk, the voice data.
inline std::vector<uint8_t> BuildQbxFile(const qbxformat::FormatFields& format, const std::vector<uint8_t>& voiceData)
{
    return QbxBuilder().Chunk("INFO", std::vector<uint8_t>(8, 0)).Format(format).Data(voiceData).Bytes();
}

// Codes of one width packed least significant bit first, one stream bit at
// a time; a last partial byte has its spare bits zero.
inline std::vector<uint8_t> PackCodes(const std::vector<uint8_t>& codes, int bits)
{
    std::vector<uint8_t> out((codes.size() * bits + 7) / 8, 0);
    for (size_t k = 0; k < codes.size(); ++k)
        for (int b = 0; b < bits; ++b) {
            const size_t j = k * bits + b;
            out[j / 8] = static_cast<uint8_t>(out[j / 8] | ((codes[k] >> b) & 1) << (j % 8));
        }
    return out;
}

// The samples encoded with the per-sample encoder of the coding, from the
// reset state, packed as voice data.
inline std::vector<uint8_t> EncodeVoiceData(uint16_t coding, const std::vector<int16_t>& pcm)
{
    const int bits = qbxformat::CodeWordBits(coding);
    const AdpcmSampleEncoder encode = AdpcmCoder::EncoderOf(bits);
    AdpcmCoderState state;
    AdpcmCoder::ResetState(state);
    std::vector<uint8_t> codes;
    codes.reserve(pcm.size());
    for (int16_t sample : pcm)
        codes.push_back(static_cast<uint8_t>(encode(sample, PcmCoding::Linear, state)));
    return PackCodes(codes, bits);
}

// Code word k of width bits from a byte stream packed least significant bit
// first, taken one stream bit at a time; nullopt when the stream ends inside it.
inline std::optional<uint32_t> CodeWordAt(const std::vector<uint8_t>& data, size_t k, int bits)
{
    uint32_t word = 0;
    for (int b = 0; b < bits; ++b) {
        const size_t j = k * bits + b;
        if (j / 8 >= data.size())
            return std::nullopt;
        word |= ((data[j / 8] >> (j % 8)) & 1u) << b;
    }
    return word;
}

// Every whole code word of data decoded from the reset state, each sample the
// low 16 bits of the per-sample decoder's linear output.
inline std::vector<int16_t> ReferenceDecode(const std::vector<uint8_t>& data, int bits)
{
    const AdpcmSampleDecoder decode = AdpcmCoder::DecoderOf(bits);
    AdpcmCoderState state;
    AdpcmCoder::ResetState(state);
    std::vector<int16_t> pcm;
    for (size_t k = 0;; ++k) {
        const std::optional<uint32_t> code = CodeWordAt(data, k, bits);
        if (!code)
            break;
        const int32_t v = decode(static_cast<int32_t>(*code), PcmCoding::Linear, state);
        pcm.push_back(static_cast<int16_t>(static_cast<uint16_t>(v)));
    }
    return pcm;
}

}  // namespace qbxtest
