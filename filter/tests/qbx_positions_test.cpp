// Where playback resumes after a position change, in real graphs: the whole
// percent that the position formula gives, on whichever thread evaluates
// it and whatever that thread's x87 precision, and what a change of only
// the stop, or of nothing, does to a running stream (nothing but end it at
// the new stop).
#include "filter/tests/qbx_graph_harness.h"

#include <evcode.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "filter/tests/qbx_test_files.h"
#include "framework/tests/test_support.h"
#include "reader/tests/x87_precision.h"

using namespace qbxtest;

namespace {

constexpr REFERENCE_TIME kSecond = 10000000;
constexpr uint32_t kBuffer = 8000;  // half a second of 8000 samples/s mono

class PositionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = MakeTestDirectory("positions");
        path_ = dir_ + "ten.qbx";
        ASSERT_TRUE(WriteVoiceFile(path_, 10.0));
    }
    void TearDown() override { RemoveTestDirectory(dir_); }

    static HRESULT SetCurrent(TestGraph& graph, REFERENCE_TIME current, REFERENCE_TIME stop)
    {
        return graph.SourceSeeking()->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                                                   AM_SEEKING_AbsolutePositioning);
    }

    ScopedCoInit com_;
    std::string dir_;
    std::string path_;
};

// Positions on a 10 s file whose percent, position x 10^-7 / (duration x
// 10^-7) x 100 + 0.5 in doubles, falls just below a whole number: 3.5 %
// gives 3.99999..., which 64-bit precision rounds to 4; exact half percents
// give 5.99999... and 15.99999... (dividing by 10^7 instead gives 6 and 16).
struct LandingCase {
    const char* name;
    REFERENCE_TIME position;
    int percent;
};
void PrintTo(const LandingCase& c, std::ostream* os) { *os << c.name; }

class LandingTest : public PositionsTest, public ::testing::WithParamInterface<LandingCase> {};

TEST_P(LandingTest, SeekOnTheCallingThreadLandsOnThePercentWhateverItsX87Precision)
{
    const LandingCase& c = GetParam();
    for (X87Precision precision : {X87Precision::Extended64, X87Precision::Double53}) {
        SCOPED_TRACE(X87PrecisionName(precision));
        TestGraph graph;
        ASSERT_HR(S_OK, graph.Build(Widen(path_)));
        {
            // The file is open after Load: the reader moves at once, on
            // this thread. The stop lets one buffer through.
            ScopedX87Precision scope(precision);
            ASSERT_EQ(precision, ScopedX87Precision::Current());
            ASSERT_HR(S_OK, SetCurrent(graph, c.position, c.position + 1));
        }
        ASSERT_EQ(EC_COMPLETE, graph.RunToEnd());
        EXPECT_TRUE(graph.Pcm() == ReferencePcm(path_, c.percent, kBuffer, kBuffer));
        EXPECT_FALSE(graph.Pcm() == ReferencePcm(path_, c.percent + 1, kBuffer, kBuffer));
    }
}

TEST_P(LandingTest, RestartAfterAStopLandsOnThePercent)
{
    // Stopped, the file is closed: the worker reopens it at the percent.
    const LandingCase& c = GetParam();
    TestGraph graph;
    ASSERT_HR(S_OK, graph.Build(Widen(path_)));
    ASSERT_EQ(EC_COMPLETE, graph.RunToEnd());
    ASSERT_HR(S_OK, graph.Stop());
    graph.Clear();
    ASSERT_HR(S_OK, SetCurrent(graph, c.position, c.position + 1));
    ASSERT_EQ(EC_COMPLETE, graph.RunToEnd());
    EXPECT_TRUE(graph.Pcm() == ReferencePcm(path_, c.percent, kBuffer, kBuffer));
}

INSTANTIATE_TEST_SUITE_P(Ties, LandingTest,
                         ::testing::Values(LandingCase {"At3Point5Percent", 3500000, 3},
                                           LandingCase {"At5Point5Percent", 5500000, 5},
                                           LandingCase {"At15Point5Percent", 15500000, 15}),
                         [](const auto& info) { return std::string(info.param.name); });

// While the streaming thread is held inside the delivery of the third
// sample (1.5 s played), a change that leaves the current position alone is
// made; then the stream goes on as it was, neither restamped nor moved, to
// the first fill at or past the stop.
struct RunningChange {
    const char* name;
    DWORD stopFlags;
    REFERENCE_TIME stop;
    size_t samples;  // delivered in all
};
void PrintTo(const RunningChange& c, std::ostream* os) { *os << c.name; }

class RunningChangeTest : public PositionsTest, public ::testing::WithParamInterface<RunningChange> {};

TEST_P(RunningChangeTest, NeitherRestampsNorRepositions)
{
    const RunningChange& c = GetParam();
    TestGraph graph;
    ASSERT_HR(S_OK, graph.Build(Widen(path_)));
    graph.HoldAtSample(2);
    ASSERT_TRUE(SUCCEEDED(graph.Run()));
    ASSERT_TRUE(graph.WaitHeld(10000));

    LONGLONG current = 0, stop = c.stop;
    EXPECT_HR(S_OK, graph.SourceSeeking()->SetPositions(&current, AM_SEEKING_NoPositioning, &stop, c.stopFlags));
    graph.ReleaseGate();
    long code = 0;
    ASSERT_HR(S_OK, graph.WaitForCompletion(20000, &code));
    EXPECT_EQ(EC_COMPLETE, code);

    const std::vector<SampleRecord> samples = graph.Samples();
    ASSERT_EQ(c.samples, samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(static_cast<REFERENCE_TIME>(i) * kSecond / 2, samples[i].start) << "sample " << i;
    }
    EXPECT_TRUE(graph.Pcm() == ReferencePcm(path_, 0, kBuffer, c.samples * kBuffer)) << graph.Pcm().size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Flags, RunningChangeTest,
                         ::testing::Values(RunningChange {"Nothing", AM_SEEKING_NoPositioning, 0, 20},
                                           RunningChange {"StopOnly", AM_SEEKING_AbsolutePositioning, 4 * kSecond, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
