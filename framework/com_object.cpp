// COM object base and class factory.
#include "framework/com_object.h"

#include <new>

namespace {

volatile LONG g_liveObjectCount = 0;
volatile LONG g_serverLockCount = 0;

// Reads a count back after an interlocked change and reports it as the
// caller sees it: never below 1 while the object lives.
ULONG AtLeastOne(LONG count) { return static_cast<ULONG>(count) > 1u ? static_cast<ULONG>(count) : 1u; }

}  // namespace

LONG ModuleLiveObjectCount() { return g_liveObjectCount; }

LONG ModuleServerLockCount() { return g_serverLockCount; }

// ---------------------------------------------------------------------------

CObjectCore::CObjectCore() { InterlockedIncrement(&g_liveObjectCount); }

CObjectCore::~CObjectCore() { InterlockedDecrement(&g_liveObjectCount); }

HRESULT ReturnInterface(IUnknown* itf, void** out)
{
    if (!out)
        return E_POINTER;
    *out = itf;
    itf->AddRef();
    return S_OK;
}

HRESULT ReturnInterface(IInnerUnknown* itf, void** out)
{
    if (!out)
        return E_POINTER;
    *out = itf;
    itf->InnerAddRef();
    return S_OK;
}

// ---------------------------------------------------------------------------

CUnknownCore::CUnknownCore(IUnknown* outer) : owner_(outer ? outer : InnerUnknown()) {}

CUnknownCore::~CUnknownCore() = default;

HRESULT STDMETHODCALLTYPE CUnknownCore::InnerQueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown))
        return ReturnInterface(static_cast<IInnerUnknown*>(this), out);
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CUnknownCore::InnerAddRef()
{
    InterlockedIncrement(&refCount_);
    return AtLeastOne(refCount_);
}

ULONG STDMETHODCALLTYPE CUnknownCore::InnerRelease()
{
    if (InterlockedDecrement(&refCount_) == 0) {
        // A reference taken and dropped again while the destructor runs must
        // not start a second destruction.
        refCount_ = 1;
        OnLastRelease();
        delete this;
        return 0;
    }
    return AtLeastOne(refCount_);
}

// ---------------------------------------------------------------------------

CClassFactory::CClassFactory(const FactoryTemplate* row) : template_(row) {}

HRESULT STDMETHODCALLTYPE CClassFactory::QueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory))
        return ReturnInterface(static_cast<IClassFactory*>(this), out);
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CClassFactory::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refCount_)); }

ULONG STDMETHODCALLTYPE CClassFactory::Release()
{
    LONG count = InterlockedDecrement(&refCount_);
    if (count == 0)
        delete this;
    return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE CClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    // An aggregating caller must ask for the inner unknown.
    if (outer && !IsEqualIID(iid, IID_IUnknown))
        return E_NOINTERFACE;

    HRESULT hr = S_OK;
    CUnknownCore* object = template_->create(outer, &hr);
    if (!object)
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete object;
        return hr;
    }
    // Hold the object across the query so that a refused interface destroys it.
    object->InnerAddRef();
    hr = object->InnerQueryInterface(iid, out);
    object->InnerRelease();
    return hr;
}

HRESULT STDMETHODCALLTYPE CClassFactory::LockServer(BOOL lock)
{
    if (lock)
        InterlockedIncrement(&g_serverLockCount);
    else
        InterlockedDecrement(&g_serverLockCount);
    return S_OK;
}
