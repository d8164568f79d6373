/*
 * Gives the tests a running Media Foundation with the module registered, reference PCM to compare
 * with, and in-memory streams that misbehave on request. The environment has to be set up first,
 * because creating the handler needs both COM and the registration. A test then opens a source
 * through a reader, or has CreateSource run the handler's asynchronous call to its end, and
 * collects samples or events with the polling and reading helpers. The two memory streams share
 * one pattern: a byte vector, a position, and switches for failures and false sizes. Waits on the
 * code under test have time limits, so a lost callback becomes a failure and not a hang.
 */
#include "mediafoundation/tests/mf_test_support.h"

#include <algorithm>
#include <cstring>

#include "filter/tests/qbx_test_files.h"
#include "framework/tests/test_support.h"

namespace qbxmftest {

// ---------------------------------------------------------------------------

void MfEnvironment::SetUp()
{
    // The result is kept because only a successful call may be balanced with CoUninitialize.
    // S_FALSE, for COM already initialised on this thread, counts as success too.
    com_ = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_HR(S_OK, MFStartup(MF_VERSION, MFSTARTUP_FULL));
    // Registration lets the resolver and CoCreateInstance find the module.
    if (register_) {
        ASSERT_TRUE(Regsvr32(false)) << "regsvr32 QbxSrc.ax";
    }
}

// Undoes SetUp in reverse order. EXPECT is used so that a failed unregistration does not skip the
// shutdown calls below.
void MfEnvironment::TearDown()
{
    if (register_) {
        EXPECT_TRUE(Regsvr32(true)) << "regsvr32 /u QbxSrc.ax";
    }
    MFShutdown();
    if (SUCCEEDED(com_))
        CoUninitialize();
}

bool MfEnvironment::Regsvr32(bool unregister)
{
    // The regsvr32 of this process's kind (the 32-bit one for a 32-bit test).
    char system[MAX_PATH];
    // For a 32-bit process on 64-bit Windows, file access to this directory is redirected to the
    // 32-bit one, so the matching regsvr32 runs.
    GetSystemDirectoryA(system, MAX_PATH);
    // /s suppresses the message boxes, which would otherwise halt an unattended run; /u
    // unregisters.
    const std::string line = std::string("\"") + system + "\\regsvr32.exe\" /s " + (unregister ? "/u " : "") + "\"" +
                             qbxtest::PathBesideTestExe("QbxSrc.ax") + "\"";
    return qbxtest::RunBesideTest(line) == 0;
}

HRESULT ModuleCanUnloadNow()
{
    // Looks the module up without loading it or adding a reference, so asking does not change the
    // answer. E_FAIL means it is not loaded or lacks the export; S_OK means it reports nothing in
    // use.
    HMODULE module = GetModuleHandleA("QbxSrc.ax");
    if (!module)
        return E_FAIL;
    using Fn = HRESULT(STDAPICALLTYPE*)();
    const auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    return fn ? fn() : E_FAIL;
}

// ---------------------------------------------------------------------------

bool NextEvent(IMFMediaEventGenerator* generator, Event& event, DWORD timeoutMs)
{
    // Polled rather than waited for, so that a missing event fails the test
    // instead of hanging it.
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        ComPtr<IMFMediaEvent> e;
        const HRESULT hr = generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, e.Put());
        if (SUCCEEDED(hr)) {
            // The caller may pass the same Event again and again, so the old value is freed before
            // GetValue overwrites it. The value must therefore be an initialised PROPVARIANT on
            // entry.
            PropVariantClear(&event.value);
            e->GetType(&event.type);
            e->GetStatus(&event.status);
            e->GetValue(&event.value);
            event.event = e;
            return true;
        }
        // Only an empty queue is worth waiting on. Any other error, such as that of a generator
        // already shut down, ends the call at once.
        if (hr != MF_E_NO_EVENTS_AVAILABLE || GetTickCount64() >= end)
            return false;
        Sleep(1);
    }
}

std::vector<MediaEventType> DrainEvents(IMFMediaEventGenerator* generator, DWORD quietMs)
{
    std::vector<MediaEventType> types;
    Event event;
    // Each event starts the quiet period afresh, so this returns once none has come for quietMs,
    // and a normal call takes at least that long.
    while (NextEvent(generator, event, quietMs))
        types.push_back(event.type);
    return types;
}

