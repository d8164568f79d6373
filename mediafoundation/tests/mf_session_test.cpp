// A QBX file played by the platform's Media Session, as a player plays it:
// into a Sample Grabber sink, which must be given the file's PCM, and
// through the Streaming Audio Renderer to the sound device, where what
// arrives must be the file's PCM bit for bit. The device is the test run's
// PulseAudio null sink; its monitor is recorded with parec.
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "filter/tests/qbx_test_files.h"
#include "framework/tests/test_support.h"
#include "mediafoundation/tests/mf_test_support.h"

using namespace qbxmftest;
using qbxtest::Widen;

namespace {

// The source the resolver finds for a file, as a player gets it.
ComPtr<IMFMediaSource> SourceFor(const std::string& path)
{
    ComPtr<IMFSourceResolver> resolver;
    ComPtr<IUnknown> object;
    MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
    ComPtr<IMFMediaSource> source;
    if (SUCCEEDED(MFCreateSourceResolver(resolver.Put())) &&
        SUCCEEDED(resolver->CreateObjectFromURL(Widen(path).c_str(), MF_RESOLUTION_MEDIASOURCE, nullptr, &type,
                                                object.Put())))
        object.As(&source);
    return source;
}

// source's only stream to sink.
HRESULT Topology(IMFMediaSource* source, IMFActivate* sink, IMFTopology** topology)
{
    ComPtr<IMFPresentationDescriptor> pd;
    ComPtr<IMFStreamDescriptor> sd;
    ComPtr<IMFTopology> t;
    ComPtr<IMFTopologyNode> from, to;
    BOOL selected = FALSE;
    HRESULT hr = source->CreatePresentationDescriptor(pd.Put());
    if (SUCCEEDED(hr))
        hr = pd->GetStreamDescriptorByIndex(0, &selected, sd.Put());
    if (SUCCEEDED(hr))
        hr = MFCreateTopology(t.Put());
    if (SUCCEEDED(hr))
        hr = MFCreateTopologyNode(MF_TOPOLOGY_SOURCESTREAM_NODE, from.Put());
    if (SUCCEEDED(hr))
        hr = from->SetUnknown(MF_TOPONODE_SOURCE, source);
    if (SUCCEEDED(hr))
        hr = from->SetUnknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR, pd.Get());
    if (SUCCEEDED(hr))
        hr = from->SetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, sd.Get());
    if (SUCCEEDED(hr))
        hr = MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE, to.Put());
    if (SUCCEEDED(hr))
        hr = to->SetObject(sink);
    if (SUCCEEDED(hr))
        hr = t->AddNode(from.Get());
    if (SUCCEEDED(hr))
        hr = t->AddNode(to.Get());
    if (SUCCEEDED(hr))
        hr = from->ConnectOutput(0, to.Get(), 0);
    if (SUCCEEDED(hr))
        *topology = t.Detach();
    return hr;
}

// Plays source into sink with a Media Session until MESessionEnded; the
// failure, with the session's events as text, otherwise.
struct Played {
    HRESULT hr = E_FAIL;
    std::string events;
};

Played Play(IMFMediaSource* source, IMFActivate* sink, DWORD timeoutMs)
{
    Played p;
    ComPtr<IMFMediaSession> session;
    ComPtr<IMFTopology> topology;
    p.hr = MFCreateMediaSession(nullptr, session.Put());
    if (SUCCEEDED(p.hr))
        p.hr = Topology(source, sink, topology.Put());
    if (SUCCEEDED(p.hr))
        p.hr = session->SetTopology(0, topology.Get());
    PROPVARIANT start;
    PropVariantInit(&start);
    if (SUCCEEDED(p.hr))
        p.hr = session->Start(&GUID_NULL, &start);
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    bool ended = false;
    while (SUCCEEDED(p.hr) && !ended) {
        Event e;
        const DWORD left = static_cast<DWORD>(end > GetTickCount64() ? end - GetTickCount64() : 0);
        if (!NextEvent(session.Get(), e, left)) {
            p.hr = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
            break;
        }
        char text[64];
        std::snprintf(text, sizeof text, " %lu:%08lX", static_cast<unsigned long>(e.type),
                      static_cast<unsigned long>(e.status));
        p.events += text;
        if (FAILED(e.status))
            p.hr = e.status;
        ended = e.type == MESessionEnded;
    }
    if (session) {
        session->Close();
        Event e;
        while (NextEvent(session.Get(), e, 3000) && e.type != MESessionClosed) {}
        session->Shutdown();
    }
    return p;
}

