// The pattern source: the QBX filter's graph work without its decoding. The
// filter, its stream and the module entry points come from the same
// framework as QbxSrc.ax, the output type, the buffer plan and the stamps
// are the filter's (the same AudioFormat, the same allocator request, the
// same locks around each fill), and each fill copies half a second of a
// prepared block where the filter decodes. What a graph costs through this
// source is what the platform and the framework cost for the buffers alone.
#include <objbase.h>
#include <strmif.h>
#include <mmreg.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "bench/graph/pattern_source.h"
#include "filter/audio_format.h"
#include "framework/base_filter.h"
#include "framework/com_object.h"
#include "framework/media_type.h"
#include "framework/push_stream.h"
#include "framework/sync.h"
#include "reader/qbx_fault.h"
#include "reader/qbx_file_reader.h"

namespace {

std::atomic<LONGLONG> g_buffers {0};
std::atomic<LONGLONG> g_bytes {0};
std::atomic<LONGLONG> g_lastStop {0};
std::atomic<LONGLONG> g_acquireTicks {0};
std::atomic<LONGLONG> g_fillTicks {0};
std::atomic<LONGLONG> g_deliverTicks {0};
std::atomic<bool> g_split {false};
std::atomic<LONGLONG> g_busyTicks {0};
std::atomic<bool> g_decode {false};

LONGLONG Now()
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

class CPatternSource;

class CPatternStream final : public CPushStreamCore {
public:
    CPatternStream(HRESULT* hr, CPatternSource* filter);

    // Called by Load under both locks: the format and the PCM to deliver.
    void Reset(const AudioFormat& format, uint64_t bytes, uint32_t fillUnit, std::unique_ptr<CQbxFileReader> reader);

    HRESULT PreferredMediaType(CMediaTypeRec* mt) override
    {
        if (!mt)
            return E_POINTER;
        ScopedLock stream(StreamLock());
        return format_.ToMediaType(mt);
    }

    HRESULT IsTypeAcceptable(const AM_MEDIA_TYPE* mt) override
    {
        if (!mt)
            return E_POINTER;
        ScopedLock stream(StreamLock());
        return format_.TestMediaType(*mt);
    }

    HRESULT AdoptMediaType(const AM_MEDIA_TYPE* mt) override
    {
        ScopedLock state(StateLock());
        const HRESULT hr = CPinCore::AdoptMediaType(mt);
        return FAILED(hr) ? hr : S_OK;
    }

    // The QBX filter's request: 16 buffers of half a second, byte aligned,
    // no prefix, and nothing smaller than asked for.
    HRESULT ChooseBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* requirements) override
    {
        if (!allocator || !requirements)
            return E_POINTER;
        ScopedLock state(StateLock());
        return format_.RequestBuffers(allocator, requirements);
    }

    // As the filter's fill, under the stream's lock: the same checks of the
    // sample, the same whole blocks, the same stamps; a copy for the decode.
    HRESULT FillSample(IMediaSample* sample) override
    {
        const LONGLONG t0 = g_split ? Now() : 0;
        ScopedLock stream(StreamLock());
        const LONGLONG busyStart = g_busyTicks ? Now() : 0;
        if (left_ == 0)
            return S_FALSE;
        BYTE* buffer = nullptr;
        const HRESULT hr = sample->GetPointer(&buffer);
        if (FAILED(hr))
            return hr;
        const long size = sample->GetSize();
        const uint32_t capacity = size > 0 ? static_cast<uint32_t>(size) : 0;
        const uint32_t target = capacity - capacity % fillUnit_;
        uint32_t produced = static_cast<uint32_t>(std::min<uint64_t>(left_, target));
        if (g_decode)
            reader_->DecodeBlock(buffer, target, produced);  // for comparison: the filter's fill
        if (produced == 0)
            return S_FALSE;
        if (!g_decode) {
            for (uint32_t done = 0; done < produced;) {
                const uint32_t n = std::min<uint32_t>(produced - done, static_cast<uint32_t>(pattern_.size()));
                std::memcpy(buffer + done, pattern_.data(), n);
                done += n;
            }
        }
        left_ -= std::min<uint64_t>(left_, produced);
        sample->SetActualDataLength(static_cast<long>(produced));
        ReferenceTime start = sampleTime_;
        sampleTime_ += format_.DurationOf(produced);
        ReferenceTime end = sampleTime_;
        sample->SetTime(&start, &end);

        // Work in place of a decode, when asked for: the thread stays busy
        // between two buffers as the filter's does.
        if (const LONGLONG busy = g_busyTicks) {
            const LONGLONG until = busyStart + busy;
            while (Now() < until) {}
        }

        g_buffers += 1;
        g_bytes += produced;
        g_lastStop = end;
        if (g_split)
            g_fillTicks += Now() - t0;
        return S_OK;
    }

