#include "filter/audio_format.h"

#include <uuids.h>

#include "framework/media_type.h"
#include "reader/qbx_fault.h"

namespace {

constexpr WORD kDecodedBits = 16;  // the decoders' linear output
constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;

}  // namespace

AudioFormat::AudioFormat() : AudioFormat(1, 8000) {}

AudioFormat AudioFormat::DecodedFrom(const qbxformat::FormatFields& record)
{
    return AudioFormat(record.channels, record.sampleRate);
}

AudioFormat::AudioFormat(WORD channels, DWORD sampleRate)
    : channels_(channels), sampleRate_(sampleRate), bitsPerSample_(kDecodedBits),
      blockAlign_(static_cast<WORD>(channels * kDecodedBits / 8)), byteRate_(blockAlign_ * sampleRate)
{
}

WAVEFORMATEX AudioFormat::WaveFormat() const
{
    WAVEFORMATEX wfx = {};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = channels_;
    wfx.nSamplesPerSec = sampleRate_;
    wfx.nAvgBytesPerSec = byteRate_;
    wfx.nBlockAlign = blockAlign_;
    wfx.wBitsPerSample = bitsPerSample_;
    wfx.cbSize = 0;
    return wfx;
}

bool AudioFormat::Matches(const WAVEFORMATEX& wfx) const
{
    return wfx.wFormatTag == WAVE_FORMAT_PCM && wfx.nChannels == channels_ && wfx.nSamplesPerSec == sampleRate_ &&
           wfx.wBitsPerSample == bitsPerSample_;
}

uint64_t AudioFormat::HalfSecondBytes() const { return uint64_t {sampleRate_ / 2} * (bitsPerSample_ / 8u) * channels_; }

HRESULT AudioFormat::ToMediaType(CMediaTypeRec* mt) const
{
    BYTE* block = mt->ReserveFormat(sizeof(WAVEFORMATEX));
    if (!block)
        return E_OUTOFMEMORY;
    auto* wfx = reinterpret_cast<WAVEFORMATEX*>(block);
    *wfx = WaveFormat();
    return BuildAudioMediaType(wfx, mt, FALSE);
}

HRESULT AudioFormat::TestMediaType(const AM_MEDIA_TYPE& mt) const
{
    if (!IsEqualGUID(mt.majortype, MEDIATYPE_Audio) || !IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx))
        return E_INVALIDARG;
    // The compared fields end at wBitsPerSample: a plain 16-byte PCM block
    // without cbSize is enough, anything shorter is refused unread.
    if (!mt.pbFormat || mt.cbFormat < sizeof(PCMWAVEFORMAT))
        return E_INVALIDARG;
    return Matches(*reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat)) ? S_OK : E_INVALIDARG;
}

HRESULT AudioFormat::RequestBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* requirements) const
{
    // Load refuses every format whose half second is not at least one sample
    // and at most kMaxHalfSecondBytes; should one still get here, no
    // connection is made with buffers of 0 bytes or of a size no allocator
    // should be asked for.
    const uint64_t halfSecond = HalfSecondBytes();
    if (halfSecond == 0 || halfSecond > qbxformat::kMaxHalfSecondBytes)
        return E_FAIL;
    requirements->cBuffers = 16;
    requirements->cbBuffer = static_cast<long>(halfSecond);
    requirements->cbAlign = 1;
    requirements->cbPrefix = 0;

    ALLOCATOR_PROPERTIES actual = {};
    const HRESULT hr = allocator->SetProperties(requirements, &actual);
    if (FAILED(hr))
        return hr;
    return actual.cbBuffer < requirements->cbBuffer ? E_FAIL : S_OK;
}

REFERENCE_TIME AudioFormat::DurationOf(uint32_t bytes) const
{
    return static_cast<REFERENCE_TIME>(bytes) * kUnitsPerSecond / byteRate_;
}