// Takes every sample the session renders, as fast as it comes.
class Grabber final : public IMFSampleGrabberSinkCallback {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (IsEqualIID(iid, __uuidof(IMFSampleGrabberSinkCallback)) || IsEqualIID(iid, __uuidof(IMFClockStateSink)) ||
            IsEqualIID(iid, IID_IUnknown)) {
            *out = static_cast<IMFSampleGrabberSinkCallback*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const long left = --refs_;
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }
    HRESULT STDMETHODCALLTYPE OnClockStart(MFTIME, LONGLONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnClockStop(MFTIME) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnClockPause(MFTIME) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnClockRestart(MFTIME) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnClockSetRate(MFTIME, float) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnSetPresentationClock(IMFPresentationClock*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShutdown() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnProcessSample(REFGUID, DWORD, LONGLONG time, LONGLONG duration, const BYTE* data,
                                              DWORD size) override
    {
        // Called on the session's threads, one sample after the other.
        times.push_back(time);
        durations.push_back(duration);
        pcm.insert(pcm.end(), data, data + size);
        return S_OK;
    }

    std::vector<uint8_t> pcm;
    std::vector<LONGLONG> times;
    std::vector<LONGLONG> durations;

private:
    ~Grabber() = default;
    std::atomic<long> refs_ {1};
};

class MfSessionTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = qbxtest::MakeTestDirectory("mfsession"); }
    void TearDown() override { qbxtest::RemoveTestDirectory(dir_); }
    std::string dir_;
};

std::string SamplePath()
{
    std::string path = std::string(QBX_SOURCE_DIR) + "/samples/speech.qbx";
    for (char& c : path)
        c = c == '/' ? '\\' : c;
    return path;
}

TEST_F(MfSessionTest, ASampleGrabberIsGivenTheFilesPcmToTheEnd)
{
    const std::vector<uint8_t> expected = DecodeToolPcm({SamplePath()}, dir_).at(0);
    ASSERT_FALSE(expected.empty());
    ComPtr<IMFMediaSource> source = SourceFor(SamplePath());
    ASSERT_TRUE(source);
    ComPtr<IMFMediaType> type;
    ASSERT_HR(S_OK, MFCreateMediaType(type.Put()));
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
    ComPtr<Grabber> grabber;
    grabber = decltype(grabber)::Adopt(new Grabber);
    ComPtr<IMFActivate> sink;
    ASSERT_HR(S_OK, MFCreateSampleGrabberSinkActivate(type.Get(), grabber.Get(), sink.Put()));
    ASSERT_HR(S_OK, sink->SetUINT32(MF_SAMPLEGRABBERSINK_IGNORE_CLOCK, TRUE));

    const Played played = Play(source.Get(), sink.Get(), 20000);
    EXPECT_HR(S_OK, played.hr) << "session events:" << played.events;
    source->Shutdown();
    sink->ShutdownObject();
    EXPECT_EQ(expected.size(), grabber->pcm.size());
    EXPECT_TRUE(expected == grabber->pcm);
    ASSERT_FALSE(grabber->times.empty());
    for (size_t i = 0; i + 1 < grabber->times.size(); ++i)
        ASSERT_EQ(grabber->times[i] + grabber->durations[i], grabber->times[i + 1]) << "sample " << i;
    EXPECT_EQ(52445000, grabber->times.back() + grabber->durations.back());
}

// The test run's sound device, recorded from its monitor by parec, a Linux
// program this Windows process starts (its exit code means nothing under
// Wine, so the recording is judged by its file).
class Recorder {
public:
    explicit Recorder(const std::string& unixDir) : raw_(unixDir + "/played.raw"), pid_(unixDir + "/parec.pid") {}
    ~Recorder() { Stop(); }