std::string EventName(MediaEventType type)
{
    switch (type) {
    case MENewStream: return "MENewStream";
    case MEUpdatedStream: return "MEUpdatedStream";
    case MESourceStarted: return "MESourceStarted";
    case MESourceSeeked: return "MESourceSeeked";
    case MESourcePaused: return "MESourcePaused";
    case MESourceStopped: return "MESourceStopped";
    case MEStreamStarted: return "MEStreamStarted";
    case MEStreamSeeked: return "MEStreamSeeked";
    case MEStreamPaused: return "MEStreamPaused";
    case MEStreamStopped: return "MEStreamStopped";
    case MEMediaSample: return "MEMediaSample";
    case MEEndOfStream: return "MEEndOfStream";
    case MEEndOfPresentation: return "MEEndOfPresentation";
    case MEError: return "MEError";
    // A type not listed still shows up by number in a failure message.
    default: return "event " + std::to_string(type);
    }
}

// ---------------------------------------------------------------------------

std::vector<uint8_t> WavPcm(const std::string& path)
{
    const std::vector<uint8_t> bytes = qbxtest::ReadFileBytes(path);
    // Accepts only the plain layout: 12 bytes of RIFF header, 24 of format chunk and 8 of data
    // chunk header, which puts "data" at 36 and the PCM at 44. Everything else gives an empty
    // vector, which callers must check for.
    if (bytes.size() < 44 || std::memcmp(bytes.data() + 36, "data", 4) != 0)
        return {};
    return std::vector<uint8_t>(bytes.begin() + 44, bytes.end());
}

std::vector<std::vector<uint8_t>> DecodeToolPcm(const std::vector<std::string>& inputs, const std::string& dir)
{
    // dir must end in a separator, which is cut off here: a backslash just before the closing
    // quote would escape it and spoil the rest of the command line.
    std::string line =
        "\"" + qbxtest::PathBesideTestExe("qbx.exe") + "\" decode -d \"" + dir.substr(0, dir.size() - 1) + "\"";
    for (const std::string& input : inputs)
        line += " \"" + input + "\"";
    std::vector<std::vector<uint8_t>> out;
    if (qbxtest::RunBesideTest(line) != 0)
        return out;
    for (const std::string& input : inputs) {
        // Works out where the tool put each output: samples\speech.qbx becomes speech.wav in dir.
        // Results keep the order of the inputs.
        std::string name = input.substr(input.find_last_of("\\/") + 1);
        name = name.substr(0, name.find_last_of('.')) + ".wav";
        out.push_back(WavPcm(dir + name));
    }
    return out;
}

std::vector<uint8_t> SampleBytes(IMFSample* sample)
{
    std::vector<uint8_t> bytes;
    ComPtr<IMFMediaBuffer> buffer;
    // A sample may hold several buffers; this joins them so that one Lock sees all the bytes.
    if (FAILED(sample->ConvertToContiguousBuffer(buffer.Put())))
        return bytes;
    BYTE* data = nullptr;
    DWORD length = 0;
    if (SUCCEEDED(buffer->Lock(&data, nullptr, &length))) {
        // Copied before Unlock, after which the pointer is no longer valid.
        bytes.assign(data, data + length);
        buffer->Unlock();
    }
    return bytes;
}

ReadResult ReadAll(IMFSourceReader* reader, size_t maxSamples)
{
    ReadResult r;
    // The limit counts samples received and not calls, as a call may bring none. Stopping at the
    // limit leaves ended false unless the last sample carried the flag.
    while (r.times.size() < maxSamples) {
        DWORD index = 0, flags = 0;
        LONGLONG time = 0;
        ComPtr<IMFSample> sample;
        const HRESULT hr =
            reader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, &index, &flags, &time, sample.Put());
        if (FAILED(hr)) {
            r.error = hr;
            break;
        }
        // The sample is taken before the flags are looked at, so one that arrives together with
        // the end flag is not lost.
        if (sample) {
            LONGLONG duration = 0;
            sample->GetSampleDuration(&duration);
            UINT32 discontinuity = FALSE;
            // Done before the time is appended, so the size is still this sample's own index.
            if (SUCCEEDED(sample->GetUINT32(MFSampleExtension_Discontinuity, &discontinuity)) && discontinuity)
                r.discontinuities.push_back(static_cast<uint32_t>(r.times.size()));
            r.times.push_back(time);
            r.durations.push_back(duration);
            const std::vector<uint8_t> bytes = SampleBytes(sample.Get());
            r.pcm.insert(r.pcm.end(), bytes.begin(), bytes.end());
        }
        if (flags & MF_SOURCE_READERF_ENDOFSTREAM) {
            r.ended = true;
            break;
        }
        if (flags & MF_SOURCE_READERF_ERROR) {
            r.error = E_FAIL;
            break;
        }
    }
    return r;
}

