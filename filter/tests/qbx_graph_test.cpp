// The filter in real graphs: the platform's graph manager, Sample Grabber and
// Null Renderer, run with no clock. The PCM that arrives must be exactly what
// the reader decodes from the same place, stamped without gaps.
#include "filter/tests/qbx_graph_harness.h"

#include <evcode.h>
#include <mmreg.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "filter/tests/qbx_graph_harness.h"
#include "filter/tests/qbx_module_fixture.h"
#include "filter/tests/qbx_test_files.h"
#include "framework/tests/stream_watchdog.h"
#include "framework/tests/test_support.h"

using namespace qbxtest;

namespace {

// REFERENCE_TIME counts units of 100 ns, so one second is ten million of them.
constexpr REFERENCE_TIME kSecond = 10000000;

class GraphTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = MakeTestDirectory("graph"); }
    void TearDown() override { RemoveTestDirectory(dir_); }

    // Unless told otherwise the file is mono at 8000 Hz, which decodes to 16000 bytes a second.
    // The 8000-byte buffers in the tests below are half a second of that.
    std::string VoiceFile(const char* name, double seconds, uint16_t coding = 0, uint32_t rate = 8000,
                          uint32_t seed = 1, uint16_t channels = 1)
    {
        const std::string path = dir_ + name;
        EXPECT_TRUE(WriteVoiceFile(path, seconds, coding, rate, seed, channels));
        return path;
    }

    ScopedCoInit com_;
    std::string dir_;
};

// Every sample starts where the one before ended, the first at 0, and lasts
// exactly its bytes at the given byte rate; all but the last are full.
void ExpectContiguous(const std::vector<SampleRecord>& samples, long fullLength, int64_t byteRate)
{
    REFERENCE_TIME expectedStart = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE("sample " + std::to_string(i));
        const SampleRecord& s = samples[i];
        EXPECT_HR(S_OK, s.timeResult);
        EXPECT_EQ(expectedStart, s.start);
        // The product is computed in 64 bits because kSecond is a 64-bit value; 8000 * 10000000
        // would overflow a long. At 16000 bytes a second those 8000 bytes last 5000000 units. The
        // division truncates: 11024 bytes at 22050 a second last 4999546.
        EXPECT_EQ(s.start + s.length * kSecond / byteRate, s.end);
        if (i + 1 < samples.size()) {
            EXPECT_EQ(fullLength, s.length);
        }
        // Continues from the stamp actually seen, so one wrong end is reported once or twice
        // instead of at each later sample.
        expectedStart = s.end;
    }
}

struct PlayCase {
    const char* name;
    uint16_t coding;
    uint32_t sampleRate;
    double seconds;
    // At 11025 Hz half a second of mono is 11025 bytes, which would split a 16-bit value; the
    // table expects 11024.
    long bufferBytes;  // half a second of 16-bit PCM
    uint16_t channels = 1;
};

class GraphPlayTest : public GraphTest, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(GraphPlayTest, DeliversTheDecodedFileBitExactAndGapless)
{
    const PlayCase& c = GetParam();
    const std::string path = VoiceFile("play.qbx", c.seconds, c.coding, c.sampleRate, 1, c.channels);
    TestGraph graph;
    ASSERT_HR(S_OK, graph.Build(Widen(path)));

    // The returned allocator carries a reference that the test owns. The properties are copied
    // into props, so it can be released before they are checked.
    IMemAllocator* allocator = graph.ConnectionAllocator();
    ASSERT_NE(nullptr, allocator);
    ALLOCATOR_PROPERTIES props = {};
    EXPECT_HR(S_OK, allocator->GetProperties(&props));
    allocator->Release();
    EXPECT_EQ(16, props.cBuffers);
    EXPECT_EQ(c.bufferBytes, props.cbBuffer);

    ASSERT_EQ(EC_COMPLETE, graph.RunToEnd());
    const std::vector<uint8_t> expected = ReferencePcm(path, 0, c.bufferBytes);
    // Two empty buffers would compare equal, so the reference has to contain something before the
    // comparison means anything.
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(graph.Pcm() == expected) << graph.Pcm().size() << " bytes, expected " << expected.size();
    // Two bytes per value and channel: stereo at 8000 Hz gives 32000 bytes a second, so its
    // 16000-byte buffer also lasts half a second.
    ExpectContiguous(graph.Samples(), c.bufferBytes, int64_t {2} * c.channels * c.sampleRate);

