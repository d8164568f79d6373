// The source filter object: creation, its interfaces, and loading a file.
#include "filter/qbx_source_filter.h"

#include <vfwmsgs.h>
#include <uuids.h>

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "filter/qbx_stream.h"
#include "reader/qbx_fault.h"
#include "reader/qbx_file_reader.h"

// {19BC9BD7-93D7-43FD-9C37-D74CEA1259ED}
const CLSID CLSID_QbxSourceFilter = {0x19bc9bd7, 0x93d7, 0x43fd, {0x9c, 0x37, 0xd7, 0x4c, 0xea, 0x12, 0x59, 0xed}};

namespace {

constexpr double kUnitsPerSecond = 10000000.0;
constexpr double kSecondsPerUnit = 1e-7;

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

CQbxSourceFilter::CQbxSourceFilter(IUnknown* outer, HRESULT* hr)
    : CPushSourceCore(outer, CLSID_QbxSourceFilter), reader_(new (std::nothrow) CQbxFileReader())
{
    ScopedLock state(StateLock());
    stream_ = new (std::nothrow) CQbxStream(hr, this, L"QBX Filter Stream");
    // The class factory deletes a filter that comes with a failure.
    if ((!stream_ || !reader_) && hr)
        *hr = E_OUTOFMEMORY;
}

CQbxSourceFilter::~CQbxSourceFilter()
{
    // A filter released while it still played has had its worker stopped
    // before this runs (CPushSourceCore), so nothing reads these fields or
    // the reader any more. The reader closes its file as it goes;
    // CPushSourceCore then deletes the stream.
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

    // All or nothing. What can be refused without the file comes first and
    // changes nothing: a type that claims a format block it does not have
    // is E_INVALIDARG, and the copy is made before anything is replaced.
    CMediaTypeRec loaded;
    if (mt) {
        const HRESULT hr = loaded.AssignMediaType(mt);
        if (FAILED(hr))
            return hr;
        if (loaded.cbFormat == 0)
            loaded.pbFormat = nullptr;  // the caller's, if anything: not ours to hand out again
    } else {
        loaded.AssignMajorType(MEDIATYPE_Audio);
        loaded.AssignSubtype(GUID_NULL);
    }

    ScopedLock stream(stream_->StreamLock());
    // The previous file is closed whether or not the new one opens. From a
    // refusal on nothing plays, neither the old file nor the refused one,
    // until a Load succeeds.
    reader_->Close();
    loadRefused_ = 1;
    // The name as given, through the wide file functions: names outside the
    // ANSI code page open too, and nothing is lost in a conversion.
    const QbxReaderResult result = reader_->Open(fileName);
    if (result != ReaderOk)
        return LoadFailure(result);
    // The voice data decodes to 16-bit PCM, one sample per code word: a
    // format record that says anything else, or whose half second of PCM
    // no buffer could sensibly hold, would advertise what is not delivered.
    const qbxformat::FormatFields record = reader_->Format();
    if (CheckPlayableFormat(record) != QbxFault::None) {
        reader_->Close();
        return E_FAIL;
    }

    // Commit; nothing below fails.
    format_ = AudioFormat::DecodedFrom(record);
    InitPositions();
    std::swap(static_cast<AM_MEDIA_TYPE&>(loadedType_), static_cast<AM_MEDIA_TYPE&>(loaded));
    stream_->ResetPositions(0, 0);
    loadRefused_ = 0;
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

    // The name of the last Load whose file opened, as that Load was given it.
    if (!reader_->WidePath().empty()) {
        const std::wstring& path = reader_->WidePath();
        auto* wide = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof(OLECHAR) * (path.size() + 1)));
        if (wide) {
            std::memcpy(wide, path.c_str(), sizeof(OLECHAR) * (path.size() + 1));
            *fileName = wide;
        }
    }
    if (mt)
        CopyMediaTypeRecord(mt, &loadedType_);
    return S_OK;
}
