// Every call a downstream filter may make back into a source from inside a
// delivery, on the streaming thread: the getters of the output pin, of its
// media type and pin enumerators, of the filter and of its seeking and file
// source interfaces, QueryInterface and the type test. A client that stops the
// filter holds the filter's state lock while it waits for that very thread, so
// none of these calls may wait for that lock. The runner makes each call at
// exactly that moment and fails the row, instead of hanging the run, when
// Stop does not come back.
#pragma once

#include <objbase.h>
#include <strmif.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <atomic>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "framework/com_ptr.h"
#include "framework/tests/fake_peers.h"
#include "framework/tests/stream_watchdog.h"
#include "framework/tests/test_support.h"

namespace qbxtest {

// What a row calls into; no references are held for it.
struct StreamingCallTarget {
    IBaseFilter* filter = nullptr;
    IPin* pin = nullptr;                            // the filter's output pin
    IPin* peer = nullptr;                           // the downstream pin it is connected to
    const AM_MEDIA_TYPE* connectionType = nullptr;  // read before the filter was paused
    LONGLONG duration = 0;                          // likewise, for filters that seek
};

// The filters a row applies to.
enum class CallScope {
    AnyFilter,          // every filter built on the framework
    SeekingFileSource,  // filters that also offer IMediaSeeking and IFileSourceFilter
};

struct StreamingCall {
    const char* name;
    CallScope scope;
    void (*call)(const StreamingCallTarget&);
};
inline void PrintTo(const StreamingCall& row, std::ostream* os) { *os << row.name; }

namespace streamingrows {

    inline void FreeType(AM_MEDIA_TYPE& mt)
    {
        if (mt.cbFormat)
            CoTaskMemFree(mt.pbFormat);
        if (mt.pUnk)
            mt.pUnk->Release();
        mt = AM_MEDIA_TYPE {};
    }

    template <typename Itf>
    ComPtr<Itf> Query(IUnknown* object, REFIID iid)
    {
        ComPtr<Itf> itf;
        EXPECT_HR(S_OK, object->QueryInterface(iid, itf.PutVoid()));
        return itf;
    }

    inline void PinConnectedTo(const StreamingCallTarget& t)
    {
        ComPtr<IPin> peer;
        EXPECT_HR(S_OK, t.pin->ConnectedTo(peer.Put()));
        EXPECT_EQ(t.peer, peer.Get());
    }

    inline void PinConnectionMediaType(const StreamingCallTarget& t)
    {
        AM_MEDIA_TYPE mt = {};
        EXPECT_HR(S_OK, t.pin->ConnectionMediaType(&mt));
        EXPECT_TRUE(IsEqualGUID(t.connectionType->majortype, mt.majortype));
        EXPECT_TRUE(IsEqualGUID(t.connectionType->subtype, mt.subtype));
        EXPECT_EQ(t.connectionType->cbFormat, mt.cbFormat);
        FreeType(mt);
    }

    // A renderer that wants to know whether it may change the format asks from
    // inside its buffer request.
    inline void PinQueryAccept(const StreamingCallTarget& t) { EXPECT_HR(S_OK, t.pin->QueryAccept(t.connectionType)); }

    inline void PinInfoAndDirection(const StreamingCallTarget& t)
    {
        PIN_INFO info = {};
        EXPECT_HR(S_OK, t.pin->QueryPinInfo(&info));
        EXPECT_EQ(PINDIR_OUTPUT, info.dir);
        EXPECT_EQ(t.filter, info.pFilter);
        if (info.pFilter)
            info.pFilter->Release();
        PIN_DIRECTION direction = PINDIR_INPUT;
        EXPECT_HR(S_OK, t.pin->QueryDirection(&direction));
        EXPECT_EQ(PINDIR_OUTPUT, direction);
    }

    inline void PinQueryId(const StreamingCallTarget& t)
    {
        LPWSTR id = nullptr;
        EXPECT_HR(S_OK, t.pin->QueryId(&id));
        if (id) {
            EXPECT_STREQ(L"1", id);
        }
        CoTaskMemFree(id);
    }

    inline void PinQueryInternalConnections(const StreamingCallTarget& t)
    {
        ULONG count = 0;
        EXPECT_HR(E_NOTIMPL, t.pin->QueryInternalConnections(nullptr, &count));
    }

    inline void PinQueryInterface(const StreamingCallTarget& t)
    {
        for (const IID* iid : {&IID_IPin, &IID_IQualityControl, &IID_IUnknown}) {
            const ComPtr<IUnknown> itf = Query<IUnknown>(t.pin, *iid);
        }
    }