    LONGLONG position = 0;
    EXPECT_HR(S_OK, graph.SourceSeeking()->GetCurrentPosition(&position));
    // Playback began at 0, so here sample stamps and file positions coincide. After a seek they
    // differ, because stamps start from 0 again.
    EXPECT_EQ(graph.Samples().back().end, position);
}

// The lambda names each case from its name field. GoogleTest needs these names unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Codings, GraphPlayTest,
                         ::testing::Values(PlayCase {"Adpcm32", 0, 8000, 3.3, 8000},
                                           PlayCase {"Adpcm24", 1, 8000, 2.2, 8000},
                                           PlayCase {"Adpcm40", 2, 8000, 1.9, 8000},
                                           PlayCase {"Rate11025", 0, 11025, 1.7, 11024},
                                           PlayCase {"Stereo", 0, 8000, 1.3, 16000, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GraphTest, DataEndingOnABufferBoundaryEndsWithOneEmptySample)
{
    // 2 s of 4-bit codes are four full buffers; with the stop past the end
    // of the data, the fill that finds nothing more delivers an empty sample.
    const std::string path = VoiceFile("boundary.qbx", 2.0);
    TestGraph graph;
    ASSERT_HR(S_OK, graph.Build(Widen(path)));
    // The stop has to lie beyond the 2 s of data. At exactly 2 s the fourth buffer would already
    // reach it, and no fifth fill would take place.
    LONGLONG current = 0, stop = 3 * kSecond;
    ASSERT_HR(S_OK, graph.SourceSeeking()->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                                                        AM_SEEKING_AbsolutePositioning));
    ASSERT_EQ(EC_COMPLETE, graph.RunToEnd());
    const std::vector<SampleRecord> samples = graph.Samples();
    ASSERT_EQ(5u, samples.size());
    EXPECT_EQ(0, samples[4].length);
    // The empty sample begins and ends where the fourth one ended, after four half seconds, so it
    // keeps the stamps contiguous without lasting any time.
    EXPECT_EQ(2 * kSecond, samples[4].start);
    EXPECT_EQ(2 * kSecond, samples[4].end);
}

struct SeekCase {
    const char* name;
    REFERENCE_TIME current;
    REFERENCE_TIME stop;     // -1: leave the stop at the duration
    // A position is turned into a whole percentage of the duration: 1.23 s of the 10 s file is
    // 12.3 %, so reading resumes at 12.
    int percent;             // where the reader resumes
    size_t expectedSamples;  // 0: to the end of the data
};

class GraphSeekTest : public GraphTest, public ::testing::WithParamInterface<SeekCase> {};

// The stop is a place in the file, checked against whole buffers of half a second. With a stop at
// 1.2 s the buffers end at 0.5, 1.0 and 1.5, so three are delivered; a stop at exactly 1.0 is met
// by the second. From 5 s with a stop one unit past 6 s, the ends are 5.5, 6.0 and 6.5, again
// three.
TEST_P(GraphSeekTest, PlaysFromTheWholePercentAndStopsAtTheFirstFillPastTheStop)
{
    const SeekCase& c = GetParam();
    const std::string path = VoiceFile("seek.qbx", 10.0);
    TestGraph graph;
    ASSERT_HR(S_OK, graph.Build(Widen(path)));

    LONGLONG current = c.current, stop = c.stop;
    // With AM_SEEKING_NoPositioning the stop argument is ignored, so the -1 of the table never
    // reaches the source as a position.
    const DWORD stopFlags = c.stop < 0 ? AM_SEEKING_NoPositioning : AM_SEEKING_AbsolutePositioning;
    ASSERT_HR(S_OK, graph.SourceSeeking()->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, stopFlags));
    ASSERT_EQ(EC_COMPLETE, graph.RunToEnd());

    const std::vector<SampleRecord> samples = graph.Samples();
    ASSERT_FALSE(samples.empty());
    // This also checks that the stamps start from 0 after the seek, wherever in the file reading
    // resumed.
    ExpectContiguous(samples, 8000, 16000);
    std::vector<uint8_t> expected = ReferencePcm(path, c.percent, 8000);
    if (c.expectedSamples) {
        EXPECT_EQ(c.expectedSamples, samples.size());
        // The reference runs to the end of the data, so it is cut to the expected buffers. The
        // minimum matters because resize would otherwise pad a short reference with zeros.
        expected.resize(std::min(expected.size(), c.expectedSamples * 8000));
    }
    EXPECT_TRUE(graph.Pcm() == expected) << graph.Pcm().size() << " bytes, expected " << expected.size();
}

