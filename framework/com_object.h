// COM object base, class table and class factory of an in-process server.
//
// Every counted object of the module derives from CObjectCore, which keeps the
// module's live-object count. Objects with an identity derive from
// CUnknownCore: it is the object's own (inner) IUnknown, with its reference
// count and the owner to which every exposed interface delegates. The owner is
// the aggregating outer object, or the object's inner unknown when it stands
// alone.
//
// The module that links the framework supplies its class table:
//
//     extern const FactoryTemplate g_Templates[] = { { L"Name", &CLSID_X, CreateX, nullptr, &setupX } };
//     extern const int g_TemplateCount = 1;
//
// and exports DllGetClassObject, DllCanUnloadNow (defined in module_entry.cpp)
// by name through its .def file.
#pragma once

#include <objbase.h>
#include <strmif.h>

// ---------------------------------------------------------------------------
// Filter setup records, read by self-registration. The platform headers give
// the pin and media type layouts; the filter record is laid out as the
// platform's registration tools expect it.
typedef REGPINTYPES AMOVIESETUP_MEDIATYPE;
typedef REGFILTERPINS AMOVIESETUP_PIN;

struct AMOVIESETUP_FILTER {
    const CLSID* clsID;
    const WCHAR* strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN* lpPin;
};

// ---------------------------------------------------------------------------
// Module-wide state.

// Number of CObjectCore objects alive, class factories included.
LONG ModuleLiveObjectCount();
// Net LockServer(TRUE) calls over LockServer(FALSE) calls.
LONG ModuleServerLockCount();
// The module's instance handle, recorded at process attach (null before).
HINSTANCE ModuleInstance();

// ---------------------------------------------------------------------------
// Base of every counted object: construction and destruction move the
// module's live-object count.
class CObjectCore {
public:
    CObjectCore();
    ~CObjectCore();

    CObjectCore(const CObjectCore&) = delete;
    CObjectCore& operator=(const CObjectCore&) = delete;
};

// The interface of an object's own IUnknown. Its slots are those of IUnknown,
// so an inner unknown can stand wherever an IUnknown pointer is expected.
struct IInnerUnknown {
    virtual HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG STDMETHODCALLTYPE InnerAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE InnerRelease() = 0;
};

class CUnknownCore : public CObjectCore, public IInnerUnknown {
public:
    // outer: the aggregating object, or null for a free-standing object.
    explicit CUnknownCore(IUnknown* outer);
    virtual ~CUnknownCore();

    // Hands out the object's inner unknown for IID_IUnknown and refuses
    // everything else; derived classes grant their own interfaces first and
    // call this for the rest.
    HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE InnerAddRef() override;
    ULONG STDMETHODCALLTYPE InnerRelease() override;

    // The IUnknown to which every exposed interface delegates.
    IUnknown* Owner() const { return owner_; }
    // The object's own IUnknown (its IInnerUnknown seen through IUnknown slots).
    IUnknown* InnerUnknown() { return reinterpret_cast<IUnknown*>(static_cast<IInnerUnknown*>(this)); }

protected:
    // Runs once, when the last reference has gone and before any destructor,
    // while the whole object is still there: a base whose threads use what a
    // derived class owns stops them here.
    virtual void OnLastRelease() {}

    // Current reference count (a plain read, for derived classes and tests).
    LONG ReferenceCount() const { return refCount_; }

private:
    IUnknown* const owner_;
    volatile LONG refCount_ = 0;
};

// The three methods that open every interface a CUnknownCore-derived object
// exposes: they forward unchanged to the owner. Place it in the public part of
// the class that implements the interfaces.
#define QBX_DELEGATING_IUNKNOWN                                               \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override \
    {                                                                         \
        return Owner()->QueryInterface(iid, out);                             \
    }                                                                         \
    ULONG STDMETHODCALLTYPE AddRef() override { return Owner()->AddRef(); }   \
    ULONG STDMETHODCALLTYPE Release() override { return Owner()->Release(); }

// Hands out an interface: stores it in *out and AddRefs it. E_POINTER for a
// null out pointer, else S_OK.
HRESULT ReturnInterface(IUnknown* itf, void** out);
HRESULT ReturnInterface(IInnerUnknown* itf, void** out);

// IUnknown of a small free-standing object that exposes the one interface
// Itf (identified by ItfId) and nothing else, such as an enumerator. It is
// never aggregated and does not count as a live object of the module (what
// it enumerates keeps the module loaded); it starts with one reference,
// which its creator hands out, and deletes itself when the last one goes.
template <class Itf, const IID& ItfId>
class CSingleInterfaceObject : public Itf {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(iid, ItfId) || IsEqualIID(iid, IID_IUnknown))
            return ReturnInterface(static_cast<Itf*>(this), out);
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refCount_)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG count = InterlockedDecrement(&refCount_);
        if (count == 0)
            delete this;
        return static_cast<ULONG>(count);
    }

protected:
    CSingleInterfaceObject() = default;
    // A copy (a Clone) is a new object with a count of its own.
    CSingleInterfaceObject(const CSingleInterfaceObject&) : Itf() {}
    CSingleInterfaceObject& operator=(const CSingleInterfaceObject&) = delete;
    virtual ~CSingleInterfaceObject() = default;

private:
    volatile LONG refCount_ = 1;
};

// ---------------------------------------------------------------------------
// The class table.

// Creates an object aggregated by outer (or free-standing for null) and returns
// its inner unknown with reference count 0, or null. On failure it stores a
// failure code through hr; it may return an object together with a failure
// code, which the factory then deletes.
typedef CUnknownCore* (*CreateObjectFunction)(IUnknown* outer, HRESULT* hr);
// Called at process attach (TRUE) and detach (FALSE) with the row's CLSID.
typedef void (*LoadUnloadFunction)(BOOL loading, const CLSID* clsid);

struct FactoryTemplate {
    const WCHAR* name;
    const CLSID* clsid;
    CreateObjectFunction create;
    LoadUnloadFunction onLoadUnload;  // or null
    const AMOVIESETUP_FILTER* setup;  // or null
};

// Supplied by the module that links the framework.
extern const FactoryTemplate g_Templates[];
extern const int g_TemplateCount;

// ---------------------------------------------------------------------------
// Class factory for one table row. One is made per DllGetClassObject call.
class CClassFactory final : public CObjectCore, public IClassFactory {
public:
    explicit CClassFactory(const FactoryTemplate* row);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

private:
    ~CClassFactory() = default;

    const FactoryTemplate* const template_;
    volatile LONG refCount_ = 0;
};
