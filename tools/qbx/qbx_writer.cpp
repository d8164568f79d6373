#include "tools/qbx/qbx_writer.h"

#include <algorithm>

#include "codec/adpcm_packing.h"
#include "codec/adpcm_rates.h"
#include "reader/qbx_format.h"

namespace qbx {

namespace {

    // Codes encoded at a time: the encoder's block, in constant memory.
    constexpr size_t kEncodeBlock = size_t {16} * 1024;

}  // namespace

void CodePacker::Put(const uint8_t* codes, size_t count)
{
    // Whole runs of eight straight into place while no bits are pending,
    // which is the case at every run's start when the counts are multiples
    // of eight; one code at a time otherwise.
    if (count_ == 0) {
        adpcm::WithCodeBits(bits_, [&]<int Bits>() {
            const size_t runs = count / 8;
            const size_t at = out_->size();
            out_->resize(at + runs * Bits);
            adpcm::PackRuns<Bits>(codes, runs, out_->data() + at);
            codes += 8 * runs;
            count -= 8 * runs;
        });
    }
    for (size_t i = 0; i < count; ++i)
        Put(codes[i]);
}

QbxEncoder::QbxEncoder(int codeBits, uint32_t sampleRate)
    : bits_(codeBits), sampleRate_(sampleRate), packer_(codeBits, nullptr)
{
    AdpcmCoder::ResetState(state_);
}

std::vector<uint8_t> QbxEncoder::Header() const
{
    const adpcm::RateRow* rate = adpcm::RateOfBits(bits_);
    std::vector<uint8_t> header(kQbxWriterDataOffset);
    // The header, then the format chunk: its 12-byte header and a 20-byte body
    // describing the PCM that a decoder delivers.
    qbxformat::FormatFields format;
    format.coding = rate != nullptr ? rate->qbxCoding : 0;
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
    codes_.resize(std::min(count, kEncodeBlock));
    for (size_t done = 0; done < count;) {
        const size_t n = std::min(count - done, kEncodeBlock);
        AdpcmCoder::EncodeLinear(bits_, samples + done, n, codes_.data(), state_);
        packer_.Put(codes_.data(), n);
        done += n;
    }
    count_ += count;
}

void QbxEncoder::Finish(std::vector<uint8_t>* out)
{
    const adpcm::RateRow* rate = adpcm::RateOfBits(bits_);
    const uint64_t group = rate != nullptr ? rate->GroupCodes() : 1;
    const std::vector<int16_t> silence(static_cast<size_t>((group - count_ % group) % group), 0);
    Put(silence.data(), silence.size(), out);
    packer_.Flush();  // never a partial byte: the codes fill whole groups
}

std::vector<uint8_t> EncodeQbxFile(const int16_t* samples, size_t count, int codeBits, uint32_t sampleRate)
{
    const adpcm::RateRow* rate = adpcm::RateOfBits(codeBits);
    if (rate == nullptr)
        return {};
    QbxEncoder encoder(codeBits, sampleRate);
    std::vector<uint8_t> file = encoder.Header();
    file.reserve(kQbxWriterDataOffset + (count + rate->GroupCodes()) * codeBits / 8);
    encoder.Put(samples, count, &file);
    encoder.Finish(&file);
    return file;
}

}  // namespace qbx