INSTANTIATE_TEST_SUITE_P(Positions, GraphSeekTest,
                         ::testing::Values(SeekCase {"Current1230ms", 12300000, -1, 12, 0},
                                           SeekCase {"Current7s", 7 * kSecond, -1, 70, 0},
                                           SeekCase {"StopInsideABuffer", 0, 12000000, 0, 3},
                                           SeekCase {"StopOnABufferEdge", 0, 10000000, 0, 2},
                                           SeekCase {"CurrentAndStop", 5 * kSecond, 6 * kSecond + 1, 50, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Moves the source of a graph whose streaming thread is held in the grabber
// to current, then lets the thread go: a seek flushes, so it cannot complete
// while the thread is held. The thread is let go once the new position
// shows, from when nothing of the old place is delivered.
HRESULT SeekWhileHeld(TestGraph& graph, REFERENCE_TIME current)
{
    // Written by the seeker thread and read here only after that thread has ended, so it needs no
    // lock.
    HRESULT hr = E_PENDING;
    HANDLE seeker = StartFunctionThread([&] {
        LONGLONG at = current, stop = 0;
        hr = graph.SourceSeeking()->SetPositions(&at, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning);
    });
    if (!seeker)
        return E_FAIL;
    const DWORD started = GetTickCount();
    LONGLONG position = -1;
    // The position is polled because SetPositions itself cannot return yet. After 10 s the loop
    // gives up and the gate is opened anyway, since the seek could not finish with the streaming
    // thread still held.
    while (SUCCEEDED(graph.SourceSeeking()->GetCurrentPosition(&position)) && position != current &&
           GetTickCount() - started < 10000)
        Sleep(1);
    graph.ReleaseGate();
    // The seeker uses hr, current and graph by reference, so this function must not return while
    // it is still running.
    if (WaitForSingleObject(seeker, 10000) != WAIT_OBJECT_0)
        FailHung("SetPositions", 10000);
    CloseHandle(seeker);
    return hr;
}

TEST_F(GraphTest, SeekWhileRunningFlushesAndDecodesFromThePercentStampedFromZero)
{
    const std::string path = VoiceFile("running.qbx", 10.0);
    TestGraph graph;
    ASSERT_HR(S_OK, graph.Build(Widen(path)));
    // Index 2 is the third sample, so exactly three buffers, 1.5 s of sound, have been recorded
    // when the seek starts. It is set before Run, because the samples could otherwise pass before
    // the gate is armed.
    graph.HoldAtSample(2);
    // Run may return S_FALSE while the graph is still changing state, so success is tested rather
    // than S_OK.
    ASSERT_TRUE(SUCCEEDED(graph.Run()));
    ASSERT_TRUE(graph.WaitHeld(10000));

    EXPECT_HR(S_OK, SeekWhileHeld(graph, 5 * kSecond));
    long code = 0;
    ASSERT_HR(S_OK, graph.WaitForCompletion(20000, &code));
    EXPECT_EQ(EC_COMPLETE, code);

    // The three samples delivered before, then the file from 50 %.
    const std::vector<SampleRecord> samples = graph.Samples();
    ASSERT_GT(samples.size(), 4u);
    // Samples 0 to 2 came before the seek, which makes index 3 the first one from the new place.
    EXPECT_EQ(0, samples[3].start);
    const std::vector<uint8_t> pcm = graph.Pcm();
    // The last argument limits the reference to the three buffers, 24000 bytes. The part from 50 %
    // is then appended, because the collector was not cleared in between.
    std::vector<uint8_t> expected = ReferencePcm(path, 0, 8000, 3 * 8000);
    const std::vector<uint8_t> after = ReferencePcm(path, 50, 8000);
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_TRUE(pcm == expected) << pcm.size() << " bytes, expected " << expected.size();
}

TEST_F(GraphTest, SeekThroughTheGraphWhileRunningUnderItsClock)
{
    // The renderer holds each sample until its time on the graph's clock. A
    // seek of the graph (which reaches the source through the renderer and
    // the grabber) drops the sample held there and delivers the new place
    // at once. The seek comes between two samples' times, a quarter of a
    // second before the held one's: without the flush that sample would keep
    // the stream until then.
    const std::string path = VoiceFile("clocked.qbx", 6.0);
    TestGraph graph;
    ASSERT_HR(S_OK, graph.Build(Widen(path)));
    ASSERT_HR(S_OK, graph.Graph()->SetDefaultSyncSource());
    ComPtr<IMediaSeeking> graphSeeking;
    ASSERT_HR(S_OK, graph.Graph()->QueryInterface(IID_IMediaSeeking, graphSeeking.PutVoid()));
    ASSERT_TRUE(SUCCEEDED(graph.Run()));
    // Samples are due at 0, 0.5, 1.0 and 1.5 s, so after 1.25 s the renderer should be waiting
    // with the one for 1.5. The grabber sits before the renderer and has already recorded it.
    Sleep(1250);

    // Taken before the seek, so the arrival time of the first new sample cannot be earlier and the
    // unsigned difference below cannot wrap below zero.
    const DWORD seeked = GetTickCount();
    LONGLONG current = 3 * kSecond, stop = 0;
    ASSERT_HR(S_OK,
              graphSeeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning));
    long code = 0;
    ASSERT_HR(S_OK, graph.WaitForCompletion(20000, &code));
    const DWORD rest = GetTickCount() - seeked;
    EXPECT_EQ(EC_COMPLETE, code);
    // Three of the six seconds remain after the seek, and on a clock they take about that long.
    // Without a clock they would be over almost at once; the bounds leave room for scheduling.
    EXPECT_GE(rest, 2000u) << "the rest of the file did not take its time";
    EXPECT_LE(rest, 3700u) << "the rest of the file played late";

    // What had come of the old place, then the new place whole, stamped
    // from 0 and delivered right after the seek.
    const std::vector<SampleRecord> samples = graph.Samples();
    const std::vector<uint8_t> pcm = graph.Pcm();
    const std::vector<uint8_t> after = ReferencePcm(path, 50, 8000);
    ASSERT_GT(pcm.size(), after.size());
    // How much of the old place got through depends on timing, so it is not fixed in advance. The
    // new place is known to be 3 s, or 48000 bytes, and whatever precedes it must be old.
    const size_t before = pcm.size() - after.size();
    // The old part has to consist of full buffers; only then does before / 8000 give the index of
    // the first sample after the seek.
    ASSERT_EQ(0u, before % 8000);
    EXPECT_GE(before, 2u * 8000) << "a second had played";
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + before, ReferencePcm(path, 0, 8000, before).begin()));
    EXPECT_TRUE(std::equal(after.begin(), after.end(), pcm.begin() + before)) << "the new place, whole";
    const SampleRecord& first = samples.at(before / 8000);
    EXPECT_EQ(0, first.start);
    EXPECT_LT(first.arrivedMs - seeked, 250u) << "the new place came late";
}

