// Helpers of the Media Foundation and property handler tests: the platform
// started for a test program, QbxSrc.ax registered with regsvr32, events
// taken from event generators with a time limit, what the decode tool and a
// source reader make of a file, and in-memory stand-ins for the streams
// the platform hands to a handler.
#pragma once

#include <objbase.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include "framework/com_ptr.h"

#include <gtest/gtest.h>

#include "mediafoundation/mf_declarations.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qbxmftest {

// The classes as registration enters them.
inline constexpr CLSID kHandlerClsid = {0xe5a1c2d7, 0x3b84, 0x4f6e, {0x9a, 0x15, 0x7c, 0x2d, 0x8e, 0x4b, 0x6f, 0x31}};
inline constexpr CLSID kPropertyHandlerClsid = {
    0x4f8b2e61, 0x9d37, 0x4c5a, {0xb2, 0xe8, 0x1a, 0x6f, 0x3d, 0x9c, 0x7e, 0x54}};

// COM (multithreaded) and Media Foundation for the life of a test program;
// QbxSrc.ax registered through regsvr32 in the test prefix, as an installer
// would, and unregistered at the end.
class MfEnvironment : public ::testing::Environment {
public:
    explicit MfEnvironment(bool registerModule = true) : register_(registerModule) {}
    void SetUp() override;
    void TearDown() override;

    // regsvr32 /s [/u] QbxSrc.ax; true when it exited with 0.
    static bool Regsvr32(bool unregister);

private:
    bool register_;
    HRESULT com_ = E_FAIL;
};

// Waits until done() holds, up to timeoutMs; its last answer.
template <typename Done>
bool WaitFor(Done done, DWORD timeoutMs = 5000)
{
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        if (done())
            return true;
        if (GetTickCount64() >= end)
            return false;
        Sleep(2);
    }
}

// QbxSrc.ax as this process has it loaded (by COM), and its DllCanUnloadNow.
HRESULT ModuleCanUnloadNow();

