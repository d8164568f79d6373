// The output stream: its media type, its allocator sizes and the fill of each
// sample with decoded PCM.
//
// Locks: the client-side connection hooks (allocator sizes, type adoption)
// take the filter's state lock; the media type and the type test, which a
// renderer may ask for on the streaming thread, take the stream's lock only.
// Everything the worker does runs under the stream's lock and never waits
// for the state lock. Clients that touch the reader, the positions or the
// format take the state lock first and the stream's lock second.
#include "filter/qbx_stream.h"

#include <mmreg.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include "filter/qbx_source_filter.h"
#include "reader/qbx_fault.h"

CQbxStream::CQbxStream(HRESULT* hr, CQbxSourceFilter* filter, LPCWSTR pinName) : CPushStreamCore(hr, filter, pinName) {}

CQbxSourceFilter& CQbxStream::Source() const { return static_cast<CQbxSourceFilter&>(*SourceFilter()); }

void CQbxStream::ResetPositions(ReferenceTime sampleTime, ReferenceTime mediaPosition)
{
    ScopedLock stream(StreamLock());
    sampleTime_ = sampleTime;
    mediaPosition_ = mediaPosition;
    lastFillEmpty_ = false;
}

// ---------------------------------------------------------------------------
// Pin side.

HRESULT STDMETHODCALLTYPE CQbxStream::InnerQueryInterface(REFIID iid, void** out)
{
    // A renderer reaches the source's positions through the pin upstream of
    // it, so the pin hands out the filter's own seeking interface.
    if (IsEqualIID(iid, IID_IMediaSeeking))
        return ReturnInterface(Source().Seeking(), out);
    ScopedLock stream(StreamLock());
    return CPinCore::InnerQueryInterface(iid, out);
}

HRESULT CQbxStream::PreferredMediaType(CMediaTypeRec* mt)
{
    if (!mt)
        return E_POINTER;
    // The stream's lock, as every caller already holds: the type enumerator
    // and the type test run on the streaming thread too. Load writes the
    // format under both locks.
    ScopedLock stream(StreamLock());
    return Source().Format().ToMediaType(mt);
}

HRESULT CQbxStream::IsTypeAcceptable(const AM_MEDIA_TYPE* mt)
{
    if (!mt)
        return E_POINTER;
    // The stream's lock, not the state lock: a renderer that wants another
    // format asks from inside its buffer request on the streaming thread,
    // while a stopping client may hold the state lock and wait for that
    // thread. Load writes the format under both locks.
    ScopedLock stream(StreamLock());
    return Source().Format().TestMediaType(*mt);
}

HRESULT CQbxStream::AdoptMediaType(const AM_MEDIA_TYPE* mt)
{
    ScopedLock state(StateLock());
    const HRESULT hr = CPinCore::AdoptMediaType(mt);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CQbxStream::ChooseBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* requirements)
{
    if (!allocator || !requirements)
        return E_POINTER;
    ScopedLock state(StateLock());
    // Half a second of PCM a buffer.
    return Source().Format().RequestBuffers(allocator, requirements);
}

// ---------------------------------------------------------------------------
// Worker side.

HRESULT CQbxStream::FillSample(IMediaSample* sample)
{
    ScopedLock stream(StreamLock());
    CQbxSourceFilter& source = Source();
    CQbxFileReader& reader = source.Reader();
    // After a refused Load there is nothing to play: not the refused file,
    // nor the one it replaced.
    if (source.LoadRefused())
        return E_FAIL;
    if (mediaPosition_ >= source.StopPosition() || source.DataEnded() || lastFillEmpty_)
        return S_FALSE;

    BYTE* buffer = nullptr;
    HRESULT hr = sample->GetPointer(&buffer);
    if (FAILED(hr))
        return hr;
    const long size = sample->GetSize();

    uint32_t produced = 0;
    const QbxReaderResult result = reader.DecodeBlock(buffer, size > 0 ? static_cast<uint32_t>(size) : 0, produced);
    if (result == ReaderEndOfData)
        source.SetDataEnded(true);
    // However the reader came to produce nothing (the end of the data, a
    // coding without a decoder), an empty sample is the stream's last.
    lastFillEmpty_ = produced == 0;
    sample->SetActualDataLength(static_cast<long>(produced));

    // A reader without its file (a reopen after a stop failed) has played
    // nothing of it: the stream is aborted rather than stamped.
    if (!reader.IsOpen())
        return E_FAIL;
    const ReferenceTime length = source.Format().DurationOf(produced);
    ReferenceTime start = sampleTime_;
    sampleTime_ += length;
    mediaPosition_ += length;
    ReferenceTime end = sampleTime_;
    sample->SetTime(&start, &end);
    return S_OK;
}

HRESULT CQbxStream::OnWorkerStart()
{
    // Waits until no client is in the middle of loading or repositioning.
    ScopedLock stream(StreamLock());
    return S_OK;
}

HRESULT CQbxStream::OnWorkerStop()
{
    ScopedLock stream(StreamLock());
    Source().Reader().Close();
    return S_OK;
}

HRESULT CQbxStream::OnPlaybackStart()
{
    {
        ScopedLock stream(StreamLock());
        CQbxSourceFilter& source = Source();
        CQbxFileReader& reader = source.Reader();
        // A refused file is never reopened.
        if (!source.LoadRefused() && reader.IsClosed() && reader.Open() == ReaderOk) {
            // A fresh pass over the file: an end met before the stop no
            // longer holds.
            source.SetDataEnded(false);
            lastFillEmpty_ = false;
            // Without a duration there is no percentage to go to.
            if (source.Duration() != 0)
                reader.SeekPercent(source.PercentOf(mediaPosition_));
        }
    }
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
    return S_OK;
}