    // Renderers send quality messages upstream from their streaming thread.
    inline void PinQualityNotify(const StreamingCallTarget& t)
    {
        const ComPtr<IQualityControl> quality = Query<IQualityControl>(t.pin, IID_IQualityControl);
        if (!quality)
            return;
        Quality q = {Famine, 900, -10000, 0};
        EXPECT_HR(E_NOTIMPL, quality->Notify(t.filter, q));
    }

    inline void MediaTypesNext(const StreamingCallTarget& t)
    {
        ComPtr<IEnumMediaTypes> types;
        ASSERT_HR(S_OK, t.pin->EnumMediaTypes(types.Put()));
        AM_MEDIA_TYPE* mt = nullptr;
        ULONG fetched = 0;
        EXPECT_HR(S_OK, types->Next(1, &mt, &fetched));
        EXPECT_EQ(1u, fetched);
        if (mt) {
            EXPECT_TRUE(IsEqualGUID(t.connectionType->majortype, mt->majortype));
            fakepeer::DeleteTaskType(mt);
        }
    }

    inline void MediaTypesSkip(const StreamingCallTarget& t)
    {
        ComPtr<IEnumMediaTypes> types;
        ASSERT_HR(S_OK, t.pin->EnumMediaTypes(types.Put()));
        EXPECT_HR(S_OK, types->Skip(1));
        EXPECT_HR(S_FALSE, types->Skip(1));
    }

    inline void MediaTypesResetAndClone(const StreamingCallTarget& t)
    {
        ComPtr<IEnumMediaTypes> types;
        ASSERT_HR(S_OK, t.pin->EnumMediaTypes(types.Put()));
        EXPECT_HR(S_OK, types->Reset());
        ComPtr<IEnumMediaTypes> clone;
        EXPECT_HR(S_OK, types->Clone(clone.Put()));
    }

    inline void PinsNext(const StreamingCallTarget& t)
    {
        ComPtr<IEnumPins> pins;
        ASSERT_HR(S_OK, t.filter->EnumPins(pins.Put()));
        ComPtr<IPin> pin;
        ULONG fetched = 0;
        EXPECT_HR(S_OK, pins->Next(1, pin.Put(), &fetched));
        EXPECT_EQ(t.pin, pin.Get());
    }

    inline void PinsSkipResetAndClone(const StreamingCallTarget& t)
    {
        ComPtr<IEnumPins> pins;
        ASSERT_HR(S_OK, t.filter->EnumPins(pins.Put()));
        EXPECT_HR(S_OK, pins->Skip(1));
        EXPECT_HR(S_OK, pins->Reset());
        ComPtr<IEnumPins> clone;
        EXPECT_HR(S_OK, pins->Clone(clone.Put()));
    }

    inline void FilterFindPin(const StreamingCallTarget& t)
    {
        ComPtr<IPin> pin;
        EXPECT_HR(S_OK, t.filter->FindPin(L"1", pin.Put()));
        EXPECT_EQ(t.pin, pin.Get());
    }

    inline void FilterQueryFilterInfo(const StreamingCallTarget& t)
    {
        FILTER_INFO info = {};
        EXPECT_HR(S_OK, t.filter->QueryFilterInfo(&info));
        if (info.pGraph)
            info.pGraph->Release();
    }

    inline void FilterStateAndClock(const StreamingCallTarget& t)
    {
        FILTER_STATE state = State_Stopped;
        EXPECT_HR(S_OK, t.filter->GetState(0, &state));
        ComPtr<IReferenceClock> clock;
        EXPECT_HR(S_OK, t.filter->GetSyncSource(clock.Put()));
    }

    inline void FilterClassAndVendor(const StreamingCallTarget& t)
    {
        CLSID clsid = GUID_NULL;
        EXPECT_HR(S_OK, t.filter->GetClassID(&clsid));
        EXPECT_FALSE(IsEqualCLSID(GUID_NULL, clsid));
        LPWSTR vendor = nullptr;
        EXPECT_HR(E_NOTIMPL, t.filter->QueryVendorInfo(&vendor));
    }

    inline void FilterQueryInterface(const StreamingCallTarget& t)
    {
        for (const IID* iid : {&IID_IBaseFilter, &IID_IMediaFilter, &IID_IPersist, &IID_IAMovieSetup, &IID_IUnknown}) {
            const ComPtr<IUnknown> itf = Query<IUnknown>(t.filter, *iid);
        }
    }

