// What reached the sound device while the tests ran. scripts/sound-session
// records the device from its start, 16-bit mono at 8000 samples a second
// with silence included, into the file that QBX_SOUND_CAPTURE names (run-
// tests.sh sets it), so the recording's offsets are its time. A test notes
// where the recording stands, plays, and finds what it played after that
// mark, bit for bit, in the samples that came since.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qbxtest {

constexpr uint32_t kCaptureRate = 8000;  // samples a second

class SoundCapture {
public:
    // Opens the recording; false with the reason when there is none.
    bool Open(std::string* error);
    ~SoundCapture();

    // Where the recording stands now, in samples since it began.
    uint64_t Mark() const;
    // The samples recorded from mark until now.
    std::vector<int16_t> Since(uint64_t mark) const;

private:
    HANDLE file_ = INVALID_HANDLE_VALUE;
};

// Where a piece of PCM was found in a recording. A device that is not fed
// in time (a loaded host) plays silence and then goes on with the next
// sample: such silence, inserted between two samples of the piece, is
// skipped and counted apart.
struct Heard {
    bool found = false;
    size_t at = 0;        // index in the recording of the piece's first sample
    size_t matched = 0;   // how many of its samples, from the first, came unchanged and in order
    size_t end = 0;       // index in the recording after the last of them
    size_t inserted = 0;  // samples of silence inserted between them
};

// Looks for expected in recorded at or after from: aligned on the first
// samples of expected that are not silence, then compared sample by sample
// from expected's own first sample on.
Heard FindHeard(const std::vector<int16_t>& recorded, const std::vector<int16_t>& expected, size_t from = 0);

// The samples of a 16-bit PCM WAV file (its data chunk), or empty.
std::vector<int16_t> ReadWavSamples(const std::string& path);

}  // namespace qbxtest
