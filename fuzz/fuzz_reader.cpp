// Feeds arbitrary bytes to the QBX reader as a file and drives every
// operation: open, format, duration, positioning and decoding to the end,
// then a reopen. Traps when the reader breaks one of its promises.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "reader/qbx_file_reader.h"
#include "reader/tests/memory_file_source.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Decodes until the end of data; returns the samples produced.
uint64_t DecodeToEnd(CQbxFileReader& reader, uint32_t capacity)
{
    std::vector<uint8_t> buffer(capacity + 1);
    uint64_t samples = 0;
    for (int round = 0; round < 100000; ++round) {
        buffer[capacity] = 0xA5;
        uint32_t produced = 0xFFFFFFFF;
        const QbxReaderResult r = reader.DecodeBlock(buffer.data(), capacity, produced);
        Check(r == ReaderOk || r == ReaderEndOfData);
        Check(produced <= capacity && produced % 2 == 0);
        Check(buffer[capacity] == 0xA5);
        const uint32_t alignment = reader.Format().blockAlignment;
        Check(produced == 0 || (alignment != 0 && produced <= capacity - capacity % alignment));
        samples += produced / 2;
        if (r == ReaderEndOfData || produced == 0)
            return samples;
    }
    Check(false);  // the data ran out long ago
    return samples;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemoryFileReader reader;
    reader.Add("input.qbx", std::vector<uint8_t>(data, data + size));

    const QbxReaderResult opened = reader.Open("input.qbx");
    Check(opened == ReaderOk || opened == ReaderReadFailed || opened == ReaderBadFormat);
    Check(reader.IsOpen() == (opened == ReaderOk));

    uint32_t channels = 0, rate = 0, bits = 0;
    Check(reader.GetAudioFormat(channels, rate, bits) == (reader.IsOpen() ? ReaderOk : ReaderNoFile));
    double seconds = -1;
    reader.GetDurationSeconds(seconds);
    Check(seconds >= 0.0);

    Check(reader.SeekPercent(0) == ReaderOk);
    const qbxformat::FormatFields f = reader.Format();
    const int codeBits = qbxformat::CodeWordBits(f.coding);
    // Capacity from the input, so odd sizes and alignments meet.
    const uint32_t capacity = 1 + (size > 0 ? data[size - 1] * 7u : 0u);
    const uint64_t samples = DecodeToEnd(reader, capacity);
    if (reader.IsOpen() && codeBits != 0 && f.blockAlignment != 0 && capacity - capacity % f.blockAlignment >= 2) {
        // From the start, every whole code word of the voice data is decoded.
        Check(samples == uint64_t {8} * reader.DataSize() / codeBits);
    }

    for (int32_t percent : {37, 100, 101, -1, 50}) {
        const QbxReaderResult r = reader.SeekPercent(percent);
        Check(r == ((percent < 0 || percent > 100) ? ReaderBadPercent : ReaderOk));
        DecodeToEnd(reader, 4098);
    }

    reader.Close();
    if (reader.Open() == ReaderOk) {
        reader.SeekPercent(size % 101);
        DecodeToEnd(reader, 3);
    }
    return 0;
}
