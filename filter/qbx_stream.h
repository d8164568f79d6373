// The source filter's output stream "QBX Filter Stream": offers 16-bit PCM in
// the loaded file's format and pushes it, decoded half a second at a time,
// from its worker thread.
#pragma once

#include <objbase.h>
#include <strmif.h>

#include <cstdint>

#include "framework/push_stream.h"
#include "framework/sync.h"

class CQbxFileReader;
class CQbxSourceFilter;

class CQbxStream final : public CPushStreamCore {
public:
    // Adds itself to filter's streams and creates the reader; *hr receives
    // the outcome (E_OUTOFMEMORY when the reader cannot be allocated).
    CQbxStream(HRESULT* hr, CQbxSourceFilter* filter, LPCWSTR pinName);
    ~CQbxStream() override;

    // Pin side.
    HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** out) override;
    HRESULT IsTypeAcceptable(const AM_MEDIA_TYPE* mt) override;
    HRESULT AdoptMediaType(const AM_MEDIA_TYPE* mt) override;
    HRESULT ChooseBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* requirements) override;

    // Worker side.
    HRESULT PreferredMediaType(CMediaTypeRec* mt) override;
    HRESULT FillSample(IMediaSample* sample) override;
    HRESULT OnWorkerStart() override;
    HRESULT OnWorkerStop() override;
    HRESULT OnPlaybackStart() override;

    // The stream lock (StreamLock) guards the two positions, the empty-fill
    // mark and every use of the reader, besides what the framework keeps
    // under it.
    CQbxFileReader* Reader() const { return reader_; }

    // Under StreamLock.
    ReferenceTime SampleTime() const { return sampleTime_; }
    ReferenceTime MediaPosition() const { return mediaPosition_; }
    // Sets both positions and forgets an empty fill: the next fill starts a
    // fresh run of samples stamped from sampleTime.
    void ResetPositions(ReferenceTime sampleTime, ReferenceTime mediaPosition);
    void SetMediaPosition(ReferenceTime mediaPosition) { mediaPosition_ = mediaPosition; }

private:
    // The format the pin offers: the last loaded file's, or the defaults
    // (mono, 8000 samples/s, 16 bits) before any file. Under either lock.
    void CurrentFormat(uint32_t& channels, uint32_t& sampleRate, uint32_t& bitsPerSample) const;

    ReferenceTime sampleTime_ = 0;
    ReferenceTime mediaPosition_ = 0;
    // The last fill decoded nothing: the next one ends the stream.
    bool lastFillEmpty_ = false;
    CQbxFileReader* reader_ = nullptr;          // owned
    CQbxSourceFilter* sourceFilter_ = nullptr;  // no reference
};
