#include "tools/qbx/qbx_writer.h"

#include "reader/qbx_format.h"

namespace qbx {

bool CodingOfCodeBits(int codeBits, uint16_t* coding)
{
    switch (codeBits) {
    case 4: *coding = qbxformat::kCodingAdpcm32; return true;
    case 3: *coding = qbxformat::kCodingAdpcm24; return true;
    case 5: *coding = qbxformat::kCodingAdpcm40; return true;
    default: return false;
    }
}

size_t CodesPerGroup(int codeBits) { return codeBits == 4 ? 2 : 8; }

EncodeFunction EncoderFor(int codeBits)
{
    switch (codeBits) {
    case 3: return &AdpcmCoder::Encode24;
    case 4: return &AdpcmCoder::Encode32;
    case 5: return &AdpcmCoder::Encode40;
    default: return nullptr;
    }
}

DecodeFunction DecoderFor(int codeBits)
{
    switch (codeBits) {
    case 3: return &AdpcmCoder::Decode24;
    case 4: return &AdpcmCoder::Decode32;
    case 5: return &AdpcmCoder::Decode40;
    default: return nullptr;
    }
}

QbxEncoder::QbxEncoder(int codeBits, uint32_t sampleRate)
    : bits_(codeBits), sampleRate_(sampleRate), encode_(EncoderFor(codeBits)), packer_(codeBits, nullptr)
{
    AdpcmCoder::ResetState(state_);
}

std::vector<uint8_t> QbxEncoder::Header() const
{
    uint16_t coding = 0;
    CodingOfCodeBits(bits_, &coding);
    std::vector<uint8_t> header(kQbxWriterDataOffset);
    // The header, then the format chunk: its 12-byte header and a 20-byte body
    // describing the PCM that a decoder delivers.
    qbxformat::FormatFields format;
    format.coding = coding;
    format.channels = 1;
    format.sampleRate = sampleRate_;
    format.blockAlignment = 2;
    format.bitsPerSample = 16;
    qbxformat::BuildFileHeader(qbxformat::kFormatRecordSize, header.data());
    qbxformat::BuildFormatRecord(format, header.data() + qbxformat::kFileHeaderSize);
    return header;
}

void QbxEncoder::Put(const int16_t* samples, size_t count, std::vector<uint8_t>* out)
{
    packer_.Into(out);
    for (size_t i = 0; i < count; ++i)
        packer_.Put(static_cast<uint32_t>(encode_(samples[i], PcmCoding::Linear, state_)));
    count_ += count;
}

void QbxEncoder::Finish(std::vector<uint8_t>* out)
{
    packer_.Into(out);
    const uint64_t group = CodesPerGroup(bits_);
    for (uint64_t i = count_; i % group != 0; ++i)
        packer_.Put(static_cast<uint32_t>(encode_(0, PcmCoding::Linear, state_)));
    packer_.Flush();  // never a partial byte: the codes fill whole groups
}

std::vector<uint8_t> EncodeQbxFile(const int16_t* samples, size_t count, int codeBits, uint32_t sampleRate)
{
    uint16_t coding = 0;
    if (!CodingOfCodeBits(codeBits, &coding) || EncoderFor(codeBits) == nullptr)
        return {};
    QbxEncoder encoder(codeBits, sampleRate);
    std::vector<uint8_t> file = encoder.Header();
    file.reserve(kQbxWriterDataOffset + (count + CodesPerGroup(codeBits)) * codeBits / 8);
    encoder.Put(samples, count, &file);
    encoder.Finish(&file);
    return file;
}

}  // namespace qbx
