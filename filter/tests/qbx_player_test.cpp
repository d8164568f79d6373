// Real players on the sound device: the Windows Media Player control and
// qbxplay --play play the bundled sample through the platform's DirectSound
// renderer and its clock, and what reaches the device (recorded by the test
// run, see sound_capture.h) is compared bit for bit with what the decode
// tool and qbxplay write. These take real time: a few seconds each.
#include <windows.h>
#include <objbase.h>
#include <wmp.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "filter/tests/qbx_module_fixture.h"
#include "filter/tests/qbx_test_files.h"
#include "filter/tests/sound_capture.h"
#include "filter/tests/wmp_control.h"
#include "framework/tests/test_support.h"

using namespace qbxtest;

namespace {

constexpr DWORD kPlayBound = 20000;  // ms for the sample's 5.2 s to play
constexpr DWORD kSettleMs = 600;     // for the device's last samples to be recorded
// Silence that a loaded host may make the device insert, in all.
constexpr size_t kMostInserted = kCaptureRate / 10;

std::string SamplePath()
{
    std::string path = std::string(QBX_SOURCE_DIR) + "/samples/speech.qbx";
    for (char& c : path)
        c = c == '/' ? '\\' : c;
    return path;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(capture_.Open(&error)) << error;
        dir_ = MakeTestDirectory("player");
    }
    void TearDown() override { RemoveTestDirectory(dir_); }

    // What the decode tool makes of the sample.
    std::vector<int16_t> Decoded()
    {
        const std::string wav = dir_ + "decoded.wav";
        EXPECT_EQ(0, RunBesideTest(Quoted(PathBesideTestExe("qbx.exe")) + " decode -o " + Quoted(wav) + " " +
                                   Quoted(SamplePath())));
        return ReadWavSamples(wav);
    }
    // What qbxplay writes of the sample from seconds on.
    std::vector<int16_t> WrittenFrom(const char* seconds)
    {
        const std::string wav = dir_ + "from.wav";
        EXPECT_EQ(0, RunBesideTest(Quoted(PathBesideTestExe("qbxplay.exe")) + " " + Quoted(SamplePath()) + " -o " +
                                   Quoted(wav) + " --start " + seconds + " --quiet"));
        return ReadWavSamples(wav);
    }

    ScopedCoInit com_ {COINIT_APARTMENTTHREADED};
    SoundCapture capture_;
    std::string dir_;
};

TEST_F(PlayerTest, MediaPlayerControlPlaysTheWholeSampleBitForBit)
{
    const std::vector<int16_t> expected = Decoded();
    ASSERT_FALSE(expected.empty());
    MediaPlayerControl player;
    ASSERT_HR(S_OK, player.Create());
    const uint64_t mark = capture_.Mark();
    ASSERT_HR(S_OK, player.Open(Widen(SamplePath())));
    ASSERT_HR(S_OK, player.Play());
    ASSERT_TRUE(player.WaitForState(wmppsMediaEnded, kPlayBound)) << "the control never reported the end";
    player.Pump(kSettleMs);
    EXPECT_HR(S_OK, player.Close());

    const std::vector<int16_t> heard = capture_.Since(mark);
    const Heard sample = FindHeard(heard, expected);
    ASSERT_TRUE(sample.found) << "nothing of the sample reached the device";
    EXPECT_EQ(expected.size(), sample.matched) << "samples that reached the device unchanged";
    EXPECT_LE(sample.inserted, kMostInserted) << "samples of silence within the sample";
    std::printf("media player: %zu of %zu samples heard (%zu of silence inserted), from %.3f s after the start\n",
                sample.matched, expected.size(), sample.inserted, static_cast<double>(sample.at) / kCaptureRate);
}

TEST_F(PlayerTest, MediaPlayerControlSeekWhilePlayingIsHeardAtOnceFromWhereItLands)
{
    // One second in, the control moves to 2.5 s. The old place is heard up
    // to there, then after a short gap the new place from its very first
    // sample: what qbxplay writes from 2.5 s.
    const std::vector<int16_t> fromStart = Decoded();
    const std::vector<int16_t> landing = WrittenFrom("2.5");
    ASSERT_FALSE(fromStart.empty());
    ASSERT_FALSE(landing.empty());
    MediaPlayerControl player;
    ASSERT_HR(S_OK, player.Create());
    const uint64_t mark = capture_.Mark();
    ASSERT_HR(S_OK, player.Open(Widen(SamplePath())));
    ASSERT_HR(S_OK, player.Play());
    ASSERT_TRUE(player.WaitForState(wmppsPlaying, kPlayBound));
    ASSERT_TRUE(player.WaitForPosition(1.0, kPlayBound));
    ASSERT_HR(S_OK, player.Seek(2.5));
    ASSERT_TRUE(player.WaitForState(wmppsMediaEnded, kPlayBound)) << "the control never reported the end";
    player.Pump(kSettleMs);
    EXPECT_HR(S_OK, player.Close());

    const std::vector<int16_t> heard = capture_.Since(mark);
    const Heard before = FindHeard(heard, fromStart);
    ASSERT_TRUE(before.found) << "nothing of the sample reached the device";
    EXPECT_GE(before.matched, kCaptureRate / 2) << "the old place was cut short";
    EXPECT_LT(before.matched, kCaptureRate * 2) << "the old place played on";
    const Heard after = FindHeard(heard, landing, before.end);
    ASSERT_TRUE(after.found) << "the new place, from its first sample, never reached the device";
    EXPECT_EQ(landing.size(), after.matched) << "samples of the new place that reached the device unchanged";
    EXPECT_LE(before.inserted + after.inserted, kMostInserted) << "samples of silence within either place";
    const double gap = static_cast<double>(after.at - before.end) / kCaptureRate;
    EXPECT_LE(gap, 0.25) << "seconds of silence between the old place and the new";
    std::printf("media player seek: old place %.3f s heard, gap %.3f s, new place %zu of %zu samples (%zu of "
                "silence inserted)\n",
                static_cast<double>(before.matched) / kCaptureRate, gap, after.matched, landing.size(),
                before.inserted + after.inserted);
}

TEST_F(PlayerTest, QbxplayPlaysTheWholeSample)
{
    const std::vector<int16_t> expected = Decoded();
    ASSERT_FALSE(expected.empty());
    const uint64_t mark = capture_.Mark();
    const DWORD started = GetTickCount();
    ASSERT_EQ(0,
              RunBesideTest(Quoted(PathBesideTestExe("qbxplay.exe")) + " " + Quoted(SamplePath()) + " --play --quiet",
                            kPlayBound));
    const DWORD played = GetTickCount() - started;
    Sleep(kSettleMs);

    const std::vector<int16_t> heard = capture_.Since(mark);
    const Heard sample = FindHeard(heard, expected);
    ASSERT_TRUE(sample.found) << "nothing of the sample reached the device";
    EXPECT_EQ(expected.size(), sample.matched) << "samples that reached the device unchanged";
    EXPECT_LE(sample.inserted, kMostInserted) << "samples of silence within the sample";
    std::printf("qbxplay --play: %zu of %zu samples heard (%zu of silence inserted), ran %.3f s\n", sample.matched,
                expected.size(), sample.inserted, played / 1000.0);
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new RegisteredModuleEnvironment);
    return RUN_ALL_TESTS();
}