TEST_F(GraphTest, PlaysAgainAfterTheEndOfTheData)
{
    // 3.3 s: six full buffers, then the seventh meets the end of the data.
    const std::string path = VoiceFile("replay.qbx", 3.3);
    TestGraph graph;
    ASSERT_HR(S_OK, graph.Build(Widen(path)));
    ASSERT_EQ(EC_COMPLETE, graph.RunToEnd());

    // Stopped, repositioned, run again.
    ASSERT_HR(S_OK, graph.Stop());
    // Cleared after Stop, when the earlier run delivers nothing more. Clearing also restarts the
    // sample count that HoldAtSample uses.
    graph.Clear();
    // Multiplied before dividing to stay in integers: 2.5 s. Of 3.3 s that is 75.76 %, which is
    // expected to round to 76 rather than be cut to 75.
    LONGLONG current = 25 * kSecond / 10, stop = 0;
    EXPECT_HR(S_OK, graph.SourceSeeking()->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                                                        AM_SEEKING_NoPositioning));
    ASSERT_EQ(EC_COMPLETE, graph.RunToEnd());
    EXPECT_TRUE(graph.Pcm() == ReferencePcm(path, 76, 8000));
    ASSERT_FALSE(graph.Samples().empty());
    EXPECT_EQ(0, graph.Samples().front().start);

    // Repositioned while the sample that met the end is still on its way.
    ASSERT_HR(S_OK, graph.Stop());
    graph.Clear();
    current = 0;
    EXPECT_HR(S_OK, graph.SourceSeeking()->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                                                        AM_SEEKING_NoPositioning));
    // Index 6 is the seventh sample: 3.3 s is 52800 bytes, six buffers of 8000 and a last one of
    // 4800. Holding it means the source has already read to the end of the data when the seek
    // comes.
    graph.HoldAtSample(6);
    ASSERT_TRUE(SUCCEEDED(graph.Run()));
    ASSERT_TRUE(graph.WaitHeld(10000));
    EXPECT_HR(S_OK, SeekWhileHeld(graph, 2 * kSecond));
    long code = 0;
    ASSERT_HR(S_OK, graph.WaitForCompletion(20000, &code));
    EXPECT_EQ(EC_COMPLETE, code);
    std::vector<uint8_t> expected = ReferencePcm(path, 0, 8000);
    // 2 s of 3.3 s is 60.6 %, rounded to 61. The whole file was recorded before the seek, so the
    // expected bytes are all of it followed by this part.
    const std::vector<uint8_t> again = ReferencePcm(path, 61, 8000);
    expected.insert(expected.end(), again.begin(), again.end());
    EXPECT_TRUE(graph.Pcm() == expected) << graph.Pcm().size() << " bytes, expected " << expected.size();
    ASSERT_GT(graph.Samples().size(), 7u);
    // Seven samples came from the first pass, so index 7 is the first after the seek.
    EXPECT_EQ(0, graph.Samples()[7].start);
}

