// The reader's tables of what it refuses: broken files (with the failures
// their file interface is made to show), and format records that describe
// nothing a player can be given. Every path that opens QBX files (the
// reader, the filter, the Media Foundation source, the property handler)
// is tested against the same cases.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "reader/qbx_fault.h"
#include "reader/qbx_file_reader.h"
#include "testsupport/qbx_test_file.h"
#include "testsupport/test_signal.h"

namespace qbxtables {

using namespace qbxformat;
using namespace qbxtest;

// Builds two tables of test cases: whole files a reader must refuse, and format records judged for
// whether a player could use them. File cases start from bytes assembled by QbxBuilder, damaged in
// the bytes themselves, in the declared sizes, or in how the file interface behaves. Cases are
// filled by position, so a row that sets a late field must also spell out the defaults before it.
// Both tables are built afresh on each call and share no state.
struct RefusedCase {
    const char* what;
    std::vector<uint8_t> bytes;
    // The coarse outcome; cases with the same value here are told apart by fault.
    QbxReaderResult expected;
    QbxFault fault;
    // First offset at which reads fail; the default lies beyond what a file can reach, so reads
    // work.
    uint64_t failReadsFrom = UINT64_MAX;
    bool failSize = false;
    // Size the file interface claims in place of the real one, so a huge file needs no huge
    // buffer.
    std::optional<uint64_t> reportedSize = std::nullopt;
};

// Where a case sets ChunkAreaSize, it replaces the length QbxBuilder would have computed, which is
// how header and contents are made to disagree. The noise after the chunks often serves to keep
// the declared area inside the file, so that the intended fault is the one met.
inline std::vector<RefusedCase> RefusedCases()
{
    const std::vector<uint8_t> good = QbxBuilder().Format(MonoFormat(kCodingAdpcm32)).Data(NoiseBytes(100, 1)).Bytes();
    std::vector<RefusedCase> cases;
    auto badMagic = good;
    badMagic[3] = '_';
    cases.push_back({"fourth magic byte not a blank", badMagic, ReaderBadFormat, QbxFault::BadMagic});
    cases.push_back({"empty file", {}, ReaderBadFormat, QbxFault::TruncatedHeader});
    // The magic is intact in these 11 bytes, so only the length can be at fault.
    cases.push_back({"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 11), ReaderBadFormat,
                     QbxFault::TruncatedHeader});
    // With no chunk added, the eight noise bytes directly follow the file header and fill the
    // declared area exactly. The area is complete, yet holds no usable chunk.
    cases.push_back({"first chunk header cut short", QbxBuilder().ChunkAreaSize(8).Data(NoiseBytes(8, 2)).Bytes(),
                     ReaderBadFormat, QbxFault::NoFormatChunk});
    // The area of 30 bytes runs on past the JUNK chunk into the noise, too few bytes of which
    // belong to it for another chunk header.
    cases.push_back({"next chunk header cut short",
                     QbxBuilder().Chunk("JUNK", {1, 2, 3, 4}).ChunkAreaSize(30).Data(NoiseBytes(14, 2)).Bytes(),
                     ReaderBadFormat, QbxFault::NoFormatChunk});
    {
        // The declared 12 bytes fit in the 20 that remain after the file header, so the fault is
        // the record's and not the area's.
        auto cut = QbxBuilder().Format(MonoFormat(kCodingAdpcm32)).ChunkAreaSize(12).Bytes();
        cut.resize(kFileHeaderSize + 20);
        cases.push_back({"format record cut short", cut, ReaderBadFormat, QbxFault::TruncatedFormatChunk});
    }
    // The format chunk is complete here, but the file is still refused because its declared area
    // is not all present.
    cases.push_back(
        {"chunk area reaches past the end",
         QbxBuilder().Format(MonoFormat(kCodingAdpcm32)).ChunkAreaSize(1000).Data(NoiseBytes(10, 2)).Bytes(),
         ReaderBadFormat, QbxFault::TruncatedChunkArea});
    // 0xFFFFFFF8 is 2^32 - 8, so adding the file header's size in 32 bits would wrap to a tiny
    // offset that seems to lie within the file.
    cases.push_back({"chunk area size near 2^32",
                     QbxBuilder().Format(MonoFormat(kCodingAdpcm32)).ChunkAreaSize(0xFFFFFFF8u).Bytes(),
                     ReaderBadFormat, QbxFault::TruncatedChunkArea});
    // A complete format chunk is in the file, but the declared 20 bytes do not take it in. The
    // search must stop at the area's end, not the file's.
    cases.push_back({"no format chunk within the chunk area",
                     QbxBuilder()
                         .Chunk("LIST", std::vector<uint8_t>(8))
                         .Format(MonoFormat(kCodingAdpcm32))
                         .ChunkAreaSize(20)
                         .Data(NoiseBytes(10, 3))
                         .Bytes(),
                     ReaderBadFormat, QbxFault::NoFormatChunk});
    // In 32-bit arithmetic 0xFFFFFFF4 acts as -12, so skipping this body would step back 12 bytes
    // and could visit the same bytes again. The valid format chunk right behind it must not be
    // found either.
    cases.push_back({"body size that would move backwards",
                     QbxBuilder()
                         .ChunkWithSize("JUNK", 0xFFFFFFF4u, {})
                         .Format(MonoFormat(kCodingAdpcm32))
                         .ChunkAreaSize(0x100)
                         .Data(NoiseBytes(0x100, 4))
                         .Bytes(),
                     ReaderBadFormat, QbxFault::NoFormatChunk});
    // This size stays positive even as a signed 32-bit number, so it tests a plain jump far past
    // the end rather than a backward one.
    cases.push_back({"body size past the end of the file",
                     QbxBuilder()
                         .ChunkWithSize("JUNK", 0x7FFFFFF0u, {})
                         .Format(MonoFormat(kCodingAdpcm32))
                         .ChunkAreaSize(0x100)
                         .Data(NoiseBytes(0x100, 5))
                         .Bytes(),
                     ReaderBadFormat, QbxFault::NoFormatChunk});
    // The bytes are valid, so a failing read must be reported as ReaderReadFailed and not blamed
    // on the format.
    cases.push_back({"header read fails", good, ReaderReadFailed, QbxFault::ReadFailed, 0});
    // UINT64_MAX keeps reads working, leaving the size query as the sole failure.
    cases.push_back({"size query fails", good, ReaderReadFailed, QbxFault::ReadFailed, UINT64_MAX, true});
    cases.push_back({"4 GiB", good, ReaderBadFormat, QbxFault::TooLarge, UINT64_MAX, false, uint64_t {1} << 32});
    // Its low 32 bits alone would describe a small, valid file.
    cases.push_back({"4 GiB and the bytes of a valid file", good, ReaderBadFormat, QbxFault::TooLarge, UINT64_MAX,
                     false, (uint64_t {1} << 32) + good.size()});
    {
        // The buffer holds the first bytes; a failure beyond them hits the
        // chunk search once it must read further.
        auto distant = QbxBuilder()
                           .Chunk("JUNK", std::vector<uint8_t>(20000))
                           .Format(MonoFormat(kCodingAdpcm32))
                           .Data(NoiseBytes(10, 6))
                           .Bytes();
        // Offset 20000 falls inside the JUNK body, since headers precede its 20000 bytes. The
        // format chunk's header therefore lies wholly in the failing range.
        cases.push_back({"chunk header read fails", distant, ReaderReadFailed, QbxFault::ReadFailed, 20000});
    }
    return cases;
}

// A format record and what CheckPlayableFormat finds wrong with it (None for
// a playable one), with its description where the case pins it.
struct PlayableCase {
    const char* what;
    FormatFields format;
    QbxFault fault;
    // Null where the wording is not pinned, as in the last row, so test it before comparing
    // strings.
    const char* text;
};

inline std::vector<PlayableCase> PlayableFormatCases()
{
    // Applies one edit to a fresh valid mono record. An edit to channels must also set
    // blockAlignment to two bytes per channel, as stereo does with 4, or the alignment becomes a
    // fault of its own.
    auto with = [](auto change) {
        FormatFields f = MonoFormat(kCodingAdpcm32);
        change(f);
        return f;
    };
    // The rate limits count whole samples in half a second, times the block size. Rate 4194305
    // gives 2097152 samples of 2 bytes, exactly 4194304; one more hertz gives 4194306 and is
    // refused. Rate 1 rounds down to 0 samples, while rate 2 gives one.
    return {
        {"8000 Hz mono", MonoFormat(kCodingAdpcm32), QbxFault::None, "no fault"},
        {"24 kbit/s, 11025 Hz", MonoFormat(kCodingAdpcm24, 11025), QbxFault::None, "no fault"},
        {"40 kbit/s stereo",
         with([](FormatFields& f) { f.coding = kCodingAdpcm40, f.channels = 2, f.blockAlignment = 4; }), QbxFault::None,
         "no fault"},
        {"rate 2, the least with a whole sample in half a second", MonoFormat(kCodingAdpcm32, 2), QbxFault::None,
         "no fault"},
        {"coding 3", MonoFormat(3), QbxFault::UnsupportedCoding, "unsupported coding 3"},
        {"no channels", with([](FormatFields& f) { f.channels = 0, f.blockAlignment = 0; }), QbxFault::NoChannels,
         "unusable format chunk: 0 channels"},
        {"rate 0", MonoFormat(kCodingAdpcm32, 0), QbxFault::NoSampleRate, "unusable format chunk: sample rate 0"},
        {"8 bits per sample", with([](FormatFields& f) { f.bitsPerSample = 8, f.blockAlignment = 1; }),
         QbxFault::UnsupportedBitsPerSample, "unusable format chunk: 8 bits per sample (the voice data decodes to 16)"},
        {"65535 bits per sample", with([](FormatFields& f) { f.bitsPerSample = 65535; }),
         QbxFault::UnsupportedBitsPerSample,
         "unusable format chunk: 65535 bits per sample (the voice data decodes to 16)"},
        {"block alignment 0", MonoFormat(kCodingAdpcm32, 8000, 0), QbxFault::BadBlockAlignment,
         "unusable format chunk: block alignment 0, not 2 (one 16-bit sample per channel)"},
        {"block alignment 65535", MonoFormat(kCodingAdpcm32, 8000, 65535), QbxFault::BadBlockAlignment,
         "unusable format chunk: block alignment 65535, not 2 (one 16-bit sample per channel)"},
        // 65535 channels would need a block of 131070 bytes, more than the
        // record's 16 bits hold.
        {"65535 channels", with([](FormatFields& f) { f.channels = 65535, f.blockAlignment = 65534; }),
         QbxFault::BadBlockAlignment,
         "unusable format chunk: block alignment 65534, not 131070 (one 16-bit sample per channel)"},
        {"rate 1: half a second holds no sample", MonoFormat(kCodingAdpcm32, 1), QbxFault::UnplayableRate,
         "unusable format chunk: sample rate 1 (half a second of PCM takes 0 bytes; a player needs 1 block to "
         "4194304)"},
        {"32767 channels at 8000 Hz: 262 MB a half second",
         with([](FormatFields& f) { f.channels = 32767, f.blockAlignment = 65534; }), QbxFault::UnplayableRate,
         "unusable format chunk: sample rate 8000 (half a second of PCM takes 262136000 bytes; a player needs 1 "
         "block to 4194304)"},
        {"the largest rate that fits", MonoFormat(kCodingAdpcm32, 4194305), QbxFault::None, "no fault"},
        {"one more sample a half second", MonoFormat(kCodingAdpcm32, 4194306), QbxFault::UnplayableRate, nullptr},
    };
}

}  // namespace qbxtables
