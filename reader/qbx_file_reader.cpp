#include "reader/qbx_file_reader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "codec/adpcm_packing.h"
#include "codec/adpcm_rates.h"

using namespace qbxformat;

namespace {

// Code words decoded per round of DecodeBlock.
constexpr size_t kDecodeRound = 1024;

bool SameId(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 4) == 0; }

}  // namespace

CQbxFileReader::CQbxFileReader() { AdpcmCoder::ResetState(coderState_); }

CQbxFileReader::~CQbxFileReader() = default;

std::unique_ptr<FileSource> CQbxFileReader::OpenSource(const char* path) { return OpenFileSource(path); }

uint32_t CQbxFileReader::ChunkAreaSize() const { return LoadLe32(fileHeader_ + kChunkAreaSizeOffset); }

QbxReaderResult CQbxFileReader::Open(const char* path)
{
    Close();
    fault_ = QbxFault::None;
    if (path != nullptr && std::strlen(path) > kMaxPathLength) {
        state_ = State::Failed;
        fault_ = QbxFault::PathTooLong;
        return ReaderNoFile;
    }
#ifdef _WIN32
    if (path == nullptr && !widePath_.empty())
        return Open(widePath_.c_str());
#endif
    std::unique_ptr<FileSource> source = OpenSource(path != nullptr ? path : path_);
    if (!source) {
        state_ = State::Failed;
        fault_ = QbxFault::CannotOpen;
        return ReaderNoFile;
    }
    if (path != nullptr) {
        std::memmove(path_, path, std::strlen(path) + 1);
#ifdef _WIN32
        widePath_.clear();
#endif
    }
    return Start(std::move(source));
}

#ifdef _WIN32
QbxReaderResult CQbxFileReader::Open(const wchar_t* path)
{
    if (path == nullptr)
        return Open(static_cast<const char*>(nullptr));
    Close();
    fault_ = QbxFault::None;
    std::unique_ptr<FileSource> source = OpenFileSource(path);
    if (!source) {
        state_ = State::Failed;
        fault_ = QbxFault::CannotOpen;
        return ReaderNoFile;
    }
    if (path != widePath_.c_str())
        widePath_ = path;
    path_[0] = '\0';
    return Start(std::move(source));
}
#endif

QbxReaderResult CQbxFileReader::Refuse(QbxReaderResult result, QbxFault fault)
{
    fault_ = fault;
    Close();
    return result;
}

std::string CQbxFileReader::FaultText() const { return DescribeFault(fault_, Format(), ChunkAreaSize()); }

QbxReaderResult CQbxFileReader::Start(std::unique_ptr<FileSource> source)
{
    source_ = std::move(source);
    state_ = State::Open;
    bufferStart_ = 0;
    bufferLength_ = 0;
    bufferCursor_ = 0;
    sourcePosition_ = 0;
    AdpcmCoder::ResetState(coderState_);
    bitBuffer_ = 0;
    bitCount_ = 0;
    endOfData_ = false;
    dataSize_ = 0;
    std::memset(formatRecord_, 0, sizeof formatRecord_);

    // A header cut short by the end of the file is no QBX file.
    switch (ReadExact(fileHeader_, kFileHeaderSize)) {
    case Fetch::Failed: return Refuse(ReaderReadFailed, QbxFault::ReadFailed);
    case Fetch::Short: return Refuse(ReaderBadFormat, QbxFault::TruncatedHeader);
    case Fetch::Ok: break;
    }
    if (!SameId(fileHeader_ + kMagicOffset, kMagic))
        return Refuse(ReaderBadFormat, QbxFault::BadMagic);
    uint64_t size = 0;
    if (!source_->GetSize(size))
        return Refuse(ReaderReadFailed, QbxFault::ReadFailed);
    // Sizes and offsets of the format are 32-bit: a larger file cannot be
    // read as one, and its low 32 bits would describe another file.
    if (size > UINT32_MAX)
        return Refuse(ReaderBadFormat, QbxFault::TooLarge);
    // A chunk area that reaches past the end of the file is refused: it would
    // leave a wrapped-around size of the voice data.
    const uint32_t fileSize = static_cast<uint32_t>(size);
    const uint32_t chunkAreaSize = ChunkAreaSize();
    if (uint64_t {kFileHeaderSize} + chunkAreaSize > fileSize)
        return Refuse(ReaderBadFormat, QbxFault::TruncatedChunkArea);
    const QbxReaderResult result = FindFormatChunk(chunkAreaSize);
    if (result != ReaderOk)
        return result;
    dataSize_ = fileSize - kFileHeaderSize - chunkAreaSize;
    return ReaderOk;
}

