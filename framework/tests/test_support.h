// Helpers shared by the Windows tests: HRESULT assertions that print both
// codes in hex, paths of files beside the test executable, a scoped COM
// initialisation and a COM server module loaded the way a COM client does.
#pragma once

#include <objbase.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

// Runs a program, typically one that lies beside the test (command line
// with the program's quoted path first); its exit code, or -1 when it could
// not run or did not end within timeoutMs.
inline int RunBesideTest(const std::string& commandLine, DWORD timeoutMs = 60000)
{
    std::string line = commandLine;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -1;
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    else
        TerminateProcess(process.hProcess, 9);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

// The whole content of a file, or empty when it cannot be read.
inline std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    std::vector<uint8_t> bytes;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    bytes.resize(GetFileSize(file, nullptr));
    DWORD read = 0;
    if (!bytes.empty() &&
        (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) || read != bytes.size()))
        bytes.clear();
    CloseHandle(file);
    return bytes;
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