    HRESULT AcquireBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) override
    {
        if (!g_split)
            return CPushStreamCore::AcquireBuffer(sample, start, end, flags);
        const LONGLONG t0 = Now();
        const HRESULT hr = CPushStreamCore::AcquireBuffer(sample, start, end, flags);
        g_acquireTicks += Now() - t0;
        return hr;
    }

    HRESULT PushSample(IMediaSample* sample) override
    {
        if (!g_split)
            return CPushStreamCore::PushSample(sample);
        const LONGLONG t0 = Now();
        const HRESULT hr = CPushStreamCore::PushSample(sample);
        g_deliverTicks += Now() - t0;
        return hr;
    }

    HRESULT OnPlaybackStart() override
    {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
        return S_OK;
    }

private:
    AudioFormat format_;
    uint64_t left_ = 0;
    uint32_t fillUnit_ = 2;
    ReferenceTime sampleTime_ = 0;
    std::vector<BYTE> pattern_;
    std::unique_ptr<CQbxFileReader> reader_;  // at the start of the voice data
};

class CPatternSource final : public CPushSourceCore, public IFileSourceFilter {
public:
    CPatternSource(IUnknown* outer, HRESULT* hr) : CPushSourceCore(outer, CLSID_BenchPatternSource)
    {
        ScopedLock state(StateLock());
        stream_ = new (std::nothrow) CPatternStream(hr, this);
        if (!stream_ && hr)
            *hr = E_OUTOFMEMORY;
    }

    QBX_DELEGATING_IUNKNOWN

    HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IFileSourceFilter))
            return ReturnInterface(static_cast<IFileSourceFilter*>(this), out);
        return CPushSourceCore::InnerQueryInterface(iid, out);
    }

    // The header alone: the format, and as many bytes of PCM as the filter
    // decodes from the voice data (one 16-bit sample a code word).
    STDMETHODIMP Load(LPCOLESTR fileName, const AM_MEDIA_TYPE*) override
    {
        if (!fileName)
            return E_POINTER;
        ScopedLock state(StateLock());
        if (state_ != State_Stopped)
            return VFW_E_NOT_STOPPED;
        if (!stream_)
            return E_UNEXPECTED;
        auto reader = std::make_unique<CQbxFileReader>();
        if (reader->Open(fileName) != ReaderOk)
            return E_FAIL;
        const qbxformat::FormatFields record = reader->Format();
        if (CheckPlayableFormat(record) != QbxFault::None)
            return E_FAIL;
        const uint64_t codeWords = uint64_t {8} * reader->DataSize() / qbxformat::CodeWordBits(record.coding);
        ScopedLock stream(stream_->StreamLock());
        stream_->Reset(AudioFormat::DecodedFrom(record), 2 * codeWords, record.blockAlignment, std::move(reader));
        return S_OK;
    }

    STDMETHODIMP GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE*) override
    {
        if (!fileName)
            return E_POINTER;
        *fileName = nullptr;
        return E_NOTIMPL;
    }

private:
    CPatternStream* stream_ = nullptr;  // owned through the stream array
};

CPatternStream::CPatternStream(HRESULT* hr, CPatternSource* filter) : CPushStreamCore(hr, filter, L"Pattern Stream") {}

void CPatternStream::Reset(const AudioFormat& format, uint64_t bytes, uint32_t fillUnit,
                           std::unique_ptr<CQbxFileReader> reader)
{
    reader_ = std::move(reader);
    format_ = format;
    left_ = bytes;
    fillUnit_ = fillUnit ? fillUnit : 1;
    sampleTime_ = 0;
    // A low tone, so the buffers hold something other than zeros.
    pattern_.resize(static_cast<size_t>(format.HalfSecondBytes()));
    for (size_t i = 0; i + 1 < pattern_.size(); i += 2) {
        const int16_t v = static_cast<int16_t>(((i / 2) % 64 < 32 ? 1 : -1) * 4096);
        std::memcpy(&pattern_[i], &v, 2);
    }
}

CUnknownCore* CreatePatternSource(IUnknown* outer, HRESULT* hr)
{
    auto* filter = new (std::nothrow) CPatternSource(outer, hr);
    if (!filter && hr)
        *hr = E_OUTOFMEMORY;
    return filter;
}

}  // namespace

extern const FactoryTemplate g_Templates[] = {
    {L"Bench Pattern Source", &CLSID_BenchPatternSource, CreatePatternSource, nullptr, nullptr},
};
extern const int g_TemplateCount = 1;

extern "C" void __cdecl BenchPatternStats(BenchPatternStats* stats)
{
    stats->buffers = g_buffers;
    stats->bytes = g_bytes;
    stats->lastStop = g_lastStop;
    stats->acquireTicks = g_acquireTicks;
    stats->fillTicks = g_fillTicks;
    stats->deliverTicks = g_deliverTicks;
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    stats->frequency = f.QuadPart;
}

extern "C" void __cdecl BenchPatternSplitTimes(BOOL on) { g_split = on != FALSE; }

extern "C" void __cdecl BenchPatternBusy(DWORD microseconds)
{
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    g_busyTicks = static_cast<LONGLONG>(microseconds) * f.QuadPart / 1000000;
}

extern "C" void __cdecl BenchPatternDecode(BOOL on) { g_decode = on != FALSE; }