    // Renderers ask the source for its positions from inside a delivery (at the
    // end of the stream, for one).
    inline void SeekingPositions(const StreamingCallTarget& t)
    {
        const ComPtr<IMediaSeeking> seeking = Query<IMediaSeeking>(t.filter, IID_IMediaSeeking);
        if (!seeking)
            return;
        LONGLONG duration = -1, stop = -1, current = -1, currentToo = -1, stopToo = -1;
        EXPECT_HR(S_OK, seeking->GetDuration(&duration));
        EXPECT_HR(S_OK, seeking->GetStopPosition(&stop));
        EXPECT_HR(S_OK, seeking->GetCurrentPosition(&current));
        EXPECT_HR(S_OK, seeking->GetPositions(&currentToo, &stopToo));
        EXPECT_EQ(t.duration, duration);
        EXPECT_EQ(t.duration, stop);
        EXPECT_EQ(t.duration, stopToo);
        EXPECT_GT(current, 0) << "a sample is on its way";
        EXPECT_EQ(current, currentToo);
    }

    inline void SeekingFormatsAndCapabilities(const StreamingCallTarget& t)
    {
        const ComPtr<IMediaSeeking> seeking = Query<IMediaSeeking>(t.filter, IID_IMediaSeeking);
        if (!seeking)
            return;
        DWORD capabilities = 0;
        EXPECT_HR(S_OK, seeking->GetCapabilities(&capabilities));
        EXPECT_NE(0u, capabilities & AM_SEEKING_CanGetDuration);
        DWORD wanted = AM_SEEKING_CanSeekAbsolute;
        EXPECT_HR(S_OK, seeking->CheckCapabilities(&wanted));
        GUID format = GUID_NULL;
        EXPECT_HR(S_OK, seeking->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME));
        EXPECT_HR(S_OK, seeking->QueryPreferredFormat(&format));
        EXPECT_HR(S_OK, seeking->GetTimeFormat(&format));
        EXPECT_TRUE(IsEqualGUID(TIME_FORMAT_MEDIA_TIME, format));
        EXPECT_HR(S_OK, seeking->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME));
        double rate = 0;
        EXPECT_HR(S_OK, seeking->GetRate(&rate));
        EXPECT_EQ(1.0, rate);
        // Answered or not, these must come back.
        LONGLONG earliest = 0, latest = 0, preroll = 0, converted = 0;
        seeking->GetAvailable(&earliest, &latest);
        seeking->GetPreroll(&preroll);
        seeking->ConvertTimeFormat(&converted, &TIME_FORMAT_MEDIA_TIME, 0, &TIME_FORMAT_MEDIA_TIME);
    }

    // A renderer finds the source's seeking interface through the pin upstream
    // of it and asks it for the filter's other interfaces.
    inline void SeekingQueryInterface(const StreamingCallTarget& t)
    {
        const ComPtr<IMediaSeeking> seeking = Query<IMediaSeeking>(t.pin, IID_IMediaSeeking);
        if (!seeking)
            return;
        for (const IID* iid : {&IID_IMediaSeeking, &IID_IBaseFilter, &IID_IFileSourceFilter}) {
            const ComPtr<IUnknown> itf = Query<IUnknown>(seeking.Get(), *iid);
        }
    }

    inline void FileSourceGetCurFile(const StreamingCallTarget& t)
    {
        const ComPtr<IFileSourceFilter> source = Query<IFileSourceFilter>(t.filter, IID_IFileSourceFilter);
        if (!source)
            return;
        LPOLESTR name = nullptr;
        AM_MEDIA_TYPE mt = {};
        EXPECT_HR(S_OK, source->GetCurFile(&name, &mt));
        EXPECT_TRUE(name && name[0]) << "the loaded file is named";
        CoTaskMemFree(name);
        FreeType(mt);
    }

}  // namespace streamingrows

