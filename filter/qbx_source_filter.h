// The QBX voice file source filter: a push source with one PCM output stream,
// loaded through IFileSourceFilter and positioned through IMediaSeeking.
#pragma once

#include <objbase.h>
#include <strmif.h>

#include <memory>

#include "filter/audio_format.h"
#include "framework/base_filter.h"
#include "framework/media_type.h"
#include "reader/qbx_file_reader.h"

class CQbxStream;

// {19BC9BD7-93D7-43FD-9C37-D74CEA1259ED}
extern const CLSID CLSID_QbxSourceFilter;

// The create function of the module's class table: a new filter, or null
// with E_OUTOFMEMORY. A filter returned with a failure code is deleted by the
// class factory.
CUnknownCore* CreateSourceFilter(IUnknown* outer, HRESULT* hr);

class CQbxSourceFilter final : public CPushSourceCore, public IFileSourceFilter, public IMediaSeeking {
public:
    CQbxSourceFilter(IUnknown* outer, HRESULT* hr);
    ~CQbxSourceFilter() override;

    // IUnknown of every interface the filter exposes: forwards to the owner.
    QBX_DELEGATING_IUNKNOWN

    HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** out) override;

    // IFileSourceFilter
    STDMETHODIMP Load(LPCOLESTR fileName, const AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* mt) override;

    // IMediaSeeking
    STDMETHODIMP GetCapabilities(DWORD* capabilities) override;
    STDMETHODIMP CheckCapabilities(DWORD* capabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID* format) override;
    STDMETHODIMP QueryPreferredFormat(GUID* format) override;
    STDMETHODIMP GetTimeFormat(GUID* format) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* format) override;
    STDMETHODIMP SetTimeFormat(const GUID* format) override;
    STDMETHODIMP GetDuration(LONGLONG* duration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* stop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* current) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                   const GUID* sourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
    STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    STDMETHODIMP SetRate(double rate) override;
    STDMETHODIMP GetRate(double* rate) override;
    STDMETHODIMP GetPreroll(LONGLONG* preroll) override;

    // The seeking interface, also handed out by the output pin.
    IMediaSeeking* Seeking() { return this; }

    // What the stream borrows: the reader, used under the stream's lock
    // only, and fields written under the state lock and the stream's lock,
    // so read under either (dataEnded is also written by the worker, under
    // the stream's lock alone).
    CQbxFileReader& Reader() const { return *reader_; }
    // The PCM the pin offers: the loaded file's, or the format before any.
    const AudioFormat& Format() const { return format_; }
    ReferenceTime Duration() const { return duration_; }
    ReferenceTime StopPosition() const { return stopPosition_; }
    bool DataEnded() const { return dataEnded_ != 0; }
    // The last Load was refused: nothing may play until a Load succeeds.
    // Written under both locks.
    bool LoadRefused() const { return loadRefused_ != 0; }
    void SetDataEnded(bool ended) { dataEnded_ = ended ? 1 : 0; }

    // The whole percent of the voice data nearest to position; there is none
    // (and the result means nothing) while the duration is 0.
    int PercentOf(ReferenceTime position) const;

private:
    // Positions the reader at the voice data and takes the file's duration
    // as duration and stop position.
    void InitPositions();
    // Under both locks, with no worker delivering: the next fill reads from
    // the whole percent nearest to position and is stamped from 0; moved
    // says the current position changed (an end met before is forgotten).
    // S_FALSE when the reader cannot be moved there.
    HRESULT MoveTo(ReferenceTime position, bool moved);

    // Destroyed after the stream's worker has gone (the framework stops it
    // at the last release) and before the stream itself.
    const std::unique_ptr<CQbxFileReader> reader_;
    CQbxStream* stream_ = nullptr;  // owned through the stream array
    AudioFormat format_;
    volatile LONG dataEnded_ = 0;
    volatile LONG loadRefused_ = 0;
    ReferenceTime duration_ = 0;
    ReferenceTime stopPosition_ = 0;
    CMediaTypeRec loadedType_;
};