QbxReaderResult CQbxFileReader::FindFormatChunk(uint32_t chunkAreaSize)
{
    if (state_ != State::Open)
        return ReaderNoFile;
    // Every step moves forward by at least one chunk header, in 64 bits so
    // that no body size wraps the sum, and the search ends once it leaves the
    // chunk area, which lies within the file. The first chunk is examined even
    // when the chunk area is smaller than its header.
    uint64_t chunkStart = kFileHeaderSize;
    for (;;) {
        uint8_t header[kChunkHeaderSize];
        SetPosition(chunkStart);
        switch (ReadExact(header, kChunkHeaderSize)) {
        case Fetch::Failed: return Refuse(ReaderReadFailed, QbxFault::ReadFailed);
        case Fetch::Short: return Refuse(ReaderBadFormat, QbxFault::NoFormatChunk);
        case Fetch::Ok: break;
        }
        if (SameId(header + kChunkIdOffset, kFormatChunkId)) {
            // The format record is the first 32 bytes of the chunk, whatever its
            // body size says.
            SetPosition(chunkStart);
            switch (ReadExact(formatRecord_, kFormatRecordSize)) {
            case Fetch::Failed: return Refuse(ReaderReadFailed, QbxFault::ReadFailed);
            case Fetch::Short: return Refuse(ReaderBadFormat, QbxFault::TruncatedFormatChunk);
            case Fetch::Ok: return ReaderOk;
            }
        }
        chunkStart += uint64_t {kChunkHeaderSize} + LoadLe32(header + kChunkBodySizeOffset);
        if (chunkStart - kFileHeaderSize >= chunkAreaSize)
            return Refuse(ReaderBadFormat, QbxFault::NoFormatChunk);
    }
}

void CQbxFileReader::Close()
{
    source_.reset();
    state_ = State::Closed;
    bufferStart_ = 0;
    bufferLength_ = 0;
    bufferCursor_ = 0;
    sourcePosition_ = 0;
}

QbxReaderResult CQbxFileReader::GetAudioFormat(uint32_t& channels, uint32_t& sampleRate, uint32_t& bitsPerSample) const
{
    if (state_ != State::Open)
        return ReaderNoFile;
    const FormatFields f = Format();
    channels = f.channels;
    sampleRate = f.sampleRate;
    bitsPerSample = f.bitsPerSample;
    return ReaderOk;
}

QbxReaderResult CQbxFileReader::GetDurationSeconds(double& seconds) const
{
    seconds = 0.0;
    if (state_ != State::Open)
        return ReaderNoFile;
    const FormatFields f = Format();
    const int bits = CodeWordBits(f.coding);
    if (bits == 0 || f.sampleRate == 0)
        return ReaderOk;
    // The code words are not split by channel: each sample frame takes one
    // code word per channel.
    const uint64_t samples = uint64_t {8} * dataSize_ / static_cast<uint64_t>(bits);
    const double frameRate = static_cast<double>(f.sampleRate) * (f.channels != 0 ? f.channels : 1);
    seconds = static_cast<double>(samples) / frameRate;
    return ReaderOk;
}

QbxReaderResult CQbxFileReader::SeekPercent(int32_t percent)
{
    if (percent < 0 || percent > 100)
        return ReaderBadPercent;
    if (state_ != State::Open)
        return ReaderOk;
    // The nearest byte, at most dataSize_, so it fits 32 bits.
    uint32_t offset = static_cast<uint32_t>(std::llround(static_cast<double>(dataSize_) * 0.01 * percent));
    // Start on a whole code-word group and from a clean decoder, so that a
    // position always yields the same samples.
    offset -= offset % CodeWordGroupBytes(CodeWordBits(Format().coding));
    SetPosition(uint64_t {DataOffset()} + offset);
    bitBuffer_ = 0;
    bitCount_ = 0;
    AdpcmCoder::ResetState(coderState_);
    return ReaderOk;
}

