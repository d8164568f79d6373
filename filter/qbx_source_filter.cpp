// The source filter object: creation, its interfaces, and loading a file.
#include "filter/qbx_source_filter.h"

#include <vfwmsgs.h>
#include <uuids.h>

#include <new>

#include "filter/qbx_stream.h"
#include "reader/qbx_file_reader.h"

// {19BC9BD7-93D7-43FD-9C37-D74CEA1259ED}
const CLSID CLSID_QbxSourceFilter = {0x19bc9bd7, 0x93d7, 0x43fd, {0x9c, 0x37, 0xd7, 0x4c, 0xea, 0x12, 0x59, 0xed}};

namespace {

constexpr double kUnitsPerSecond = 10000000.0;
constexpr double kSecondsPerUnit = 1e-7;
constexpr int kPathBytes = 260;

HRESULT LoadFailure(QbxReaderResult result)
{
    switch (result) {
    case ReaderNoFile: return E_INVALIDARG;
    case ReaderReadFailed: return E_ACCESSDENIED;
    default: return E_FAIL;
    }
}

}  // namespace

CUnknownCore* CreateSourceFilter(IUnknown* outer, HRESULT* hr)
{
    auto* filter = new (std::nothrow) CQbxSourceFilter(outer, hr);
    if (!filter && hr)
        *hr = E_OUTOFMEMORY;
    return filter;
}

CQbxSourceFilter::CQbxSourceFilter(IUnknown* outer, HRESULT* hr) : CPushSourceCore(outer, CLSID_QbxSourceFilter)
{
    ScopedLock state(StateLock());
    stream_ = new (std::nothrow) CQbxStream(hr, this, L"QBX Filter Stream");
    if (!stream_) {
        if (hr)
            *hr = E_OUTOFMEMORY;
    } else if (!hr || SUCCEEDED(*hr)) {
        channels_ = 1;
        bitsPerSample_ = 16;
        sampleRate_ = 8000;
    }
}

CQbxSourceFilter::~CQbxSourceFilter()
{
    // A filter released while it still played has had its worker stopped
    // before this runs (CPushSourceCore), so nothing reads these fields or
    // the reader any more.
    if (reader_)
        reader_->Close();
    // loadedType_ frees its own block; CPushSourceCore then deletes the
    // stream, and the stream its reader.
}

HRESULT STDMETHODCALLTYPE CQbxSourceFilter::InnerQueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    // No lock: the answer depends on nothing that changes, and the
    // streaming thread asks it from inside a delivery while a stopping
    // client may hold the state lock and wait for that very thread.
    if (IsEqualIID(iid, IID_IFileSourceFilter))
        return ReturnInterface(static_cast<IFileSourceFilter*>(this), out);
    if (IsEqualIID(iid, IID_IMediaSeeking))
        return ReturnInterface(static_cast<IMediaSeeking*>(this), out);
    return CPushSourceCore::InnerQueryInterface(iid, out);
}

int CQbxSourceFilter::PercentOf(ReferenceTime position) const
{
    if (duration_ == 0)
        return 0;
    // In this order and with these factors: seconds are position x 10^-7,
    // and dividing by 10^7 instead rounds exact half percents the other way.
    const double percent =
        static_cast<double>(position) * kSecondsPerUnit / (static_cast<double>(duration_) * kSecondsPerUnit) * 100.0 +
        0.5;
    // Anything far outside 0 to 100 is refused by the reader all the same;
    // clamping keeps the conversion to int defined.
    if (percent <= -1000.0)
        return -1000;
    if (percent >= 1000.0)
        return 1000;
    return static_cast<int>(percent);
}

// ---------------------------------------------------------------------------
// IFileSourceFilter

STDMETHODIMP CQbxSourceFilter::Load(LPCOLESTR fileName, const AM_MEDIA_TYPE* mt)
{
    if (!fileName)
        return E_POINTER;
    ScopedLock state(StateLock());
    // The output format is fixed while a worker pushes it.
    if (state_ != State_Stopped)
        return VFW_E_NOT_STOPPED;
    if (!stream_ || !reader_)
        return E_UNEXPECTED;
    ScopedLock stream(stream_->StreamLock());

    // A name that does not fit is refused before anything changes: it must
    // not be opened truncated.
    char path[kPathBytes];
    if (WideCharToMultiByte(CP_ACP, 0, fileName, -1, path, kPathBytes, nullptr, nullptr) == 0)
        return E_INVALIDARG;

    reader_->Close();
    QbxReaderResult result = reader_->Open(path);
    if (result != ReaderOk)
        return LoadFailure(result);

    uint32_t channels, sampleRate, bitsPerSample;
    if (reader_->GetAudioFormat(channels, sampleRate, bitsPerSample) != ReaderOk)
        return E_ACCESSDENIED;
    // Time stamps divide by the byte rate: a format without one (no
    // channels, no samples, or samples narrower than a byte) cannot play.
    if (channels == 0 || sampleRate == 0 || bitsPerSample < 8) {
        reader_->Close();
        return E_FAIL;
    }
    channels_ = channels;
    sampleRate_ = sampleRate;
    bitsPerSample_ = bitsPerSample;

    InitPositions();

    CMediaTypeRec loaded;
    if (mt) {
        if (FAILED(loaded.AssignMediaType(mt)))
            return E_OUTOFMEMORY;
    } else {
        loaded.AssignMajorType(MEDIATYPE_Audio);
        loaded.AssignSubtype(GUID_NULL);
    }
    if (FAILED(loadedType_.AssignMediaType(&loaded)))
        return E_OUTOFMEMORY;

    stream_->ResetPositions(0, 0);
    return S_OK;
}

void CQbxSourceFilter::InitPositions()
{
    reader_->SeekPercent(0);
    double seconds = 0.0;
    reader_->GetDurationSeconds(seconds);
    duration_ = static_cast<ReferenceTime>(seconds * kUnitsPerSecond);
    stopPosition_ = duration_;
    SetDataEnded(false);
}

STDMETHODIMP CQbxSourceFilter::GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* mt)
{
    if (!fileName)
        return E_POINTER;
    *fileName = nullptr;
    // The stream's lock only: a downstream filter may ask for the file on
    // the streaming thread. Load writes the path and the type under both.
    ScopedLock stream(stream_->StreamLock());

    const char* path = reader_ ? reader_->Path() : "";
    const int len = lstrlenA(path);
    if (len > 0) {
        auto* wide = static_cast<LPOLESTR>(CoTaskMemAlloc(2 * (len + 1)));
        if (wide) {
            if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide, len + 1) == 0)
                wide[0] = L'\0';
            *fileName = wide;
        }
    }
    if (mt)
        CopyMediaTypeRecord(mt, &loadedType_);
    return S_OK;
}
