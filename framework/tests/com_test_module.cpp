// A COM server made only for the tests: one class in its table, an aggregatable
// object that exposes IPersist, and a few exports through which the tests steer
// the create function and watch the module's counters.
#include "framework/com_object.h"

#include <new>

// {5E0C4B7A-3F21-4C8E-9D0B-6A1F2E3D4C5B}
extern "C" const CLSID CLSID_ComTestObject = {
    0x5e0c4b7a, 0x3f21, 0x4c8e, {0x9d, 0x0b, 0x6a, 0x1f, 0x2e, 0x3d, 0x4c, 0x5b}};

namespace {

// The tests pass these values as plain numbers through ComTestSetCreateMode, so they must stay in
// step with the cases there.
enum CreateMode {
    CreateNormally = 0,
    ReturnNullWithSuccess = 1,
    ReturnNullWithFailure = 2,
    ReturnObjectWithFailure = 3
};

volatile LONG g_createMode = CreateNormally;
volatile LONG g_destroyedObjects = 0;
volatile LONG g_attachCalls = 0;
// While this is null, as it is after each load, unloading notifies nobody.
void (*g_detachHook)(BOOL, const CLSID*) = nullptr;

class CComTestObject : public CUnknownCore, public IPersist {
public:
    explicit CComTestObject(IUnknown* outer) : CUnknownCore(outer) {}
    ~CComTestObject() override { InterlockedIncrement(&g_destroyedObjects); }

    QBX_DELEGATING_IUNKNOWN

    HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        // The object's own interface is answered here; the rest goes to the base, which grants
        // IUnknown and refuses others with a null result.
        if (IsEqualIID(iid, IID_IPersist))
            return ReturnInterface(static_cast<IPersist*>(this), out);
        return CUnknownCore::InnerQueryInterface(iid, out);
    }

    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = CLSID_ComTestObject;
        return S_OK;
    }
};

// Leaves *hr alone on success. Mode 1 also leaves it alone but returns null, so the caller must
// check both the pointer and the code.
CUnknownCore* CreateComTestObject(IUnknown* outer, HRESULT* hr)
{
    switch (g_createMode) {
    case ReturnNullWithSuccess: return nullptr;
    case ReturnNullWithFailure: *hr = E_ACCESSDENIED; return nullptr;
    // The caller receives an object despite the failure code and has to delete it.
    case ReturnObjectWithFailure: *hr = E_FAIL; return new (std::nothrow) CComTestObject(outer);
    default: break;
    }
    CUnknownCore* object = new (std::nothrow) CComTestObject(outer);
    if (!object)
        *hr = E_OUTOFMEMORY;
    return object;
}

// Counts loads for the tests' attach check and passes unloads on to the hook.
void OnLoadUnload(BOOL loading, const CLSID* clsid)
{
    if (loading) {
        if (IsEqualCLSID(*clsid, CLSID_ComTestObject))
            InterlockedIncrement(&g_attachCalls);
    } else if (g_detachHook) {
        g_detachHook(loading, clsid);
    }
}

}  // namespace

// A const at namespace scope is private to its source file by default; extern makes the table
// visible to the linker.
extern const FactoryTemplate g_Templates[] = {
    {L"QbxSrc COM Test Object", &CLSID_ComTestObject, CreateComTestObject, OnLoadUnload, nullptr},
};
// Must equal the number of rows above.
extern const int g_TemplateCount = 1;

extern "C" {

void ComTestSetCreateMode(LONG mode) { InterlockedExchange(&g_createMode, mode); }

LONG ComTestDestroyedObjects() { return g_destroyedObjects; }

LONG ComTestLiveObjects() { return ModuleLiveObjectCount(); }

LONG ComTestServerLocks() { return ModuleServerLockCount(); }

LONG ComTestAttachCalls() { return g_attachCalls; }

HINSTANCE ComTestModuleInstance() { return ModuleInstance(); }

// The hook is called during unload, so it must stay valid until the DLL is gone.
void ComTestSetDetachHook(void (*hook)(BOOL, const CLSID*)) { g_detachHook = hook; }

}  // extern "C"
