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

std::vector<uint8_t> EncodeQbxFile(const int16_t* samples, size_t count, int codeBits, uint32_t sampleRate)
{
    uint16_t coding = 0;
    const EncodeFunction encode = EncoderFor(codeBits);
    if (!CodingOfCodeBits(codeBits, &coding) || encode == nullptr)
        return {};

    const size_t group = CodesPerGroup(codeBits);
    const size_t codes = (count + group - 1) / group * group;
    std::vector<uint8_t> file;
    file.reserve(kQbxWriterDataOffset + codes * codeBits / 8);
    file.resize(kQbxWriterDataOffset);

    // The header, then the format chunk: its 12-byte header and a 20-byte body
    // describing the PCM that a decoder delivers.
    qbxformat::FormatFields format;
    format.coding = coding;
    format.channels = 1;
    format.sampleRate = sampleRate;
    format.blockAlignment = 2;
    format.bitsPerSample = 16;
    qbxformat::BuildFileHeader(qbxformat::kFormatRecordSize, file.data());
    qbxformat::BuildFormatRecord(format, file.data() + qbxformat::kFileHeaderSize);

    AdpcmCoderState state;
    AdpcmCoder::ResetState(state);
    CodePacker packer(codeBits, &file);
    for (size_t i = 0; i < count; ++i)
        packer.Put(static_cast<uint32_t>(encode(samples[i], PcmCoding::Linear, state)));
    for (size_t i = count; i < codes; ++i)
        packer.Put(static_cast<uint32_t>(encode(0, PcmCoding::Linear, state)));
    packer.Flush();  // never a partial byte: the codes fill whole groups
    return file;
}

}  // namespace qbx
