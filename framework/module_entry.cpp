// The in-process server's entry points: class objects from the module's class
// table, the unload query and the loader's entry point.
#include "framework/com_object.h"

#include <new>

namespace {

HINSTANCE g_moduleInstance = nullptr;

void NotifyLoadUnload(BOOL loading)
{
    for (int i = 0; i < g_TemplateCount; ++i) {
        const FactoryTemplate& row = g_Templates[i];
        if (row.onLoadUnload)
            row.onLoadUnload(loading, row.clsid);
    }
}

}  // namespace

HINSTANCE ModuleInstance() { return g_moduleInstance; }

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out)
{
    if (!out)
        return E_POINTER;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory))
        return E_NOINTERFACE;

    for (int i = 0; i < g_TemplateCount; ++i) {
        if (!IsEqualCLSID(*g_Templates[i].clsid, clsid))
            continue;
        CClassFactory* factory = new (std::nothrow) CClassFactory(&g_Templates[i]);
        *out = static_cast<IClassFactory*>(factory);
        if (!factory)
            return E_OUTOFMEMORY;
        factory->AddRef();
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow()
{
    // A negative lock count (more unlocks than locks) counts as unlocked.
    if (ModuleServerLockCount() > 0 || ModuleLiveObjectCount() != 0)
        return S_FALSE;
    return S_OK;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        DisableThreadLibraryCalls(instance);
        g_moduleInstance = instance;
        NotifyLoadUnload(TRUE);
        break;
    case DLL_PROCESS_DETACH: NotifyLoadUnload(FALSE); break;
    default: break;
    }
    return TRUE;
}