TEST_F(GraphTest, RendererAndGraphReachTheSourcePositionsThroughThePin)
{
    const std::string path = VoiceFile("through.qbx", 4.0);
    TestGraph graph;
    ASSERT_HR(S_OK, graph.Build(Widen(path)));

    IMediaSeeking* rendererSeeking = nullptr;
    ASSERT_HR(S_OK, graph.Renderer()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&rendererSeeking)));
    LONGLONG duration = 0;
    EXPECT_HR(S_OK, rendererSeeking->GetDuration(&duration));
    EXPECT_EQ(4 * kSecond, duration);
    LONGLONG current = 3 * kSecond, stop = 0;
    EXPECT_HR(S_OK,
              rendererSeeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning));
    rendererSeeking->Release();
    LONGLONG position = 0;
    // The seek was made on the renderer but is read back at the source, which shows that it
    // travelled upstream through the grabber.
    EXPECT_HR(S_OK, graph.SourceSeeking()->GetCurrentPosition(&position));
    EXPECT_EQ(3 * kSecond, position);

    IMediaSeeking* graphSeeking = nullptr;
    ASSERT_HR(S_OK, graph.Graph()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&graphSeeking)));
    // Reset so that the value left by the renderer's answer cannot pass for the graph's.
    duration = 0;
    EXPECT_HR(S_OK, graphSeeking->GetDuration(&duration));
    EXPECT_EQ(4 * kSecond, duration);
    graphSeeking->Release();

    // Plays from the position set through the renderer, 3 s of 4 s or 75 %, so the seek must have
    // moved the reader and not just the reported position.
    ASSERT_EQ(EC_COMPLETE, graph.RunToEnd());
    EXPECT_TRUE(graph.Pcm() == ReferencePcm(path, 75, 8000));
}

TEST_F(GraphTest, AddSourceFilterFindsTheFilterByExtensionAndByCheckBytes)
{
    // Both files have the same kind of content. The .dat name gives no hint of the format, so the
    // second can only be recognised by its bytes.
    for (const char* name : {"by-extension.qbx", "by-check-bytes.dat"}) {
        SCOPED_TRACE(name);
        const std::string path = VoiceFile(name, 1.2);
        TestGraph graph;
        ASSERT_HR(S_OK, graph.BuildWithAddSourceFilter(Widen(path)));
        CLSID clsid = GUID_NULL;
        EXPECT_HR(S_OK, graph.Source()->GetClassID(&clsid));
        // The graph chose the filter itself here, so its class ID is checked before the sound it
        // delivers.
        EXPECT_TRUE(IsEqualCLSID(kClsidQbxSource, clsid));
        ASSERT_EQ(EC_COMPLETE, graph.RunToEnd());
        EXPECT_TRUE(graph.Pcm() == ReferencePcm(path, 0, 8000));
    }
}

