// Helpers shared by the Windows tests: HRESULT assertions that print both
// codes in hex, paths of files beside the test executable, a scoped COM
// initialisation and a COM server module loaded the way a COM client does.
#pragma once

#include <objbase.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace qbxtest {

inline ::testing::AssertionResult HResultEquals(const char* expectedText, const char* actualText, HRESULT expected,
                                                HRESULT actual)
{
    if (expected == actual)
        return ::testing::AssertionSuccess();
    char text[64];
    std::snprintf(text, sizeof text, "0x%08lX, expected 0x%08lX", static_cast<unsigned long>(actual),
                  static_cast<unsigned long>(expected));
    return ::testing::AssertionFailure() << actualText << " returned " << text << " (" << expectedText << ")";
}

// Directory of the running test executable, with a trailing backslash.
inline std::string TestExeDirectory()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path, n < MAX_PATH ? n : 0);
    size_t slash = dir.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
}

// Full path of a file that lies beside the test executable.
inline std::string PathBesideTestExe(const char* fileName) { return TestExeDirectory() + fileName; }

// COM initialised on the current thread for the life of the object.
class ScopedCoInit {
public:
    explicit ScopedCoInit(DWORD model = COINIT_MULTITHREADED) : hr_(CoInitializeEx(nullptr, model)) {}
    ~ScopedCoInit()
    {
        if (SUCCEEDED(hr_))
            CoUninitialize();
    }
    ScopedCoInit(const ScopedCoInit&) = delete;
    ScopedCoInit& operator=(const ScopedCoInit&) = delete;

    HRESULT Result() const { return hr_; }

private:
    HRESULT hr_;
};

// An in-process server DLL beside the test executable, loaded with LoadLibrary
// and driven through its exported entry points.
class ComServerModule {
public:
    typedef HRESULT(STDAPICALLTYPE* GetClassObjectFn)(REFCLSID, REFIID, void**);
    typedef HRESULT(STDAPICALLTYPE* CanUnloadNowFn)();

    explicit ComServerModule(const char* dllName)
    {
        module_ = LoadLibraryA(PathBesideTestExe(dllName).c_str());
        if (module_) {
            getClassObject_ = reinterpret_cast<GetClassObjectFn>(
                reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
            canUnloadNow_ =
                reinterpret_cast<CanUnloadNowFn>(reinterpret_cast<void*>(GetProcAddress(module_, "DllCanUnloadNow")));
        }
    }
    ~ComServerModule()
    {
        if (module_)
            FreeLibrary(module_);
    }
    ComServerModule(const ComServerModule&) = delete;
    ComServerModule& operator=(const ComServerModule&) = delete;

    bool Loaded() const { return module_ && getClassObject_ && canUnloadNow_; }
    HMODULE Handle() const { return module_; }

    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out) const { return getClassObject_(clsid, iid, out); }
    HRESULT CanUnloadNow() const { return canUnloadNow_(); }

    // Any other export of the module, cast to the caller's function type.
    template <typename Fn>
    Fn Export(const char* name) const
    {
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    }

    // Frees the module early (the destructor then does nothing).
    void Unload()
    {
        if (module_)
            FreeLibrary(module_);
        module_ = nullptr;
    }

private:
    HMODULE module_ = nullptr;
    GetClassObjectFn getClassObject_ = nullptr;
    CanUnloadNowFn canUnloadNow_ = nullptr;
};

// What a hand-written double answers a call it does not expect, after
// failing the test that made it.
inline HRESULT Unexpected(const char* call)
{
    ADD_FAILURE() << "unexpected call of " << call << " on a test double";
    return E_NOTIMPL;
}

// Reference count of a COM object, read by an AddRef/Release pair.
inline ULONG RefCountOf(IUnknown* unknown)
{
    unknown->AddRef();
    return unknown->Release();
}

}  // namespace qbxtest

#define EXPECT_HR(expected, expr) EXPECT_PRED_FORMAT2(::qbxtest::HResultEquals, expected, expr)
#define ASSERT_HR(expected, expr) ASSERT_PRED_FORMAT2(::qbxtest::HResultEquals, expected, expr)
