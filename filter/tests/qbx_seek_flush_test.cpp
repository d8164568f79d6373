// A seek while the stream delivers, seen from a scripted downstream pin: the
// flush, the new segment and the first sample of the new place, in that
// order and with the right values, and nothing of the old place after the
// flush. A new stop alone, and any change while stopped, send nothing.
#include <objbase.h>
#include <strmif.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filter/tests/qbx_graph_harness.h"
#include "filter/tests/qbx_test_files.h"
#include "framework/tests/fake_peers.h"
#include "framework/tests/stream_watchdog.h"
#include "framework/tests/test_support.h"

using namespace qbxtest;
using fakepeer::PeerEvent;

namespace {

constexpr REFERENCE_TIME kSecond = 10000000;
constexpr REFERENCE_TIME kHalfSecond = kSecond / 2;
constexpr size_t kBuffer = 8000;  // half a second of 8000 samples/s mono
constexpr DWORD kBound = 10000;

// A loaded 5 s file whose output pin is connected to a scripted peer that
// logs what it is sent.
class QbxSeekFlush : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = MakeTestDirectory("flush");
        path_ = dir_ + "five.qbx";
        ASSERT_TRUE(WriteVoiceFile(path_, 5.0));
        ASSERT_HR(S_OK,
                  CoCreateInstance(kClsidQbxSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter_.PutVoid()));
        ComPtr<IFileSourceFilter> file;
        ASSERT_HR(S_OK, filter_->QueryInterface(IID_IFileSourceFilter, file.PutVoid()));
        ASSERT_HR(S_OK, file->Load(Widen(path_).c_str(), nullptr));
        ASSERT_HR(S_OK, filter_->QueryInterface(IID_IMediaSeeking, seeking_.PutVoid()));
        ASSERT_HR(S_OK, filter_->JoinFilterGraph(&graph_, L"flush"));
        pin_ = FindPin(filter_.Get(), PINDIR_OUTPUT);
        ASSERT_TRUE(pin_);
        peer_.script.logCalls = true;
        peer_.script.logData = true;
        ASSERT_HR(S_OK, pin_->Connect(&peer_, nullptr));
    }

    void TearDown() override
    {
        if (filter_) {
            RunBounded("stop at tear-down", kBound, [&] { filter_->Stop(); });
            if (pin_)
                pin_->Disconnect();
            peer_.Disconnect();
            filter_->JoinFilterGraph(nullptr, nullptr);
        }
        pin_.Reset();
        seeking_.Reset();
        filter_.Reset();
        EXPECT_EQ(1, peer_.Refs());
        RemoveTestDirectory(dir_);
    }

    HRESULT SetPositions(REFERENCE_TIME current, DWORD currentFlags, REFERENCE_TIME stop, DWORD stopFlags)
    {
        HRESULT hr = E_PENDING;
        RunBounded("SetPositions", kBound,
                   [&] { hr = seeking_->SetPositions(&current, currentFlags, &stop, stopFlags); });
        return hr;
    }
    bool WaitForEnd()
    {
        const DWORD start = GetTickCount();
        while (peer_.calls.endOfStream.load() == 0) {
            if (GetTickCount() - start > kBound)
                return false;
            Sleep(2);
        }
        return true;
    }

    ScopedCoInit com_;
    std::string dir_, path_;
    ComPtr<IBaseFilter> filter_;
    ComPtr<IMediaSeeking> seeking_;
    ComPtr<IPin> pin_;
    fakepeer::CFakeInputPin peer_ {fakepeer::Lifetime::OwnedByTest};
    fakepeer::CFakeEventGraph graph_;
};

class QbxSeekFlushWhileActive : public QbxSeekFlush, public ::testing::WithParamInterface<FILTER_STATE> {};

