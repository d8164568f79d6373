// Every call a downstream filter may make back into the QBX filter on the
// streaming thread, from inside a delivery (its seeking and file source
// getters among them), is answered while a client stops the filter and waits
// for that thread.
#include <objbase.h>
#include <strmif.h>

#include <gtest/gtest.h>

#include <string>

#include "filter/tests/qbx_graph_harness.h"
#include "filter/tests/qbx_test_files.h"
#include "framework/tests/fake_peers.h"
#include "framework/tests/streaming_calls.h"
#include "framework/tests/test_support.h"

using namespace qbxtest;

namespace {

constexpr LONGLONG kFourSeconds = 40000000;

// A loaded filter whose output pin is connected to a scripted peer.
class QbxStreamingCall : public ::testing::TestWithParam<StreamingCall> {
protected:
    void SetUp() override
    {
        dir_ = MakeTestDirectory("calls");
        const std::string path = dir_ + "calls.qbx";
        ASSERT_TRUE(WriteVoiceFile(path, 4.0));
        ASSERT_HR(S_OK, CoCreateInstance(kClsidQbxSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         reinterpret_cast<void**>(&filter_)));
        IFileSourceFilter* file = nullptr;
        ASSERT_HR(S_OK, filter_->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&file)));
        const HRESULT loaded = file->Load(Widen(path).c_str(), nullptr);
        file->Release();
        ASSERT_HR(S_OK, loaded);
        ASSERT_HR(S_OK, filter_->JoinFilterGraph(&graph_, L"calls"));
        pin_ = FindPin(filter_, PINDIR_OUTPUT).Detach();
        ASSERT_NE(nullptr, pin_);
        ASSERT_HR(S_OK, pin_->Connect(&peer_, nullptr));
    }

    void TearDown() override
    {
        // A filter stuck in a deadlock is left as it is, with everything it
        // uses: stopping or releasing it would hang too.
        if (abandoned_)
            return;
        if (filter_) {
            RunBounded("stop at tear-down", 10000, [&] { filter_->Stop(); });
            if (pin_)
                pin_->Disconnect();
            peer_.Disconnect();
            filter_->JoinFilterGraph(nullptr, nullptr);
        }
        if (pin_)
            pin_->Release();
        if (filter_) {
            EXPECT_EQ(0u, filter_->Release());
        }
        EXPECT_EQ(1, peer_.Refs());
        delete &peer_;
        delete &graph_;
        RemoveTestDirectory(dir_);
    }

    ScopedCoInit com_;
    std::string dir_;
    IBaseFilter* filter_ = nullptr;
    IPin* pin_ = nullptr;
    // On the heap, so that a filter left stuck never sees them go.
    fakepeer::CFakeInputPin& peer_ = *new fakepeer::CFakeInputPin(fakepeer::Lifetime::OwnedByTest);
    fakepeer::CFakeEventGraph& graph_ = *new fakepeer::CFakeEventGraph;
    bool abandoned_ = false;
};

TEST_P(QbxStreamingCall, IsAnsweredOnTheStreamingThreadWhileTheFilterStops)
{
    AM_MEDIA_TYPE mt = {};
    ASSERT_HR(S_OK, pin_->ConnectionMediaType(&mt));
    StreamingCallTarget target;
    target.filter = filter_;
    target.pin = pin_;
    target.peer = static_cast<IPin*>(&peer_);
    target.connectionType = &mt;
    target.duration = kFourSeconds;
    abandoned_ = !CallOnTheStreamingThreadDuringStop(target, peer_, GetParam());
    if (!abandoned_)
        streamingrows::FreeType(mt);
}

INSTANTIATE_TEST_SUITE_P(Calls, QbxStreamingCall, ::testing::ValuesIn(StreamingCalls(CallScope::SeekingFileSource)),
                         StreamingCallName);

}  // namespace
