// The test filter module as its tests see it: the class id of its one class,
// the scripts and counters of its filter and streams, and the abstract control
// interfaces through which a test reaches them. Every call through a control
// runs inside the module; the test executable links none of the framework.
#pragma once

#include <objbase.h>
#include <strmif.h>

// {8C3E2A51-6B4D-4F7A-9E21-3D5C7B9A0F14}
static const CLSID CLSID_FilterTestSource = {
    0x8c3e2a51, 0x6b4d, 0x4f7a, {0x9e, 0x21, 0x3d, 0x5c, 0x7b, 0x9a, 0x0f, 0x14}};

namespace filtertest {

// What a test stream's OnActivate / OnDeactivate / OnRun do after counting.
enum class HookMode : LONG {
    Scripted = 0,   // return the scripted result, nothing else
    OutputPin = 1,  // the output pin's own step: commit / decommit the allocator
    Stream = 2,     // the push stream's: allocator and worker thread
};

// A media type by its three GUIDs, without a format block.
struct TypeGuids {
    GUID major;
    GUID sub;
    GUID format;
};

constexpr int kMaxTypes = 4;
constexpr int kMaxSeen = 8;

struct StreamScript {
    // State change hooks.
    HookMode hookMode = HookMode::Scripted;
    HRESULT activateResult = S_OK;
    HRESULT deactivateResult = S_OK;
    HRESULT runResult = S_OK;
    LONG activateCalls = 0;
    LONG deactivateCalls = 0;
    LONG runCalls = 0;
    LONGLONG lastRunStart = -1;

    // What MediaTypeVersion reports.
    LONG mediaTypeVersion = 1;

    // The pin's own type list (MediaTypeAt) and the types it accepts
    // (IsTypeAcceptable). acceptCount 0 accepts every type; a refused type
    // gets refusal.
    int ownTypeCount = 1;
    TypeGuids ownTypes[kMaxTypes] = {};
    int acceptCount = 0;
    GUID acceptSubtypes[kMaxTypes] = {};
    HRESULT refusal = E_FAIL;
    // Subtypes that IsTypeAcceptable was asked about, in order.
    int seenCount = 0;
    GUID seenSubtypes[kMaxSeen] = {};

    // What FinishConnection reports when the output pin's own step succeeded.
    HRESULT finishSuccess = S_OK;

    // ChooseBufferSize: the requirements seen on each call (first two), and
    // what it asks of the allocator. failFirstChoice makes the first call
    // write cBuffers = 7 into the requirements and fail with E_FAIL.
    LONG chooseCalls = 0;
    ALLOCATOR_PROPERTIES seenRequirements[2] = {};
    IMemAllocator* chosenAllocators[2] = {};  // no references held
    bool failFirstChoice = false;
    HRESULT chooseResult = S_OK;
    LONG minBuffers = 2;
    LONG minBufferSize = 1024;
};

struct FilterScript {
    LONG pauseCalls = 0;         // calls of the test filter's own Pause override
    LONG pinListVersion = 1;     // what PinListVersion reports
    int missingPin = -1;         // PinAt gives null for this index
    bool withSetupData = false;  // SetupData gives a record of one output pin
};

// A test stream of the module.
class ITestStreamControl {
public:
    virtual StreamScript& Script() = 0;
    virtual IPin* Pin() = 0;  // no reference added
    virtual HRESULT CommitAllocator() = 0;
    virtual HRESULT DecommitAllocator() = 0;
    virtual IMemAllocator* Allocator() = 0;  // no reference added
    virtual HRESULT AcquireBuffer(IMediaSample** sample) = 0;
    virtual HRESULT PushSample(IMediaSample* sample) = 0;
    virtual HRESULT SendEndOfStream() = 0;
    virtual HRESULT SendBeginFlush() = 0;
    virtual HRESULT SendEndFlush() = 0;
    virtual HRESULT SendNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;

protected:
    ~ITestStreamControl() = default;
};

// The test filter of the module.
class ITestFilterControl {
public:
    virtual FilterScript& Script() = 0;
    virtual int StreamCount() = 0;
    virtual ITestStreamControl* Stream(int index) = 0;
    virtual HRESULT PostGraphEvent(long code, LONG_PTR param1, LONG_PTR param2) = 0;
    virtual HRESULT CurrentStreamTime(REFERENCE_TIME* out) = 0;

protected:
    ~ITestFilterControl() = default;
};

// Exports of the module besides DllGetClassObject and DllCanUnloadNow.
typedef void(__cdecl* SetStreamCountFn)(int count);             // "FilterTestSetStreamCount"
typedef ITestFilterControl*(__cdecl* ControlFn)(IBaseFilter*);  // "FilterTestControl"
typedef LONG(__cdecl* CounterFn)();                             // "FilterTestDestroyedFilters"

}  // namespace filtertest
