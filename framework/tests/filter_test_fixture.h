// The fixture shared by the base filter and pin tests: loads the test filter
// module, makes a filter with a chosen number of test streams and checks that
// every test leaves nothing alive in the module.
#pragma once

#include <objbase.h>
#include <strmif.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include "framework/tests/filter_test_module.h"
#include "framework/tests/fake_peers.h"
#include "framework/tests/test_support.h"

namespace filtertest {

// One operation of an enumerator script, for IEnumPins and IEnumMediaTypes.
enum class EnumOp { Next, NextNoCount, Skip, Reset, CloneAndSwitch };

// Applies op to e and checks its result against expected and, for a counted
// Next, the count fetched into items. CloneAndSwitch replaces e by its clone.
// A fatal failure (no clone) leaves e as it was; callers wrap the call in
// ASSERT_NO_FATAL_FAILURE.
template <class Enum, class Item>
void ApplyEnumOp(Enum*& e, EnumOp op, ULONG count, HRESULT expected, ULONG fetched, Item** items)
{
    ULONG got = 99;
    switch (op) {
    case EnumOp::Next:
        EXPECT_HR(expected, e->Next(count, items, &got));
        EXPECT_EQ(fetched, got);
        break;
    case EnumOp::NextNoCount: EXPECT_HR(expected, e->Next(count, items, nullptr)); break;
    case EnumOp::Skip: EXPECT_HR(expected, e->Skip(count)); break;
    case EnumOp::Reset: EXPECT_HR(expected, e->Reset()); break;
    case EnumOp::CloneAndSwitch: {
        Enum* clone = nullptr;
        EXPECT_HR(expected, e->Clone(&clone));
        ASSERT_NE(nullptr, clone);
        e->Release();
        e = clone;
        break;
    }
    }
}

// The three GUIDs of 8 kHz PCM audio, the test stream's default type.
inline fakepeer::Guids PcmGuids() { return {MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx}; }

inline AM_MEDIA_TYPE TypeOf(const GUID& major, const GUID& sub, const GUID& format)
{
    AM_MEDIA_TYPE mt = {};
    mt.majortype = major;
    mt.subtype = sub;
    mt.formattype = format;
    mt.bFixedSizeSamples = TRUE;
    mt.lSampleSize = 1;
    return mt;
}

class FilterModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(com_.Result()));
        ASSERT_TRUE(module_.Loaded());
        setStreamCount_ = module_.Export<SetStreamCountFn>("FilterTestSetStreamCount");
        control_ = module_.Export<ControlFn>("FilterTestControl");
        destroyed_ = module_.Export<CounterFn>("FilterTestDestroyedFilters");
        ASSERT_TRUE(setStreamCount_ && control_ && destroyed_);
        ASSERT_HR(S_OK, module_.CanUnloadNow());
    }

    void TearDown() override
    {
        // Take the graph down as a graph manager does: stop, then disconnect
        // both ends of every connection.
        if (filter_) {
            filter_->Stop();
            for (int i = 0; i < ctl_->StreamCount(); ++i)
                Pin(i)->Disconnect();
        }
        for (fakepeer::CFakeInputPin* peer : peers_) {
            peer->Disconnect();
            peer->Release();
        }
        if (filter_)
            filter_->Release();
        filter_ = nullptr;
        // No reference anywhere keeps an object of the module alive.
        EXPECT_HR(S_OK, module_.CanUnloadNow());
        setStreamCount_(1);
    }

    // Makes the filter under test through the module's class factory.
    void MakeFilter(int streams)
    {
        setStreamCount_(streams);
        IClassFactory* factory = nullptr;
        ASSERT_HR(S_OK, module_.GetClassObject(CLSID_FilterTestSource, IID_IClassFactory,
                                               reinterpret_cast<void**>(&factory)));
        HRESULT hr = factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter_));
        factory->Release();
        ASSERT_HR(S_OK, hr);
        ASSERT_NE(nullptr, filter_);
        ctl_ = control_(filter_);
        ASSERT_NE(nullptr, ctl_);
        ASSERT_EQ(streams, ctl_->StreamCount());
    }

    ITestStreamControl& Stream(int index) { return *ctl_->Stream(index); }
    IPin* Pin(int index) { return ctl_->Stream(index)->Pin(); }

    // A downstream pin owned by the fixture (released at the end of the test).
    fakepeer::CFakeInputPin* NewPeer()
    {
        auto* peer = new fakepeer::CFakeInputPin();
        peers_.push_back(peer);
        return peer;
    }

    // Connects stream index to a new peer with the stream's default type; the
    // peer offers no allocator, so the pin makes its own.
    fakepeer::CFakeInputPin* ConnectStream(int index)
    {
        fakepeer::CFakeInputPin* peer = NewPeer();
        AM_MEDIA_TYPE mt = TypeOf(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx);
        EXPECT_HR(S_OK, Pin(index)->Connect(peer, &mt));
        return peer;
    }

    FILTER_STATE State()
    {
        FILTER_STATE state = static_cast<FILTER_STATE>(-1);
        EXPECT_HR(S_OK, filter_->GetState(0, &state));
        return state;
    }

    qbxtest::ScopedCoInit com_;
    qbxtest::ComServerModule module_ {"filter_test_module.dll"};
    SetStreamCountFn setStreamCount_ = nullptr;
    ControlFn control_ = nullptr;
    CounterFn destroyed_ = nullptr;
    IBaseFilter* filter_ = nullptr;
    ITestFilterControl* ctl_ = nullptr;
    std::vector<fakepeer::CFakeInputPin*> peers_;
};

}  // namespace filtertest
