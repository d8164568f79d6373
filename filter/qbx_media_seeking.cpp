// IMediaSeeking on the source filter: media time only, rate 1.0, the file
// repositioned by whole percent of its voice data.
#include "filter/qbx_source_filter.h"

#include <uuids.h>

#include "filter/qbx_stream.h"

namespace {

constexpr DWORD kCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                                AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;

bool IsMediaTime(const GUID* format) { return IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME) != 0; }

}  // namespace

STDMETHODIMP CQbxSourceFilter::GetCapabilities(DWORD* capabilities)
{
    if (!capabilities)
        return E_POINTER;
    *capabilities = kCapabilities;
    return S_OK;
}

STDMETHODIMP CQbxSourceFilter::CheckCapabilities(DWORD* capabilities)
{
    if (!capabilities)
        return E_POINTER;
    return (*capabilities & 0xFF & AM_SEEKING_CanPlayBackwards) ? S_FALSE : S_OK;
}

STDMETHODIMP CQbxSourceFilter::IsFormatSupported(const GUID* format)
{
    if (!format)
        return E_POINTER;
    return IsMediaTime(format) ? S_OK : S_FALSE;
}

STDMETHODIMP CQbxSourceFilter::QueryPreferredFormat(GUID* format)
{
    if (!format)
        return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

STDMETHODIMP CQbxSourceFilter::GetTimeFormat(GUID* format)
{
    if (!format)
        return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

STDMETHODIMP CQbxSourceFilter::IsUsingTimeFormat(const GUID* format)
{
    if (!format)
        return E_POINTER;
    return IsMediaTime(format) ? S_OK : S_FALSE;
}

STDMETHODIMP CQbxSourceFilter::SetTimeFormat(const GUID* format)
{
    if (!format)
        return E_POINTER;
    return IsMediaTime(format) ? S_OK : S_FALSE;
}

STDMETHODIMP CQbxSourceFilter::GetDuration(LONGLONG* duration)
{
    if (!duration)
        return E_POINTER;
    // The position getters take only the stream's lock: renderers call them
    // on the streaming thread, from inside a delivery, while a stopping
    // client may hold the state lock and wait for that very thread. Every
    // writer of these fields holds both locks, so either one gives a
    // consistent value.
    ScopedLock stream(stream_->StreamLock());
    *duration = duration_;
    return S_OK;
}

STDMETHODIMP CQbxSourceFilter::GetStopPosition(LONGLONG* stop)
{
    if (!stop)
        return E_POINTER;
    ScopedLock stream(stream_->StreamLock());
    *stop = stopPosition_;
    return S_OK;
}

STDMETHODIMP CQbxSourceFilter::GetCurrentPosition(LONGLONG* current)
{
    if (!current)
        return E_POINTER;
    ScopedLock stream(stream_->StreamLock());
    *current = stream_->MediaPosition();
    return S_OK;
}

STDMETHODIMP CQbxSourceFilter::ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) { return E_NOTIMPL; }

// A move of the current position while the stream delivers is a flush:
// what downstream holds of the old place is dropped at once, and the stream
// goes on from the new one with a new segment, its first sample a
// discontinuity stamped 0. Without it, a renderer would first play out, or
// wait for the time of, samples stamped on the old timeline, and then drop
// the new place's first samples as late. A stopped stream sends nothing: it
// starts from the new place at its next start. A new stop alone changes
// nothing that is on its way.
STDMETHODIMP CQbxSourceFilter::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags)
{
    if (!current || !stop)
        return E_POINTER;
    ScopedLock state(StateLock());

    ReferenceTime position;
    {
        ScopedLock streamLock(stream_->StreamLock());
        const ReferenceTime oldPosition = stream_->MediaPosition();
        bool changed = false;
        switch (stopFlags & AM_SEEKING_PositioningBitsMask) {
        case AM_SEEKING_AbsolutePositioning:
            stopPosition_ = *stop;
            changed = true;
            break;
        case AM_SEEKING_RelativePositioning:
            stopPosition_ += *stop;
            changed = true;
            break;
        case AM_SEEKING_IncrementalPositioning:
            stopPosition_ = oldPosition + *stop;
            changed = true;
            break;
        default: break;
        }

        position = oldPosition;
        bool moved = false;
        switch (currentFlags & AM_SEEKING_PositioningBitsMask) {
        case AM_SEEKING_AbsolutePositioning:
            position = *current;
            moved = true;
            break;
        case AM_SEEKING_RelativePositioning:
            position = oldPosition + *current;
            moved = true;
            break;
        case AM_SEEKING_IncrementalPositioning: return E_INVALIDARG;
        default: break;
        }
        if (!changed && !moved)
            return S_OK;

        // The new positions are kept even when they are refused below.
        if (stopPosition_ < position) {
            stream_->SetMediaPosition(position);
            return E_INVALIDARG;
        }
        if (!stream_->IsStreaming()) {
            stream_->SetMediaPosition(position);
            return MoveTo(position, moved);
        }
        if (!moved)
            return S_OK;
        // Nothing of the old place goes out once the new one shows.
        stream_->HoldDeliveries();
        stream_->SetMediaPosition(position);
    }

    // The stream lock is let go for the flush: the worker may be waiting for
    // it in a fill, and the flush waits for the worker (push_stream.cpp).
    stream_->BeginRepositioning();
    HRESULT result;
    ReferenceTime stopAt;
    {
        ScopedLock streamLock(stream_->StreamLock());
        // The worker waits: whatever it filled meanwhile is gone, and the
        // reader and the positions are set afresh.
        result = MoveTo(position, true);
        stopAt = stopPosition_;
    }
    stream_->EndRepositioning(position, stopAt, 1.0);
    return result;
}

HRESULT CQbxSourceFilter::MoveTo(ReferenceTime position, bool moved)
{
    stream_->ResetPositions(0, position);
    if (moved && DataEnded()) {
        // Playing on from elsewhere: the reader keeps its end mark until it
        // is opened again, so an open reader is reopened (a closed one is
        // reopened at the next playback start).
        SetDataEnded(false);
        if (reader_->IsOpen() && reader_->EndOfData())
            reader_->Open();
    }

    if (duration_ == 0)
        return S_FALSE;
    return reader_->SeekPercent(PercentOf(position)) == ReaderOk ? S_OK : S_FALSE;
}

STDMETHODIMP CQbxSourceFilter::GetPositions(LONGLONG* current, LONGLONG* stop)
{
    if (!current || !stop)
        return E_POINTER;
    ScopedLock stream(stream_->StreamLock());
    *current = stream_->MediaPosition();
    *stop = stopPosition_;
    return S_OK;
}

STDMETHODIMP CQbxSourceFilter::GetAvailable(LONGLONG*, LONGLONG*) { return E_NOTIMPL; }

STDMETHODIMP CQbxSourceFilter::SetRate(double) { return E_NOTIMPL; }

STDMETHODIMP CQbxSourceFilter::GetRate(double* rate)
{
    if (!rate)
        return E_POINTER;
    *rate = 1.0;
    return S_OK;
}

STDMETHODIMP CQbxSourceFilter::GetPreroll(LONGLONG*) { return E_NOTIMPL; }