TEST_F(GraphTest, RenderFileBuildsAPlayableGraphWithTheFilter)
{
    const std::string path = VoiceFile("render.qbx", 1.0);
    IGraphBuilder* graph = nullptr;
    // TestGraph is not used because it adds and connects its filters itself; here RenderFile has
    // to find the source and complete the graph.
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&graph)));
    // A renderer already in the graph is tried first, so no sound device
    // is needed.
    IBaseFilter* renderer = nullptr;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&renderer)));
    ASSERT_HR(S_OK, graph->AddFilter(renderer, L"null"));
    EXPECT_HR(S_OK, graph->RenderFile(Widen(path).c_str(), nullptr));

    IEnumFilters* filters = nullptr;
    ASSERT_HR(S_OK, graph->EnumFilters(&filters));
    IBaseFilter* filter = nullptr;
    bool found = false;
    // Next returns S_OK only while it can supply the filter asked for, so the loop ends with the
    // list. Each filter comes with a reference that is released after its class ID is read.
    while (filters->Next(1, &filter, nullptr) == S_OK) {
        CLSID clsid = GUID_NULL;
        filter->GetClassID(&clsid);
        found = found || IsEqualCLSID(clsid, kClsidQbxSource);
        filter->Release();
    }
    filters->Release();
    EXPECT_TRUE(found);

    IMediaFilter* mediaFilter = nullptr;
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    ASSERT_HR(S_OK, graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mediaFilter)));
    ASSERT_HR(S_OK, graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)));
    ASSERT_HR(S_OK, graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events)));
    // Without a reference clock the renderer does not wait for sample times, so the second of
    // sound plays as fast as it decodes. It is set before Run because the clock cannot be changed
    // while the graph is running.
    EXPECT_HR(S_OK, mediaFilter->SetSyncSource(nullptr));
    EXPECT_TRUE(SUCCEEDED(control->Run()));
    long code = 0;
    EXPECT_HR(S_OK, events->WaitForCompletion(20000, &code));
    EXPECT_EQ(EC_COMPLETE, code);
    control->Stop();
    events->Release();
    control->Release();
    mediaFilter->Release();
    renderer->Release();
    graph->Release();
}

TEST_F(GraphTest, EightGraphsPlayAndSeekAtOnce)
{
    constexpr int kGraphs = 8;
    std::vector<std::string> paths;
    // Lengths run from 4.0 to 6.1 s, the codings cycle through 0, 1 and 2, and each seed is
    // different. A graph that picked up another's data or state would therefore not match its own
    // reference.
    for (int i = 0; i < kGraphs; ++i)
        paths.push_back(VoiceFile(("many" + std::to_string(i) + ".qbx").c_str(), 4.0 + i * 0.3, i % 3, 8000, i + 1));

    std::atomic<int> good {0};
    std::vector<HANDLE> threads;
    for (int i = 0; i < kGraphs; ++i) {
        // i is captured by value because the loop changes it. paths and good are captured by
        // reference and must outlive the threads, which the waits below ensure.
        threads.push_back(StartFunctionThread([&, i] {
            // Each thread has to initialise COM for itself. Declared before the graph, so it is
            // destroyed after the graph has released its interfaces.
            ScopedCoInit com;
            TestGraph graph;
            if (graph.Build(Widen(paths[i])) != S_OK || graph.RunToEnd() != EC_COMPLETE)
                return;
            const bool first = graph.Pcm() == ReferencePcm(paths[i], 0, 8000);
            graph.Stop();
            graph.Clear();
            // Thread 0 seeks to 0.5 s and thread 7 to 4 s, so each place lies inside its file; the
            // shortest is 4.0 s.
            LONGLONG current = (i + 1) * kSecond / 2, stop = 0;
            graph.SourceSeeking()->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                                                AM_SEEKING_NoPositioning);
            LONGLONG duration = 0;
            graph.SourceSeeking()->GetDuration(&duration);
            // Rounded to the nearest percent like the source's seek: thread 0 asks for 0.5 s of
            // 4.0 s, 12.5 %, and expects 13; thread 1 asks for 1.0 s of 4.3 s, 23.3 %, and expects
            // 23.
            const int percent = static_cast<int>(100.0 * current / duration + 0.5);
            // Only a thread whose first play and play after the seek both match is counted, so an
            // early return or a mismatch shows as a total below eight.
            if (graph.RunToEnd() == EC_COMPLETE && first && graph.Pcm() == ReferencePcm(paths[i], percent, 8000))
                ++good;
        }));
    }
    for (HANDLE thread : threads) {
        ASSERT_NE(nullptr, thread);
        if (WaitForSingleObject(thread, 60000) != WAIT_OBJECT_0)
            FailHung("eight graphs", 60000);
        CloseHandle(thread);
    }
    EXPECT_EQ(kGraphs, good.load());
}

