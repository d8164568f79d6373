// A minimal in-process component for the component library's tests. Built
// several times with one behaviour switched per module:
//   TEST_COMPONENT_NO_CLASS_OBJECT      no DllGetClassObject export at all
//   TEST_COMPONENT_CLASS_OBJECT_FAILS   DllGetClassObject fails
//   TEST_COMPONENT_CREATE_FAILS         IClassFactory::CreateInstance fails
// Every variant lets a test choose the answer of DllCanUnloadNow through
// TestSetCanUnloadNow.
#include <windows.h>
#include <objbase.h>

namespace {

// S_FALSE means still in use, so the module declines to be unloaded until a test sets S_OK.
LONG canUnloadNow = S_FALSE;

class TestObject final : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (iid == IID_IUnknown) {
            *out = static_cast<IUnknown*>(this);
            // The pointer handed out carries its own reference, which the caller releases.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The result is kept in a local because refs_ no longer exists after the delete.
        const LONG refs = InterlockedDecrement(&refs_);
        if (refs == 0)
            delete this;
        return refs;
    }

private:
    // Starts at zero, so whoever creates the object must call AddRef before anything can call
    // Release.
    LONG refs_ = 0;
};

// The one factory is a static object, so its reference counts are constants and QueryInterface
// need not call AddRef.
class TestFactory final : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
#ifdef TEST_COMPONENT_CREATE_FAILS
        (void)iid;
        return E_OUTOFMEMORY;
#else
        // The temporary reference makes the count 1. If QueryInterface succeeds it becomes 2 and
        // Release leaves the caller's 1; if it fails, Release reaches 0 and deletes the object.
        TestObject* object = new TestObject;
        object->AddRef();
        const HRESULT hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
#endif
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

// The variant without DllGetClassObject never refers to it.
[[maybe_unused]] TestFactory factory;

}  // namespace

#ifndef TEST_COMPONENT_NO_CLASS_OBJECT
// The class id is ignored, so a test may register this module under any id.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
#ifdef TEST_COMPONENT_CLASS_OBJECT_FAILS
    (void)iid;
    return CLASS_E_CLASSNOTAVAILABLE;
#else
    return factory.QueryInterface(iid, out);
#endif
}
#endif

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() { return canUnloadNow; }

// The answer is kept per loaded module, so setting it in one variant does not affect another.
extern "C" __declspec(dllexport) void STDAPICALLTYPE TestSetCanUnloadNow(HRESULT answer) { canUnloadNow = answer; }
