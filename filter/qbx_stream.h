// The source filter's output stream "QBX Filter Stream": offers 16-bit PCM in
// the loaded file's format and pushes it, decoded half a second at a time,
// from its worker thread.
#pragma once

#include <objbase.h>
#include <strmif.h>

#include "framework/push_stream.h"
#include "framework/sync.h"

class CQbxSourceFilter;

// The stream borrows what it plays from its filter, which owns it: the
// reader, the output format, the duration, the stop position and the marks
// of a refused load and of the end of the data.
class CQbxStream final : public CPushStreamCore {
public:
    // Adds itself to filter's streams; *hr receives the outcome.
    CQbxStream(HRESULT* hr, CQbxSourceFilter* filter, LPCWSTR pinName);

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
    // mark and every use of the filter's reader, besides what the framework
    // keeps under it.
    ReferenceTime SampleTime() const { return sampleTime_; }
    ReferenceTime MediaPosition() const { return mediaPosition_; }
    // Sets both positions and forgets an empty fill: the next fill starts a
    // fresh run of samples stamped from sampleTime.
    void ResetPositions(ReferenceTime sampleTime, ReferenceTime mediaPosition);
    void SetMediaPosition(ReferenceTime mediaPosition) { mediaPosition_ = mediaPosition; }

private:
    // The filter that owns the stream.
    CQbxSourceFilter& Source() const;

    ReferenceTime sampleTime_ = 0;
    ReferenceTime mediaPosition_ = 0;
    // The last fill decoded nothing: the next one ends the stream.
    bool lastFillEmpty_ = false;
};