TEST_F(GraphTest, ReconnectsInTheFileFormatAfterPlaying)
{
    // A stopped filter has closed its file; the pin still accepts and sizes
    // buffers for the loaded file's format when it is connected again.
    const std::string path = VoiceFile("reconnect.qbx", 1.2, 0, 11025);
    TestGraph graph;
    ASSERT_HR(S_OK, graph.Build(Widen(path)));
    ASSERT_EQ(EC_COMPLETE, graph.RunToEnd());
    ASSERT_HR(S_OK, graph.Stop());

    IPin* source = graph.SourcePin();
    IPin* downstream = nullptr;
    ASSERT_HR(S_OK, source->ConnectedTo(&downstream));
    // Disconnect works on one pin only, so both ends have to be disconnected before they can be
    // joined again.
    ASSERT_HR(S_OK, graph.Graph()->Disconnect(source));
    ASSERT_HR(S_OK, graph.Graph()->Disconnect(downstream));
    // ConnectDirect inserts no other filters, and the null type leaves the format to the pins. The
    // result is kept so that downstream is released before an assertion can leave the test.
    const HRESULT reconnected = graph.Graph()->ConnectDirect(source, downstream, nullptr);
    downstream->Release();
    ASSERT_HR(S_OK, reconnected);

    AM_MEDIA_TYPE mt = {};
    ASSERT_HR(S_OK, source->ConnectionMediaType(&mt));
    // Checked before the cast below. nSamplesPerSec lies within the part that PCMWAVEFORMAT and
    // WAVEFORMATEX share, so the shorter structure is enough for reading it.
    ASSERT_GE(mt.cbFormat, sizeof(PCMWAVEFORMAT));
    EXPECT_EQ(11025u, reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat)->nSamplesPerSec);
    // The format block of a type returned by ConnectionMediaType belongs to the caller.
    CoTaskMemFree(mt.pbFormat);
    IMemAllocator* allocator = graph.ConnectionAllocator();
    ASSERT_NE(nullptr, allocator);
    ALLOCATOR_PROPERTIES props = {};
    EXPECT_HR(S_OK, allocator->GetProperties(&props));
    allocator->Release();
    EXPECT_EQ(11024, props.cbBuffer);

    graph.Clear();
    ASSERT_EQ(EC_COMPLETE, graph.RunToEnd());
    EXPECT_FALSE(graph.Pcm().empty());
    EXPECT_HR(S_OK, graph.Stop());
}

TEST_F(GraphTest, SurvivesRepeatedStateChangesWithSeeks)
{
    const std::string path = VoiceFile("states.qbx", 6.0);
    TestGraph graph;
    ASSERT_HR(S_OK, graph.Build(Widen(path)));
    const DWORD started = GetTickCount();
    for (int i = 0; i < 12; ++i) {
        // Seeks go to 0, 1, ... 5 s and round again, each made while the graph is stopped. Even
        // rounds only pause and odd ones also run, and the sleep of 0 to 2 ms lets Stop meet the
        // streaming thread at different points.
        LONGLONG current = (i % 6) * kSecond, stop = 0;
        EXPECT_HR(S_OK, graph.SourceSeeking()->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                                                            AM_SEEKING_NoPositioning));
        EXPECT_TRUE(SUCCEEDED(graph.Pause()));
        if (i % 2) {
            EXPECT_TRUE(SUCCEEDED(graph.Run()));
        }
        Sleep(i % 3);
        EXPECT_HR(S_OK, graph.Stop());
    }
    EXPECT_LT(GetTickCount() - started, 30000u);

    // Drops whatever the short runs delivered, so that the final play from 3 s of 6 s, 50 %, is
    // compared alone. It shows that the earlier rounds left no position or end state behind.
    graph.Clear();
    LONGLONG current = 3 * kSecond, stop = 0;
    EXPECT_HR(S_OK, graph.SourceSeeking()->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                                                        AM_SEEKING_NoPositioning));
    ASSERT_EQ(EC_COMPLETE, graph.RunToEnd());
    EXPECT_TRUE(graph.Pcm() == ReferencePcm(path, 50, 8000));
    EXPECT_EQ(0, graph.Samples().front().start);
}

