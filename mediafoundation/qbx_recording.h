// A QBX recording read through a stream the platform hands over (a Media
// Foundation byte stream, a shell IStream) rather than by name, judged as
// every other player of the module judges it, and described in the units of
// the platform's interfaces.
#pragma once

#include <objbase.h>

#include <cstdint>
#include <memory>

#include "reader/file_source.h"
#include "reader/qbx_file_reader.h"

namespace qbxmf {

// A reader that reads the FileSource it is given. Sources made for it
// report the HRESULT of a failed platform call into LastError().
class CStreamReader final : public CQbxFileReader {
public:
    // Opens source as the file (the path stays empty). Results and faults as
    // CQbxFileReader::Open.
    QbxReaderResult OpenFrom(std::unique_ptr<FileSource> source);

    // The last failure of a platform read, seek or size query, or S_OK.
    HRESULT LastError() const { return lastError_; }
    HRESULT* ErrorSlot() { return &lastError_; }

protected:
    std::unique_ptr<FileSource> OpenSource(const char* path) override;

private:
    std::unique_ptr<FileSource> given_;
    HRESULT lastError_ = S_OK;
};

// What a playable recording holds, in the platform's units.
struct RecordingFacts {
    uint16_t coding = 0;
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t blockAlignment = 0;  // bytes of one PCM frame, one 16-bit sample per channel
    uint64_t codeWords = 0;       // one 16-bit sample each, all channels together
    uint64_t frames = 0;          // whole PCM frames: a last partial frame is not played
    uint64_t duration = 0;        // 100 ns units: the time of the frame after the last one
    uint32_t bitrate = 0;         // of the voice data, bits per second
};

// Opens source with reader and judges the recording: S_OK and facts, or
// the HRESULT that says why it is refused, with the reader closed (and the
// source released):
//   MF_E_INVALID_FILE_FORMAT  not a QBX file, or its header or chunks are broken (or 4 GiB or more);
//   MF_E_INVALID_FORMAT       its format chunk describes nothing the module delivers (CheckPlayableFormat);
//   the platform's error      a read, seek or size query of the stream failed.
// A recording without voice data is accepted, as the filter accepts it: it
// plays for no time.
HRESULT OpenRecording(CStreamReader& reader, std::unique_ptr<FileSource> source, RecordingFacts& facts);

// The HRESULT for why a file was refused (see OpenRecording); platformError
// stands for a failed read.
HRESULT RefusalResult(QbxFault fault, HRESULT platformError);

// Time of a PCM frame in 100 ns units: frame x 10^7 / rate, rounded up.
// Sample times and durations come from it, so that each sample ends exactly
// where the next one starts and nothing drifts.
uint64_t FrameTime(uint64_t frame, uint32_t sampleRate);
// The frame that is playing at time (100 ns units, >= 0): the one whose
// FrameTime is at or before it and whose successor's is after it.
uint64_t FrameAt(uint64_t time, uint32_t sampleRate);

// The code word at which the reader starts after SeekPercent(percent): the
// offset into the voice data it positions at, in whole code words.
uint64_t PercentCodeWord(uint32_t dataSize, int codeBits, int percent);

}  // namespace qbxmf
