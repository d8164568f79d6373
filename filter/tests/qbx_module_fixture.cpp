#include "filter/tests/qbx_module_fixture.h"

#include "framework/tests/test_support.h"

namespace qbxtest {

namespace {
    HMODULE g_module = nullptr;
    typedef HRESULT(STDAPICALLTYPE* EntryFn)();

    HRESULT CallEntry(const char* name)
    {
        auto fn = reinterpret_cast<EntryFn>(reinterpret_cast<void*>(GetProcAddress(g_module, name)));
        return fn ? fn() : E_NOTIMPL;
    }
}  // namespace

void RegisteredModuleEnvironment::SetUp()
{
    g_module = LoadLibraryA(PathBesideTestExe("QbxSrc.ax").c_str());
    ASSERT_NE(nullptr, g_module) << "QbxSrc.ax beside the test";
    ScopedCoInit com;
    ASSERT_HR(S_OK, CallEntry("DllRegisterServer"));
}

void RegisteredModuleEnvironment::TearDown()
{
    {
        ScopedCoInit com;
        EXPECT_HR(S_OK, CallEntry("DllUnregisterServer"));
    }
    // COM holds its own load of the module; this drops only the test's.
    FreeLibrary(g_module);
    g_module = nullptr;
}

HMODULE RegisteredModuleEnvironment::Module() { return g_module; }

HRESULT RegisteredModuleEnvironment::CanUnloadNow() { return CallEntry("DllCanUnloadNow"); }

}  // namespace qbxtest
