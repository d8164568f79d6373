/*
 * Reads a recording that is still being written and finds a known piece of PCM in it. SoundCapture
 * counts in 16-bit samples from the start of the file: a test takes Mark before it plays, gets the
 * samples after it from Since and hands them to FindHeard with the expected piece, which
 * ReadWavSamples can load from a WAV file. Open must have succeeded first; without a file Mark is
 * 0 and Since is empty.
 */
#include "filter/tests/sound_capture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qbxtest {

bool SoundCapture::Open(std::string* error)
{
    const char* unixPath = std::getenv("QBX_SOUND_CAPTURE");
    if (!unixPath || !*unixPath) {
        *error = "QBX_SOUND_CAPTURE names no recording of the sound device (scripts/run-tests.sh starts one)";
        return false;
    }
    // A Unix path is reached through the drive that maps the root.
    const std::string path = std::string("Z:") + unixPath;
    // The recorder keeps the file open for writing, so the open fails unless writing is shared.
    file_ = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) {
        *error = "cannot open the recording of the sound device, " + path;
        return false;
    }
    // The recording runs: it grows while nothing plays.
    const uint64_t before = Mark();
    // At 8000 samples a second, 200 ms should add about 1600 samples. A recorder that has ended
    // leaves a file that opens but stays the same size, and is told apart here.
    Sleep(200);
    if (Mark() <= before) {
        *error = "the recording of the sound device does not grow: " + path;
        return false;
    }
    return true;
}

SoundCapture::~SoundCapture()
{
    if (file_ != INVALID_HANDLE_VALUE)
        CloseHandle(file_);
}

uint64_t SoundCapture::Mark() const
{
    LARGE_INTEGER size = {};
    if (file_ == INVALID_HANDLE_VALUE || !GetFileSizeEx(file_, &size))
        return 0;
    // A sample of which only the first byte has been written is not counted: 16001 bytes are 8000
    // samples.
    return static_cast<uint64_t>(size.QuadPart) / 2;
}

std::vector<int16_t> SoundCapture::Since(uint64_t mark) const
{
    // The end is taken once, so samples that arrive during the read are left for a later call. A
    // mark at or past the end gives an empty result.
    const uint64_t end = Mark();
    std::vector<int16_t> samples;
    if (end <= mark)
        return samples;
    samples.resize(static_cast<size_t>(end - mark));
    LARGE_INTEGER offset;
    offset.QuadPart = static_cast<LONGLONG>(mark * 2);
    DWORD read = 0;
    if (!SetFilePointerEx(file_, offset, nullptr, FILE_BEGIN) ||
        !ReadFile(file_, samples.data(), static_cast<DWORD>(samples.size() * 2), &read, nullptr))
        read = 0;
    // A short read keeps the whole samples that came, and a failed one leaves none.
    samples.resize(read / 2);
    return samples;
}

Heard FindHeard(const std::vector<int16_t>& recorded, const std::vector<int16_t>& expected, size_t from)
{
    Heard heard;
    const auto sound = std::find_if(expected.begin(), expected.end(), [](int16_t v) { return v != 0; });
    // A piece of nothing but silence would match any pause, so it is never found.
    if (sound == expected.end())
        return heard;
    const size_t lead = static_cast<size_t>(sound - expected.begin());
    const size_t keyLength = std::min<size_t>(64, expected.size() - lead);
    if (from + lead >= recorded.size())
        return heard;
    // The key is up to 64 samples from the first that is not zero, and it must occur unbroken.
    // Starting lead samples after from keeps the subtraction below from going before from: with
    // lead 2, a hit at 102 puts the piece at 100.
    const auto hit = std::search(recorded.begin() + from + lead, recorded.end(), sound, sound + keyLength);
    if (hit == recorded.end())
        return heard;
    heard.found = true;
    heard.at = static_cast<size_t>(hit - recorded.begin()) - lead;
    size_t k = heard.at;
    // A reference, so the count in the result is right wherever the loop ends.
    size_t& j = heard.matched;
    while (j < expected.size() && k < recorded.size()) {
        if (recorded[k] == expected[j]) {
            ++j;
            ++k;
            continue;
        }
        if (recorded[k] != 0)
            break;
        // Silence the piece does not have here: inserted, if the piece goes
        // on right after it.
        size_t silence = 0;
        while (k + silence < recorded.size() && recorded[k + silence] == 0)
            ++silence;
        // Up to 16 samples must agree after the gap before it counts as inserted. For expected 5 7
        // 9 and recorded 5 0 0 7 9, the gap of 2 is followed by 7 9, so inserted becomes 2 and
        // matching goes on at 7. If the recording ends before those samples, the match stops ahead
        // of the gap.
        const size_t check = std::min<size_t>(16, expected.size() - j);
        if (k + silence + check > recorded.size() ||
            !std::equal(expected.begin() + j, expected.begin() + j + check, recorded.begin() + k + silence))
            break;
        heard.inserted += silence;
        k += silence;
    }
    heard.end = k;
    return heard;
}

std::vector<int16_t> ReadWavSamples(const std::string& path)
{
    std::vector<int16_t> samples;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return samples;
    std::vector<uint8_t> bytes(GetFileSize(file, nullptr));
    DWORD read = 0;
    const bool ok = bytes.empty() || ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);
    if (!ok || read != bytes.size() || bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return samples;
    // The chunks after the form type, each with its size, padded to even.
    size_t at = 12;
    // Only chunks whose 8-byte header lies inside the file are looked at. A first chunk at 12 with
    // size 16 has its body at 20 and the next chunk at 36; a size of 5 would be stepped over as 6.
    while (at + 8 <= bytes.size()) {
        uint32_t size;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        const size_t body = at + 8;
        if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            // A data size larger than the file is cut to the bytes present. The format chunk is
            // not looked at, so the caller must know that the samples are 16-bit.
            const size_t end = std::min(bytes.size(), body + size);
            samples.resize((end - body) / 2);
            std::memcpy(samples.data(), bytes.data() + body, samples.size() * 2);
            return samples;
        }
        at = body + size + (size & 1);
    }
    return samples;
}

}  // namespace qbxtest