// The rows that apply to a filter of the given scope.
inline std::vector<StreamingCall> StreamingCalls(CallScope scope)
{
    using namespace streamingrows;
    constexpr CallScope any = CallScope::AnyFilter, seeking = CallScope::SeekingFileSource;
    static const StreamingCall rows[] = {
        {"PinConnectedTo", any, PinConnectedTo},
        {"PinConnectionMediaType", any, PinConnectionMediaType},
        {"PinQueryAccept", any, PinQueryAccept},
        {"PinInfoAndDirection", any, PinInfoAndDirection},
        {"PinQueryId", any, PinQueryId},
        {"PinQueryInternalConnections", any, PinQueryInternalConnections},
        {"PinQueryInterface", any, PinQueryInterface},
        {"PinQualityNotify", any, PinQualityNotify},
        {"MediaTypesNext", any, MediaTypesNext},
        {"MediaTypesSkip", any, MediaTypesSkip},
        {"MediaTypesResetAndClone", any, MediaTypesResetAndClone},
        {"PinsNext", any, PinsNext},
        {"PinsSkipResetAndClone", any, PinsSkipResetAndClone},
        {"FilterFindPin", any, FilterFindPin},
        {"FilterQueryFilterInfo", any, FilterQueryFilterInfo},
        {"FilterStateAndClock", any, FilterStateAndClock},
        {"FilterClassAndVendor", any, FilterClassAndVendor},
        {"FilterQueryInterface", any, FilterQueryInterface},
        {"SeekingPositions", seeking, SeekingPositions},
        {"SeekingFormatsAndCapabilities", seeking, SeekingFormatsAndCapabilities},
        {"SeekingQueryInterface", seeking, SeekingQueryInterface},
        {"FileSourceGetCurFile", seeking, FileSourceGetCurFile},
    };
    std::vector<StreamingCall> selected;
    for (const StreamingCall& row : rows) {
        if (row.scope == CallScope::AnyFilter || row.scope == scope)
            selected.push_back(row);
    }
    return selected;
}

inline std::string StreamingCallName(const ::testing::TestParamInfo<StreamingCall>& info) { return info.param.name; }

namespace streamingrows {

    constexpr DWORD kStopBound = 5000;  // ms; Stop takes a few when nothing waits

    // Waits until the allocator has been decommitted: a stopping client does that
    // under the state lock and keeps holding it until the worker has ended.
    inline bool WaitUntilDecommitted(IMemAllocator* allocator, DWORD ms)
    {
        const DWORD start = GetTickCount();
        for (;;) {
            ComPtr<IMediaSample> sample;
            const HRESULT hr = allocator->GetBuffer(sample.Put(), nullptr, nullptr, AM_GBF_NOWAIT);
            if (hr == VFW_E_NOT_COMMITTED)
                return true;
            if (GetTickCount() - start > ms)
                return false;
            Sleep(1);
        }
    }

    // What the delivering thread and the test share; it outlives a row that hangs.
    struct Gate {
        StreamingCall row;
        StreamingCallTarget target;
        IMemAllocator* allocator = nullptr;
        HANDLE inside = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::atomic<bool> armed {true}, decommitted {false}, ran {false};
        HRESULT stopResult = E_PENDING;
        ~Gate() { CloseHandle(inside); }
    };

}  // namespace streamingrows

// Pauses the filter of target, which is connected to peer, and from inside its
// first delivery to peer makes the row's call on the streaming thread while
// another thread stops the filter. Records every failure. Returns false when
// Stop did not come back: the filter, its peer and what they use are then
// stuck for good and must be left alone (neither stopped nor released), and
// the filter's module stays loaded for the rest of the process.
inline bool CallOnTheStreamingThreadDuringStop(const StreamingCallTarget& target, fakepeer::CFakeInputPin& peer,
                                               const StreamingCall& row)
{
    using namespace streamingrows;
    if (!peer.notified) {
        ADD_FAILURE() << "the filter gave its peer no allocator";
        return true;
    }
    auto* gate = new Gate;
    gate->row = row;
    gate->target = target;
    gate->allocator = peer.notified;
    peer.script.duringReceive = [gate](IMediaSample*) {
        if (!gate->armed.exchange(false))
            return;
        SetEvent(gate->inside);
        gate->decommitted = WaitUntilDecommitted(gate->allocator, kStopBound);
        gate->row.call(gate->target);
        gate->ran = true;
    };

    HRESULT paused = E_PENDING;
    RunBounded("Pause", kStopBound, [&] { paused = target.filter->Pause(); });
    EXPECT_HR(S_OK, paused);
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(gate->inside, kStopBound))
        << "nothing was delivered";

    HANDLE stopper = StartFunctionThread([gate] { gate->stopResult = gate->target.filter->Stop(); });
    if (!stopper) {
        ADD_FAILURE() << "no thread to stop the filter";
        return false;
    }
    if (WaitForSingleObject(stopper, kStopBound) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "Stop did not return within " << kStopBound << " ms while the streaming thread called "
                      << row.name << ": the call waited for the filter's state lock";
        HMODULE module = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(*reinterpret_cast<void* const*>(target.filter)), &module);
        return false;
    }
    CloseHandle(stopper);
    EXPECT_HR(S_OK, gate->stopResult);
    EXPECT_TRUE(gate->decommitted.load()) << "the stopping client never decommitted the allocator";
    EXPECT_TRUE(gate->ran.load()) << "the call was not made";
    peer.script.duringReceive = nullptr;
    delete gate;
    return true;
}

}  // namespace qbxtest
