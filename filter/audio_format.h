// The PCM the filter's output pin offers and delivers. One value, made once
// for each loaded file, from which the media type, the type test, the buffer
// size and the time stamps all read.
#pragma once

#include <windows.h>
#include <mmreg.h>
#include <strmif.h>

#include <cstdint>

#include "reader/qbx_format.h"

class CMediaTypeRec;

class AudioFormat {
public:
    // Before any file is loaded: mono 16-bit PCM at 8000 samples/s.
    AudioFormat();
    // What the voice data of a playable format record (one that
    // CheckPlayableFormat accepts) decodes to: 16-bit PCM with the record's
    // channels and rate.
    static AudioFormat DecodedFrom(const qbxformat::FormatFields& record);

    WORD Channels() const { return channels_; }
    DWORD SampleRate() const { return sampleRate_; }
    WORD BitsPerSample() const { return bitsPerSample_; }
    // Bytes of one sample of every channel, and bytes per second.
    WORD BlockAlign() const { return blockAlign_; }
    DWORD ByteRate() const { return byteRate_; }

    // The format block of the pin's media type: PCM without extra bytes.
    WAVEFORMATEX WaveFormat() const;
    // Makes mt the pin's media type: audio, PCM, this WaveFormat.
    HRESULT ToMediaType(CMediaTypeRec* mt) const;
    // S_OK when mt is audio with a WAVEFORMATEX block (of at least the
    // 16 bytes Matches reads) that Matches, else E_INVALIDARG.
    HRESULT TestMediaType(const AM_MEDIA_TYPE& mt) const;
    // True when wfx describes these samples: the same format tag, channels,
    // rate and sample width (its block alignment, byte rate and extra bytes
    // are not examined).
    bool Matches(const WAVEFORMATEX& wfx) const;
    // Bytes in half a second, each quotient truncated: (rate / 2) x
    // (bits / 8) x channels. The size of every buffer the pin asks for.
    uint64_t HalfSecondBytes() const;
    // Asks allocator for the pin's buffers: 16 of HalfSecondBytes, byte
    // aligned, no prefix. E_FAIL when half a second is no sample or more
    // than kMaxHalfSecondBytes, or when the allocator grants less than asked;
    // requirements holds the request.
    HRESULT RequestBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* requirements) const;
    // How long bytes of this PCM play, in 100-nanosecond units, truncated.
    REFERENCE_TIME DurationOf(uint32_t bytes) const;

private:
    AudioFormat(WORD channels, DWORD sampleRate);

    WORD channels_;
    DWORD sampleRate_;
    WORD bitsPerSample_;
    WORD blockAlign_;
    DWORD byteRate_;
};