TEST_P(QbxSeekFlushWhileActive, FlushesThenPlaysTheNewPlaceAsANewSegment)
{
    // The third sample waits downstream, as a renderer holds one until its
    // time, when the stream is moved to 2.5 s (50 %).
    peer_.script.holdReceive = 2;
    ASSERT_HR(S_OK, GetParam() == State_Paused ? filter_->Pause() : filter_->Run(0));
    ASSERT_TRUE(peer_.WaitHeld(kBound));
    EXPECT_HR(S_OK, SetPositions(25 * kSecond / 10, AM_SEEKING_AbsolutePositioning, 0, AM_SEEKING_NoPositioning));
    ASSERT_TRUE(WaitForEnd());
    ASSERT_HR(S_OK, filter_->Stop());

    const std::vector<PeerEvent> log = peer_.Log();
    const std::vector<uint8_t> fromStart = ReferencePcm(path_, 0, kBuffer);
    size_t i = 0;
    size_t old = 0;
    for (; i < log.size() && log[i].kind == PeerEvent::Sample; ++i, ++old) {
        EXPECT_TRUE(std::equal(log[i].data.begin(), log[i].data.end(), fromStart.begin() + old * kBuffer));
        EXPECT_EQ(static_cast<REFERENCE_TIME>(old) * kHalfSecond, log[i].start);
    }
    EXPECT_EQ(3u, old) << "the held sample was the third";
    ASSERT_LT(i, log.size());
    EXPECT_EQ(PeerEvent::BeginFlush, log[i].kind);
    // Inside the flush at most a refused sample of the old place.
    for (++i; i < log.size() && log[i].kind == PeerEvent::Sample; ++i) {
        EXPECT_TRUE(log[i].flushing);
    }
    ASSERT_LT(i + 1, log.size());
    EXPECT_EQ(PeerEvent::EndFlush, log[i].kind);
    const PeerEvent& segment = log[++i];
    EXPECT_EQ(PeerEvent::NewSegment, segment.kind);
    EXPECT_EQ(25 * kSecond / 10, segment.start) << "the position asked for";
    EXPECT_EQ(5 * kSecond, segment.stop) << "the stop position";
    EXPECT_EQ(1.0, segment.rate);

    // From there the file as decoded from 50 %, stamped from 0 without a
    // gap, the first sample a discontinuity, then the end.
    std::vector<uint8_t> pcm;
    REFERENCE_TIME expectedStart = 0;
    for (++i; i < log.size() && log[i].kind == PeerEvent::Sample; ++i) {
        SCOPED_TRACE("new sample " + std::to_string(pcm.size() / kBuffer));
        EXPECT_FALSE(log[i].flushing);
        EXPECT_HR(S_OK, log[i].timeResult);
        EXPECT_EQ(expectedStart, log[i].start);
        EXPECT_EQ(pcm.empty(), log[i].discontinuity);
        expectedStart = log[i].stop;
        pcm.insert(pcm.end(), log[i].data.begin(), log[i].data.end());
    }
    EXPECT_TRUE(pcm == ReferencePcm(path_, 50, kBuffer)) << pcm.size() << " bytes";
    ASSERT_EQ(i + 1, log.size()) << "only the end follows";
    EXPECT_EQ(PeerEvent::EndOfStream, log[i].kind);
    EXPECT_TRUE(graph_.Events().empty());

    LONGLONG position = 0;
    EXPECT_HR(S_OK, seeking_->GetCurrentPosition(&position));
    EXPECT_EQ(25 * kSecond / 10 + expectedStart, position);
}

INSTANTIATE_TEST_SUITE_P(States, QbxSeekFlushWhileActive, ::testing::Values(State_Paused, State_Running),
                         [](const ::testing::TestParamInfo<FILTER_STATE>& info) {
                             return std::string(info.param == State_Paused ? "Paused" : "Running");
                         });

TEST_F(QbxSeekFlush, ANewStopAloneSendsNothingAndTheStreamGoesOn)
{
    peer_.script.holdReceive = 2;
    ASSERT_HR(S_OK, filter_->Run(0));
    ASSERT_TRUE(peer_.WaitHeld(kBound));
    EXPECT_HR(S_OK, SetPositions(0, AM_SEEKING_NoPositioning, 4 * kSecond, AM_SEEKING_AbsolutePositioning));
    peer_.ReleaseHold();
    ASSERT_TRUE(WaitForEnd());

    // On to the first fill at or past the new stop, stamped on from 0.
    const std::vector<PeerEvent> log = peer_.Log();
    ASSERT_EQ(9u, log.size());
    std::vector<uint8_t> pcm;
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(PeerEvent::Sample, log[i].kind);
        EXPECT_EQ(static_cast<REFERENCE_TIME>(i) * kHalfSecond, log[i].start);
        EXPECT_FALSE(log[i].discontinuity);
        pcm.insert(pcm.end(), log[i].data.begin(), log[i].data.end());
    }
    EXPECT_EQ(PeerEvent::EndOfStream, log[8].kind);
    EXPECT_TRUE(pcm == ReferencePcm(path_, 0, kBuffer, 8 * kBuffer));
    EXPECT_EQ(0, peer_.calls.beginFlush.load() + peer_.calls.endFlush.load() + peer_.calls.newSegment.load());
}

TEST_F(QbxSeekFlush, ChangesWhileStoppedSendNothing)
{
    EXPECT_HR(S_OK,
              SetPositions(2 * kSecond, AM_SEEKING_AbsolutePositioning, 4 * kSecond, AM_SEEKING_AbsolutePositioning));
    EXPECT_HR(S_OK, SetPositions(kSecond, AM_SEEKING_RelativePositioning, 0, AM_SEEKING_NoPositioning));
    EXPECT_TRUE(peer_.Log().empty());

    // The next start plays from 3 s (60 %) to the stop, with no segment or
    // discontinuity of its own.
    ASSERT_HR(S_OK, filter_->Pause());
    ASSERT_TRUE(WaitForEnd());
    const std::vector<PeerEvent> log = peer_.Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(PeerEvent::Sample, log[0].kind);
    EXPECT_EQ(0, log[0].start);
    EXPECT_FALSE(log[0].discontinuity);
    EXPECT_EQ(0, peer_.calls.beginFlush.load() + peer_.calls.endFlush.load() + peer_.calls.newSegment.load());
}

}  // namespace