    bool Start()
    {
        const char* server = getenv("PULSE_SERVER");
        if (!server || !*server)
            return false;
        RunUnix("exec parec -d qbxsink.monitor --format=s16le --rate=8000 --channels=1 --raw --latency-msec=20 '" +
                raw_ + "' & echo $! >'" + pid_ + "'");
        // The monitor streams silence while nothing plays: recording has
        // begun once the file grows.
        started_ = WaitFor([this] { return Size() > 3200; }, 10000);
        return started_;
    }
    // Stops parec and returns what it recorded.
    std::vector<uint8_t> Stop()
    {
        if (!started_)
            return {};
        started_ = false;
        RunUnix("kill $(cat '" + pid_ + "')");
        // Done once the file stops growing.
        int64_t last = -1;
        WaitFor(
            [&] {
                const int64_t now = Size();
                const bool still = now == last;
                last = now;
                Sleep(100);
                return still;
            },
            5000);
        return Read();
    }

private:
    static void RunUnix(const std::string& script)
    {
        std::string line = "Z:\\bin\\sh -c \"" + script + "\"";
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        if (CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
        // The shell's end cannot be waited for here: give it a moment.
        Sleep(100);
    }
    std::string WindowsPath() const
    {
        std::string path = "Z:" + raw_;
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    }
    int64_t Size() const
    {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!GetFileAttributesExA(WindowsPath().c_str(), GetFileExInfoStandard, &data))
            return -1;
        return (int64_t {data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    }
    std::vector<uint8_t> Read() const
    {
        std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(Size(), 0)));
        HANDLE file = CreateFileA(WindowsPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        DWORD read = 0;
        if (file != INVALID_HANDLE_VALUE) {
            ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
            CloseHandle(file);
        }
        bytes.resize(read);
        return bytes;
    }

    std::string raw_, pid_;
    bool started_ = false;
};

TEST_F(MfSessionTest, TheAudioRendererPlaysTheFilesPcmToTheDevice)
{
    // A second and a half of a signal that is never silent, so that the
    // silence of the device around it cannot be mistaken for it.
    qbxformat::FormatFields f;
    const std::string path = dir_ + "played.qbx";
    ASSERT_TRUE(qbxtest::WriteFileBytes(
        path, qbxtest::BuildQbxFile(f, qbxtest::EncodeVoiceData(f.coding, qbxtest::VoiceSignal(12000, 5)))));
    const std::vector<uint8_t> expected = DecodeToolPcm({path}, dir_).at(0);
    ASSERT_EQ(24000u, expected.size());

    // Recorded into a folder beside the test, which has a path on both sides.
    const std::string beside = qbxtest::TestExeDirectory();
    ASSERT_EQ("Z:", beside.substr(0, 2)) << "the test must run from a Z: path";
    std::string unixDir = beside.substr(2) + "mfsound-" + std::to_string(GetCurrentProcessId());
    std::replace(unixDir.begin(), unixDir.end(), '\\', '/');
    // Removed with its files however the test ends, after parec has stopped.
    struct Folder {
        std::string path;
        ~Folder()
        {
            DeleteFileA((path + "\\played.raw").c_str());
            DeleteFileA((path + "\\parec.pid").c_str());
            RemoveDirectoryA(path.c_str());
        }
    } folder {beside + "mfsound-" + std::to_string(GetCurrentProcessId())};
    CreateDirectoryA(folder.path.c_str(), nullptr);
    Recorder recorder(unixDir);
    ASSERT_TRUE(recorder.Start()) << "parec on the test run's PulseAudio server (PULSE_SERVER)";

    ComPtr<IMFMediaSource> source = SourceFor(path);
    ASSERT_TRUE(source);
    ComPtr<IMFActivate> renderer;
    ASSERT_HR(S_OK, MFCreateAudioRendererActivate(renderer.Put()));
    const Played played = Play(source.Get(), renderer.Get(), 15000);
    source->Shutdown();
    renderer->ShutdownObject();
    // What the device still holds reaches the monitor.
    Sleep(300);
    const std::vector<uint8_t> recorded = recorder.Stop();

    ASSERT_HR(S_OK, played.hr) << "session events:" << played.events;
    ASSERT_GT(recorded.size(), expected.size());
    // Under Wine 8 the renderer never plays the samples it takes for its
    // preroll (the first two), and it stops the device at the session's end
    // with its last buffer (100 ms at most) unplayed; on Windows all of it
    // plays. So: the file's PCM from the first sample played to within
    // 100 ms of the end, whole, unchanged and without a gap, at a sample
    // boundary of the recording.
    const size_t sampleBytes = 1600;  // 100 ms
    size_t firstPlayed = SIZE_MAX;
    for (size_t k = 0; k <= 2 && firstPlayed == SIZE_MAX; ++k) {
        const auto from = expected.begin() + static_cast<ptrdiff_t>(k * sampleBytes);
        const auto to = expected.end() - static_cast<ptrdiff_t>(sampleBytes);
        for (auto at = recorded.begin();; ++at) {
            at = std::search(at, recorded.end(), from, to);
            if (at == recorded.end())
                break;
            if ((at - recorded.begin()) % 2 == 0) {
                firstPlayed = k;
                break;
            }
        }
    }
    EXPECT_LE(firstPlayed, 2u) << recorded.size() << " bytes recorded";
    RecordProperty("samples_not_played_at_the_start", static_cast<int>(firstPlayed));
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new MfEnvironment);
    return RUN_ALL_TESTS();
}