QbxReaderResult CQbxFileReader::DecodeBlock(uint8_t* destination, uint32_t capacity, uint32_t& produced)
{
    produced = 0;
    if (state_ != State::Open)
        return ReaderEndOfData;
    const FormatFields f = Format();
    if (f.blockAlignment == 0)
        return ReaderEndOfData;
    const int bits = CodeWordBits(f.coding);
    if (bits != 0) {
        // Whole blocks only, and never a byte past the capacity: an odd target
        // length leaves its last byte unused.
        const uint32_t target = capacity - capacity % f.blockAlignment;
        size_t samplesLeft = target / 2;
        uint8_t codes[kDecodeRound];
        int16_t pcm[kDecodeRound];
        while (samplesLeft > 0) {
            const size_t wanted = std::min(samplesLeft, kDecodeRound);
            const size_t got = TakeCodeWords(bits, codes, wanted);
            AdpcmCoder::DecodeToLinear(bits, codes, got, pcm, coderState_);
            // Little-endian samples: as they are on little-endian hosts.
            uint8_t* out = destination + produced;
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(out, pcm, 2 * got);
            } else {
                for (size_t i = 0; i < got; ++i)
                    StoreLe16(out + 2 * i, static_cast<uint16_t>(pcm[i]));
            }
            produced += static_cast<uint32_t>(2 * got);
            samplesLeft -= got;
            if (got < wanted) {
                endOfData_ = true;
                break;
            }
        }
    }
    return endOfData_ ? ReaderEndOfData : ReaderOk;
}

size_t CQbxFileReader::TakeCodeWords(int codeBits, uint8_t* codes, size_t count)
{
    size_t taken = 0;
    adpcm::WithCodeBits(codeBits, [&]<int Bits>() { taken = TakeCodeWordsOf<Bits>(codes, count); });
    return taken;
}

template <int Bits>
size_t CQbxFileReader::TakeCodeWordsOf(uint8_t* codes, size_t count)
{
    constexpr uint32_t kMask = (1u << Bits) - 1;
    size_t taken = 0;
    while (taken < count) {
        // Eight code words fill exactly Bits bytes. With no bits left over they
        // start at a byte, so whole runs of eight come straight from the buffer.
        if (bitCount_ == 0) {
            const size_t runs = std::min((count - taken) / 8, size_t {bufferLength_ - bufferCursor_} / Bits);
            adpcm::UnpackRuns<Bits>(buffer_ + bufferCursor_, runs, codes + taken);
            taken += 8 * runs;
            bufferCursor_ += static_cast<uint32_t>(runs * Bits);
            if (taken == count)
                break;
        }
        // One code word at a time at the ends of the buffer and of the request.
        if (bitCount_ < Bits) {
            if (bufferCursor_ == bufferLength_ && Refill() != Fetch::Ok)
                break;
            bitBuffer_ |= static_cast<uint32_t>(buffer_[bufferCursor_++]) << bitCount_;
            bitCount_ += 8;
        }
        codes[taken++] = static_cast<uint8_t>(bitBuffer_ & kMask);
        bitBuffer_ >>= Bits;
        bitCount_ -= Bits;
    }
    return taken;
}

void CQbxFileReader::SetPosition(uint64_t offset)
{
    if (offset >= bufferStart_ && offset <= bufferStart_ + bufferLength_) {
        bufferCursor_ = static_cast<uint32_t>(offset - bufferStart_);
    } else {
        bufferStart_ = offset;
        bufferLength_ = 0;
        bufferCursor_ = 0;
    }
}

CQbxFileReader::Fetch CQbxFileReader::Refill()
{
    if (!source_)
        return Fetch::Failed;
    bufferStart_ += bufferCursor_;
    bufferLength_ = 0;
    bufferCursor_ = 0;
    if (sourcePosition_ != bufferStart_) {
        // Positions never pass the end of a file whose size fits 32 bits.
        if (bufferStart_ > UINT32_MAX || !source_->SeekTo(static_cast<uint32_t>(bufferStart_))) {
            return Fetch::Failed;
        }
        sourcePosition_ = bufferStart_;
    }
    uint32_t got = 0;
    if (!source_->Read(buffer_, kBufferSize, got) || got > kBufferSize)
        return Fetch::Failed;
    sourcePosition_ += got;
    bufferLength_ = got;
    return got > 0 ? Fetch::Ok : Fetch::Short;
}

CQbxFileReader::Fetch CQbxFileReader::ReadExact(uint8_t* destination, uint32_t count)
{
    uint32_t done = 0;
    while (done < count) {
        if (bufferCursor_ == bufferLength_) {
            const Fetch fetched = Refill();
            if (fetched != Fetch::Ok)
                return fetched;
        }
        const uint32_t n = std::min(count - done, bufferLength_ - bufferCursor_);
        std::memcpy(destination + done, buffer_ + bufferCursor_, n);
        bufferCursor_ += n;
        done += n;
    }
    return Fetch::Ok;
}