TEST_F(GraphTest, VoiceDataCutInsideACodeWordPlaysWhatIsWhole)
{
    qbxformat::FormatFields format;
    format.coding = 1;
    const std::string cut = dir_ + "cut.qbx";
    std::vector<uint8_t> data = EncodeVoiceData(1, VoiceSignal(9000));
    // Removing one byte leaves the last code words incomplete while the data before them stays
    // decodable.
    data.resize(data.size() - 1);
    ASSERT_TRUE(WriteFileBytes(cut, BuildQbxFile(format, data)));
    TestGraph cutGraph;
    ASSERT_HR(S_OK, cutGraph.Build(Widen(cut)));
    ASSERT_EQ(EC_COMPLETE, cutGraph.RunToEnd());
    EXPECT_TRUE(cutGraph.Pcm() == ReferencePcm(cut, 0, 8000));
    // The reference comes from the same reader, so both sides could be empty and still match; this
    // rules that out.
    EXPECT_FALSE(cutGraph.Pcm().empty());
}

TEST_F(GraphTest, ModuleCanUnloadOnceEveryGraphIsReleased)
{
    {
        const std::string path = VoiceFile("unload.qbx", 1.0);
        TestGraph graph;
        ASSERT_HR(S_OK, graph.Build(Widen(path)));
        // S_FALSE shows that the module counts the live filter. The inner scope then ends, which
        // destroys the graph and its references before the second check.
        EXPECT_HR(S_FALSE, RegisteredModuleEnvironment::CanUnloadNow());
        ASSERT_EQ(EC_COMPLETE, graph.RunToEnd());
    }
    EXPECT_HR(S_OK, RegisteredModuleEnvironment::CanUnloadNow());
}

}  // namespace

// GoogleTest takes ownership of the environment, sets it up before the first test and tears it
// down after the last. Tests defined below main still run, because they are registered by static
// initialisers before main starts.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new RegisteredModuleEnvironment);
    return RUN_ALL_TESTS();
}

namespace {

TEST_F(GraphTest, QbxplayWritesTheSameWavAsTheDecodeTool)
{
    const std::string input = VoiceFile("tool.qbx", 3.7, 2);
    const std::string played = dir_ + "played.wav";
    const std::string decoded = dir_ + "decoded.wav";
    // The paths are quoted so that a directory name with spaces stays one argument.
    ASSERT_EQ(0, RunBesideTest("\"" + PathBesideTestExe("qbxplay.exe") + "\" \"" + input + "\" -o \"" + played +
                               "\" --quiet"));
    ASSERT_EQ(
        0, RunBesideTest("\"" + PathBesideTestExe("qbx.exe") + "\" decode -o \"" + decoded + "\" \"" + input + "\""));
    const std::vector<uint8_t> a = ReadFileBytes(played);
    // A plain WAV header with its fmt and data chunks takes 44 bytes, so both tools writing only a
    // header, or nothing, cannot count as agreement.
    ASSERT_GT(a.size(), 44u);
    EXPECT_TRUE(a == ReadFileBytes(decoded));

    // A file no filter can play is reported, not written.
    const std::string text = dir_ + "notes.txt";
    // A hundred equal text bytes under a .txt name offer neither the extension nor the content of
    // a voice file.
    ASSERT_TRUE(WriteFileBytes(text, std::vector<uint8_t>(100, 'x')));
    EXPECT_NE(0, RunBesideTest("\"" + PathBesideTestExe("qbxplay.exe") + "\" \"" + text + "\" -o \"" + dir_ +
                               "none.wav\" --quiet"));
    EXPECT_TRUE(ReadFileBytes(dir_ + "none.wav").empty());
}

}  // namespace