// The next event of a generator, waiting up to timeoutMs.
struct Event {
    MediaEventType type = MEUnknown;
    HRESULT status = S_OK;
    PROPVARIANT value {};
    ComPtr<IMFMediaEvent> event;
    Event() { PropVariantInit(&value); }
    ~Event() { PropVariantClear(&value); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
};
bool NextEvent(IMFMediaEventGenerator* generator, Event& event, DWORD timeoutMs = 5000);
// The types of all events that arrive until none has for quietMs.
std::vector<MediaEventType> DrainEvents(IMFMediaEventGenerator* generator, DWORD quietMs = 200);
std::string EventName(MediaEventType type);

// The PCM bytes of a canonical 44-byte-header WAV file, or nothing.
std::vector<uint8_t> WavPcm(const std::string& path);
// What `qbx decode` writes for each input (into dir), as PCM bytes.
std::vector<std::vector<uint8_t>> DecodeToolPcm(const std::vector<std::string>& inputs, const std::string& dir);

// Everything a source reader delivers from its first audio stream.
struct ReadResult {
    HRESULT error = S_OK;  // the first failed ReadSample, if any
    bool ended = false;    // MF_SOURCE_READERF_ENDOFSTREAM came
    std::vector<uint8_t> pcm;
    std::vector<LONGLONG> times;
    std::vector<LONGLONG> durations;
    std::vector<uint32_t> discontinuities;  // indexes of samples flagged so
};
// Reads up to maxSamples samples (all by default).
ReadResult ReadAll(IMFSourceReader* reader, size_t maxSamples = SIZE_MAX);
// The bytes of one media sample.
std::vector<uint8_t> SampleBytes(IMFSample* sample);

// A byte stream held in memory, with switches that make it fail like the
// reader tests' memory files, or hold a read until released.
class MemoryByteStream final : public IMFByteStream {
public:
    explicit MemoryByteStream(std::vector<uint8_t> bytes);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) override;
    HRESULT STDMETHODCALLTYPE GetLength(QWORD* length) override;
    HRESULT STDMETHODCALLTYPE SetLength(QWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(QWORD* position) override;
    HRESULT STDMETHODCALLTYPE SetCurrentPosition(QWORD position) override;
    HRESULT STDMETHODCALLTYPE IsEndOfStream(BOOL* end) override;
    HRESULT STDMETHODCALLTYPE Read(BYTE* buffer, ULONG count, ULONG* read) override;
    HRESULT STDMETHODCALLTYPE BeginRead(BYTE*, ULONG, IMFAsyncCallback*, IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EndRead(IMFAsyncResult*, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Write(const BYTE*, ULONG, ULONG*) override { return E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE BeginWrite(const BYTE*, ULONG, IMFAsyncCallback*, IUnknown*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE EndWrite(IMFAsyncResult*, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD flags,
                                   QWORD* position) override;
    HRESULT STDMETHODCALLTYPE Flush() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }

    // Switches, set before the stream is handed out (the bytes may shrink later).
    uint64_t failReadsFrom = UINT64_MAX;  // reads at or past this offset fail with kReadError
    bool failLength = false;
    std::optional<uint64_t> reportedLength;
    DWORD capabilities = MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_SEEKABLE;
    static constexpr HRESULT kReadError = HRESULT_FROM_WIN32(ERROR_READ_FAULT);

    // Holds every read until Release() of the gate; ReadEntered() is set
    // once a read waits.
    void HoldReads();
    void ReleaseReads();
    bool ReadEntered() const { return readEntered_; }
    // Cuts the bytes down to size, as a file that shrinks.
    void Shrink(size_t size);
    // References other than the creator's one.
    long OtherReferences() const { return refs_ - 1; }

private:
    ~MemoryByteStream();

    std::atomic<long> refs_ {1};
    CRITICAL_SECTION lock_;
    std::vector<uint8_t> bytes_;
    uint64_t position_ = 0;
    HANDLE gate_ = nullptr;
    std::atomic<bool> readEntered_ {false};
};

// A COM stream held in memory, with the same switches.
class MemoryIStream final : public IStream {
public:
    explicit MemoryIStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override;
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER offset, DWORD origin, ULARGE_INTEGER* position) override;
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

    uint64_t failReadsFrom = UINT64_MAX;
    bool failStat = false;
    std::optional<uint64_t> reportedSize;
    static constexpr HRESULT kReadError = HRESULT_FROM_WIN32(ERROR_READ_FAULT);

    long OtherReferences() const { return refs_ - 1; }

private:
    ~MemoryIStream() = default;

    std::atomic<long> refs_ {1};
    std::vector<uint8_t> bytes_;
    uint64_t position_ = 0;
};

// An asynchronous callback that records its call.
class CompletionCallback final : public IMFAsyncCallback {
public:
    CompletionCallback();
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override;

    bool Wait(DWORD ms);
    int Calls() const { return calls_; }
    IMFAsyncResult* Result() { return result_.Get(); }
    // The result holds this callback: let go of it once it is used.
    void Clear() { result_.Reset(); }

private:
    ~CompletionCallback();

    std::atomic<long> refs_ {1};
    std::atomic<int> calls_ {0};
    HANDLE done_;
    ComPtr<IMFAsyncResult> result_;
};

// The byte-stream handler, created through COM from its registration.
ComPtr<IMFByteStreamHandler> CreateHandler();

// BeginCreateObject then EndCreateObject, waiting for the callback: the
// source, or the failure. flags default to reading a media source.
struct Created {
    HRESULT begin = E_FAIL;
    HRESULT end = E_FAIL;
    ComPtr<IMFMediaSource> source;
};
Created CreateSource(IMFByteStreamHandler* handler, IMFByteStream* stream,
                     DWORD flags = MF_RESOLUTION_MEDIASOURCE | MF_RESOLUTION_READ);

}  // namespace qbxmftest
