// Why a QBX file is refused: by the reader when it opens the file, or by
// every program that plays or converts it when its format cannot be played.
// The filter maps a fault to its HRESULT, the tools print its description,
// so that every path refuses the same files for the same reason.
#pragma once

#include <cstdint>
#include <string>

#include "reader/qbx_format.h"

enum class QbxFault : uint8_t {
    None = 0,
    // Open (the reader result in brackets).
    CannotOpen,            // the file cannot be opened (ReaderNoFile)
    PathTooLong,           // the path does not fit the reader (ReaderNoFile)
    ReadFailed,            // a read or the size query failed (ReaderReadFailed)
    TruncatedHeader,       // shorter than the file header (ReaderBadFormat, as all below)
    BadMagic,              // the file does not start with "QBX "
    TooLarge,              // 4 GiB or more: sizes and offsets are 32-bit
    TruncatedChunkArea,    // the chunk area reaches past the end of the file
    NoFormatChunk,         // no "VFMT" chunk within the chunk area
    TruncatedFormatChunk,  // the format record is cut short by the end of the file
    // The format record (CheckPlayableFormat).
    UnsupportedCoding,
    NoChannels,
    NoSampleRate,
    UnsupportedBitsPerSample,  // the voice data always decodes to 16-bit samples
    BadBlockAlignment,         // not one 16-bit sample per channel
    UnplayableRate,            // half a second of PCM is under one block or over kMaxHalfSecondBytes
};

namespace qbxformat {

// The most PCM a buffer of half a second may hold. Players keep 16 such
// buffers, so this bounds their memory at 64 MiB; real recordings need a few
// KiB (8000 samples/s mono: 8000 bytes).
inline constexpr uint32_t kMaxHalfSecondBytes = 4u << 20;

// Bytes of 16-bit PCM in half a second of the format, in 64 bits.
constexpr uint64_t HalfSecondBytes(const FormatFields& f) { return uint64_t {f.sampleRate / 2} * 2u * f.channels; }

}  // namespace qbxformat

// The fault that keeps a file of this format from being played or decoded,
// or QbxFault::None. The voice data decodes to one 16-bit sample per code
// word whatever the record says, so the record must say exactly that:
// a known coding, 1 or more channels, 16 bits per sample, a block of one
// sample per channel, and a rate whose half second of PCM fills at least one
// block and at most kMaxHalfSecondBytes.
QbxFault CheckPlayableFormat(const qbxformat::FormatFields& f);

// One line for people, such as "not a QBX file: bad magic" or "unusable
// format chunk: 0 channels". format supplies the values that format faults
// name, chunkAreaSize the claim of a truncated chunk area.
std::string DescribeFault(QbxFault fault, const qbxformat::FormatFields& format = {}, uint32_t chunkAreaSize = 0);
