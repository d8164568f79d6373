/*
 * Judges whether a format record can be played and turns a fault into one line of text. The check
 * stops at the first rule broken, so a record with several flaws gets one fault. Neither function
 * keeps state, so the caller must pass the text function the same values that the fault was found
 * with.
 */
#include "reader/qbx_fault.h"

using namespace qbxformat;

QbxFault CheckPlayableFormat(const FormatFields& f)
{
    if (CodeWordBits(f.coding) == 0)
        return QbxFault::UnsupportedCoding;
    // Must come before the later checks: 0 channels with block alignment 0 could pass them all, as
    // 0 equals 2 * 0 and 0 bytes is not less than a block of 0.
    if (f.channels == 0)
        return QbxFault::NoChannels;
    if (f.sampleRate == 0)
        return QbxFault::NoSampleRate;
    if (f.bitsPerSample != 16)
        return QbxFault::UnsupportedBitsPerSample;
    if (f.blockAlignment != 2u * f.channels)
        return QbxFault::BadBlockAlignment;
    // The halved rate drops its remainder: a rate of 1 gives 0 bytes and is refused, while 8000 in
    // stereo gives 4000 * 2 * 2 = 16000.
    const uint64_t halfSecond = HalfSecondBytes(f);
    if (halfSecond < f.blockAlignment || halfSecond > kMaxHalfSecondBytes)
        return QbxFault::UnplayableRate;
    return QbxFault::None;
}

std::string DescribeFault(QbxFault fault, const FormatFields& f, uint32_t chunkAreaSize)
{
    const std::string unusable = "unusable format chunk: ";
    switch (fault) {
    case QbxFault::None: return "no fault";
    case QbxFault::CannotOpen: return "cannot open";
    case QbxFault::PathTooLong: return "cannot open: path too long";
    case QbxFault::ReadFailed: return "read failed";
    case QbxFault::TruncatedHeader: return "truncated header";
    case QbxFault::BadMagic: return "not a QBX file: bad magic";
    case QbxFault::TooLarge: return "too large: a QBX file must be smaller than 4 GiB";
    case QbxFault::TruncatedChunkArea:
        return "truncated chunk area: it claims " + std::to_string(chunkAreaSize) + " bytes";
    case QbxFault::NoFormatChunk: return "no format chunk";
    case QbxFault::TruncatedFormatChunk: return "truncated format chunk";
    case QbxFault::UnsupportedCoding: return "unsupported coding " + std::to_string(f.coding);
    case QbxFault::NoChannels: return unusable + "0 channels";
    case QbxFault::NoSampleRate: return unusable + "sample rate 0";
    case QbxFault::UnsupportedBitsPerSample:
        return unusable + std::to_string(f.bitsPerSample) + " bits per sample (the voice data decodes to 16)";
    case QbxFault::BadBlockAlignment:
        return unusable + "block alignment " + std::to_string(f.blockAlignment) + ", not " +
               std::to_string(2u * f.channels) + " (one 16-bit sample per channel)";
    case QbxFault::UnplayableRate:
        return unusable + "sample rate " + std::to_string(f.sampleRate) + " (half a second of PCM takes " +
               std::to_string(HalfSecondBytes(f)) + " bytes; a player needs 1 block to " +
               std::to_string(kMaxHalfSecondBytes) + ")";
    }
    // Reached just by a value outside the enumerators, since each case returns.
    return "unknown fault";
}