// ---------------------------------------------------------------------------

MemoryByteStream::MemoryByteStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes))
{
    // The lock guards bytes_, which Shrink can cut on the test's thread while a read copies from
    // it on another.
    InitializeCriticalSection(&lock_);
}

MemoryByteStream::~MemoryByteStream()
{
    // The event exists only if HoldReads was called.
    if (gate_)
        CloseHandle(gate_);
    DeleteCriticalSection(&lock_);
}

HRESULT STDMETHODCALLTYPE MemoryByteStream::QueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    // IMFAttributes is not offered, so code given this stream can learn neither a name nor a
    // content type from it.
    if (IsEqualIID(iid, __uuidof(IMFByteStream)) || IsEqualIID(iid, IID_IUnknown)) {
        *out = static_cast<IMFByteStream*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE MemoryByteStream::Release()
{
    // Kept in a local, because the members are gone after delete.
    const long left = --refs_;
    if (left == 0)
        delete this;
    return static_cast<ULONG>(left);
}

HRESULT STDMETHODCALLTYPE MemoryByteStream::GetCapabilities(DWORD* out)
{
    *out = capabilities;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE MemoryByteStream::GetLength(QWORD* length)
{
    // The failure switch goes before the reported length. A false length changes only this answer;
    // Read and IsEndOfStream go by the bytes really held.
    if (failLength)
        return kReadError;
    EnterCriticalSection(&lock_);
    *length = reportedLength.value_or(bytes_.size());
    LeaveCriticalSection(&lock_);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE MemoryByteStream::GetCurrentPosition(QWORD* position)
{
    *position = position_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE MemoryByteStream::SetCurrentPosition(QWORD position)
{
    position_ = position;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE MemoryByteStream::IsEndOfStream(BOOL* end)
{
    EnterCriticalSection(&lock_);
    *end = position_ >= bytes_.size();
    LeaveCriticalSection(&lock_);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE MemoryByteStream::Read(BYTE* buffer, ULONG count, ULONG* read)
{
    if (gate_) {
        // Set before waiting, so that a test can tell a read is in progress before it acts.
        readEntered_ = true;
        // Never forever: a test that forgets the gate fails rather than hangs.
        WaitForSingleObject(gate_, 10000);
    }
    *read = 0;
    // Checked after the gate, so a held read is counted as entered even if it then fails.
    if (position_ >= failReadsFrom)
        return kReadError;
    EnterCriticalSection(&lock_);
    // At or past the end the read succeeds with 0 bytes, which is how a byte stream signals its
    // end.
    if (position_ < bytes_.size()) {
        // A read that crosses failReadsFrom gets the bytes before it and succeeds; the next one
        // fails. With a limit of 100, 16 bytes asked for at 96 give 4, and then kReadError.
        const uint64_t readable = std::min<uint64_t>(bytes_.size(), failReadsFrom);
        const auto n = static_cast<ULONG>(std::min<uint64_t>(count, readable - position_));
        std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        *read = n;
    }
    LeaveCriticalSection(&lock_);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE MemoryByteStream::Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD,
                                                 QWORD* position)
{
    const LONGLONG base = origin == msoCurrent ? static_cast<LONGLONG>(position_) : 0;
    // A target before the start is refused and the position stays put. One past the end is
    // accepted, and reads there return nothing.
    if (base + offset < 0)
        return E_INVALIDARG;
    position_ = static_cast<QWORD>(base + offset);
    if (position)
        *position = position_;
    return S_OK;
}

void MemoryByteStream::HoldReads()
{
    if (!gate_)
        gate_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

void MemoryByteStream::ReleaseReads()
{
    if (gate_)
        SetEvent(gate_);
}

void MemoryByteStream::Shrink(size_t size)
{
    EnterCriticalSection(&lock_);
    // Only ever shortens. A position already beyond the new size simply reads as the end.
    if (size < bytes_.size())
        bytes_.resize(size);
    LeaveCriticalSection(&lock_);
}

// ---------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE MemoryIStream::QueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    // ISequentialStream is the base of IStream, so one pointer serves all three interfaces.
    if (IsEqualIID(iid, IID_IStream) || IsEqualIID(iid, IID_ISequentialStream) || IsEqualIID(iid, IID_IUnknown)) {
        *out = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE MemoryIStream::Release()
{
    const long left = --refs_;
    if (left == 0)
        delete this;
    return static_cast<ULONG>(left);
}

HRESULT STDMETHODCALLTYPE MemoryIStream::Read(void* buffer, ULONG count, ULONG* read)
{
    ULONG n = 0;
    // Reads are limited by failReadsFrom as in MemoryByteStream, but there is no gate and no lock.
    if (position_ >= failReadsFrom)
        return kReadError;
    if (position_ < bytes_.size()) {
        const uint64_t readable = std::min<uint64_t>(bytes_.size(), failReadsFrom);
        n = static_cast<ULONG>(std::min<uint64_t>(count, readable - position_));
        std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
    }
    // IStream lets the caller pass null when it does not want the count.
    if (read)
        *read = n;
    // IStream reports a short read as S_FALSE, including one of 0 bytes at the end, so callers
    // that test only for failure must look at the count as well.
    return n < count ? S_FALSE : S_OK;
}

HRESULT STDMETHODCALLTYPE MemoryIStream::Seek(LARGE_INTEGER offset, DWORD origin, ULARGE_INTEGER* position)
{
    // Seeking from the end takes a negative offset to land inside the data: -10 on 100 bytes gives
    // position 90.
    const LONGLONG base = origin == STREAM_SEEK_CUR   ? static_cast<LONGLONG>(position_)
                          : origin == STREAM_SEEK_END ? static_cast<LONGLONG>(bytes_.size())
                                                      : 0;
    if (base + offset.QuadPart < 0)
        return STG_E_INVALIDFUNCTION;
    position_ = static_cast<uint64_t>(base + offset.QuadPart);
    if (position)
        position->QuadPart = position_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE MemoryIStream::Stat(STATSTG* stat, DWORD)
{
    if (failStat)
        return kReadError;
    *stat = STATSTG {};
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = reportedSize.value_or(bytes_.size());
    return S_OK;
}

// ---------------------------------------------------------------------------

ComPtr<IMFByteStreamHandler> CreateHandler()
{
    ComPtr<IMFByteStreamHandler> handler;
    // The result code is dropped; on failure the returned pointer is empty, and that is what
    // callers test.
    CoCreateInstance(kHandlerClsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(handler.Put()));
    return handler;
}

// Manual reset, so the event stays set after the callback and a later Wait returns at once.
CompletionCallback::CompletionCallback() : done_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

CompletionCallback::~CompletionCallback() { CloseHandle(done_); }

HRESULT STDMETHODCALLTYPE CompletionCallback::QueryInterface(REFIID iid, void** out)
{
    if (IsEqualIID(iid, __uuidof(IMFAsyncCallback)) || IsEqualIID(iid, IID_IUnknown)) {
        *out = static_cast<IMFAsyncCallback*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CompletionCallback::Release()
{
    const long left = --refs_;
    if (left == 0)
        delete this;
    return static_cast<ULONG>(left);
}

HRESULT STDMETHODCALLTYPE CompletionCallback::Invoke(IMFAsyncResult* result)
{
    // The result is stored before the event is set, because the waiting thread reads it as soon as
    // it wakes.
    result_ = ComPtr<IMFAsyncResult>(result);
    ++calls_;
    SetEvent(done_);
    return S_OK;
}

bool CompletionCallback::Wait(DWORD ms) { return WaitForSingleObject(done_, ms) == WAIT_OBJECT_0; }

Created CreateSource(IMFByteStreamHandler* handler, IMFByteStream* stream, DWORD flags)
{
    Created c;
    ComPtr<CompletionCallback> completion;
    completion = decltype(completion)::Adopt(new CompletionCallback);
    c.begin = handler->BeginCreateObject(stream, nullptr, flags, nullptr, nullptr, completion.Get(), nullptr);
    // When the call fails to start no callback is due, so waiting would only run into the time
    // limit.
    if (FAILED(c.begin))
        return c;
    if (!completion->Wait(10000)) {
        // A callback that never comes shows up as a timeout in end, distinct from the codes the
        // tests expect.
        c.end = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        return c;
    }
    MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
    ComPtr<IUnknown> object;
    // The call must be ended with the very result the callback was given, as that identifies the
    // operation.
    c.end = handler->EndCreateObject(completion->Result(), &type, object.Put());
    // Done with the result before returning, since tests count the references left on the stream
    // right afterwards.
    completion->Clear();
    if (SUCCEEDED(c.end)) {
        EXPECT_EQ(MF_OBJECT_MEDIASOURCE, type);
        // Takes a reference of its own through the media source interface; the one in object goes
        // when this function returns. The caller has to shut the source down.
        object.As(&c.source);
    }
    return c;
}

}  // namespace qbxmftest
