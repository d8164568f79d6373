#include "mediafoundation/qbx_recording.h"

#include <mferror.h>

#include <utility>

#include "reader/qbx_fault.h"

namespace qbxmf {

namespace {

    constexpr uint64_t kUnitsPerSecond = 10000000;

}  // namespace

QbxReaderResult CStreamReader::OpenFrom(std::unique_ptr<FileSource> source)
{
    lastError_ = S_OK;
    given_ = std::move(source);
    const QbxReaderResult result = Open("");
    given_.reset();
    return result;
}

std::unique_ptr<FileSource> CStreamReader::OpenSource(const char*) { return std::move(given_); }

HRESULT RefusalResult(QbxFault fault, HRESULT platformError)
{
    switch (fault) {
    case QbxFault::None: return S_OK;
    case QbxFault::CannotOpen:
    case QbxFault::PathTooLong:
    case QbxFault::ReadFailed: return FAILED(platformError) ? platformError : E_FAIL;
    case QbxFault::TruncatedHeader:
    case QbxFault::BadMagic:
    case QbxFault::TooLarge:
    case QbxFault::TruncatedChunkArea:
    case QbxFault::NoFormatChunk:
    case QbxFault::TruncatedFormatChunk: return MF_E_INVALID_FILE_FORMAT;
    case QbxFault::UnsupportedCoding:
    case QbxFault::NoChannels:
    case QbxFault::NoSampleRate:
    case QbxFault::UnsupportedBitsPerSample:
    case QbxFault::BadBlockAlignment:
    case QbxFault::UnplayableRate: return MF_E_INVALID_FORMAT;
    }
    return E_FAIL;
}

HRESULT OpenRecording(CStreamReader& reader, std::unique_ptr<FileSource> source, RecordingFacts& facts)
{
    if (reader.OpenFrom(std::move(source)) != ReaderOk)
        return RefusalResult(reader.Fault(), reader.LastError());
    const qbxformat::FormatFields f = reader.Format();
    const QbxFault fault = CheckPlayableFormat(f);
    if (fault != QbxFault::None) {
        reader.Close();
        return RefusalResult(fault, S_OK);
    }
    const int bits = qbxformat::CodeWordBits(f.coding);
    facts.coding = f.coding;
    facts.channels = f.channels;
    facts.sampleRate = f.sampleRate;
    facts.blockAlignment = f.blockAlignment;
    facts.codeWords = uint64_t {8} * reader.DataSize() / static_cast<uint64_t>(bits);
    facts.frames = facts.codeWords / f.channels;
    facts.duration = FrameTime(facts.frames, f.sampleRate);
    facts.bitrate = static_cast<uint32_t>(uint64_t {f.sampleRate} * f.channels * static_cast<uint64_t>(bits));
    return S_OK;
}

uint64_t FrameTime(uint64_t frame, uint32_t sampleRate)
{
    // Frames stay below 2^35 (4 GiB of 3-bit code words), so the product
    // fits 64 bits.
    return (frame * kUnitsPerSecond + sampleRate - 1) / sampleRate;
}

uint64_t FrameAt(uint64_t time, uint32_t sampleRate)
{
    // time x rate / 10^7, rounded down, in two parts that cannot overflow.
    // With frame times rounded up, FrameAt(FrameTime(f)) is f.
    return time / kUnitsPerSecond * sampleRate + time % kUnitsPerSecond * sampleRate / kUnitsPerSecond;
}

uint64_t PercentCodeWord(uint32_t dataSize, int codeBits, int percent)
{
    // The reader's own positioning, evaluated the same way: the nearest byte
    // to the percent, rounded down to a whole group of code words.
    uint32_t offset = static_cast<uint32_t>(static_cast<double>(dataSize) * 0.01 * percent + 0.5);
    offset -= offset % qbxformat::CodeWordGroupBytes(codeBits);
    return uint64_t {offset} * 8 / static_cast<uint64_t>(codeBits);
}

}  // namespace qbxmf
