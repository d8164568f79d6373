// The timing probe and named shared memory, called through the test library's
// exports as a client program calls them: HVMeasureTiming by name and the
// CHVGlobalMemObj members by their C++ names, with the compiler's member call
// convention.
#include "hvglobalmem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

#if defined(__i386__)
#define MEMBER_CALL __attribute__((thiscall))
#else
#define MEMBER_CALL
#endif

const char kReportFile[] = "C:\\HVMeasureTiming.ini";
const char kReportSection[] = "HVMeasureTiming";

std::string ExePath()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, n < MAX_PATH ? n : 0);
}

// The library as a client program finds it.
struct Library {
    typedef decltype(&HVMeasureTiming) MeasureFn;
    typedef void(MEMBER_CALL* CtorFn)(void* self);
    typedef void(MEMBER_CALL* DtorFn)(void* self);
    typedef void*(MEMBER_CALL* AssignFn)(void* self, const void* source);
    typedef void*(MEMBER_CALL* CreateFn)(void* self, unsigned long size, const char* name, int* existed,
                                         unsigned long* error);
    typedef int(MEMBER_CALL* DestroyFn)(void* self, unsigned long* error);
    typedef void (*ClockHookFn)(void(WINAPI*)(LPSYSTEMTIME));

    HMODULE module = nullptr;
    MeasureFn measure = nullptr;
    CtorFn construct = nullptr;
    DtorFn destruct = nullptr;
    AssignFn assign = nullptr;
    CreateFn create = nullptr;
    DestroyFn destroy = nullptr;
    ClockHookFn setClock = nullptr;

    template <typename Fn>
    void Resolve(Fn& fn, const char* name)
    {
        fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
        if (!fn) {
            std::fprintf(stderr, "hvcomponent_test.dll exports no %s\n", name);
            std::abort();
        }
    }

    Library()
    {
        std::string dir = ExePath();
        dir.erase(dir.find_last_of('\\') + 1);
        module = LoadLibraryA((dir + "hvcomponent_test.dll").c_str());
        if (!module) {
            std::fprintf(stderr, "cannot load hvcomponent_test.dll (error %lu)\n", GetLastError());
            std::abort();
        }
        Resolve(measure, "HVMeasureTiming");
        Resolve(construct, "_ZN15CHVGlobalMemObjC1Ev");
        Resolve(destruct, "_ZN15CHVGlobalMemObjD1Ev");
        Resolve(assign, "_ZN15CHVGlobalMemObjaSERKS_");
        Resolve(create, "_ZN15CHVGlobalMemObj6CreateEmPKcPiPm");
        Resolve(destroy, "_ZN15CHVGlobalMemObj7DestroyEPm");
        Resolve(setClock, "QbxTestSetTimingClock");
    }
};

const Library& Hv()
{
    static const Library library;
    return library;
}

// A CHVGlobalMemObj living in this program, driven through the exports.
class GlobalMem {
public:
    GlobalMem() { Hv().construct(storage_); }
    ~GlobalMem() { Hv().destruct(storage_); }
    GlobalMem(const GlobalMem&) = delete;

    GlobalMem& operator=(const GlobalMem& source)
    {
        EXPECT_EQ(static_cast<void*>(storage_), Hv().assign(storage_, source.storage_));
        return *this;
    }
    void* Create(unsigned long size, const char* name, int* existed, unsigned long* error)
    {
        return Hv().create(storage_, size, name, existed, error);
    }
    int Destroy(unsigned long* error) { return Hv().destroy(storage_, error); }

private:
    alignas(CHVGlobalMemObj) unsigned char storage_[sizeof(CHVGlobalMemObj)];
};

static_assert(sizeof(CHVGlobalMemObj) == sizeof(void*), "clients lay the object out as one pointer");

// A mapping name of its own for each run, so runs never meet.
std::string UniqueName(const char* what)
{
    char name[96];
    std::snprintf(name, sizeof name, "QbxSrcTest.%s.%lu.%lu", what, GetCurrentProcessId(), GetTickCount());
    return name;
}

// ---------------------------------------------------------------------------
// Timing

LONGLONG Now()
{
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return count.QuadPart;
}

unsigned long Microseconds(LONGLONG counts, LONGLONG frequency)
{
    return static_cast<unsigned long>(counts * 1000000 / frequency);
}

TEST(MeasureTiming, MeasuresASpanToTheCountersResolution)
{
    DeleteFileA(kReportFile);
    LARGE_INTEGER frequency = {}, start = {};
    ASSERT_NE(0, Hv().measure(1, &frequency, &start, nullptr, nullptr, nullptr));
    ASSERT_GT(frequency.QuadPart, 0);
    // Wait 500 microseconds by the counter itself.
    LONGLONG before;
    do
        before = Now();
    while (Microseconds(before - start.QuadPart, frequency.QuadPart) < 500);

    unsigned long elapsed = 0;
    EXPECT_NE(0, Hv().measure(0, &frequency, &start, &elapsed, nullptr, nullptr));
    const LONGLONG after = Now();
    EXPECT_GE(elapsed, Microseconds(before - start.QuadPart, frequency.QuadPart));
    EXPECT_LE(elapsed, Microseconds(after - start.QuadPart, frequency.QuadPart));
    EXPECT_GE(elapsed, 500u);

    // One start serves several stops; with nothing to report the call only computes.
    unsigned long later = 0;
    EXPECT_NE(0, Hv().measure(0, &frequency, &start, &later, nullptr, nullptr));
    EXPECT_GE(later, elapsed);
    EXPECT_NE(0, Hv().measure(0, &frequency, &start, nullptr, nullptr, nullptr));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(kReportFile));
}

TEST(MeasureTiming, LongSpansWrapAtThirtyTwoBits)
{
    // With one count per second every count is a million microseconds: 5000
    // counts are 5e9 microseconds, past 2^32.
    LARGE_INTEGER frequency, start;
    frequency.QuadPart = 1;
    const LONGLONG before = Now();
    start.QuadPart = before - 5000;
    unsigned long elapsed = 0;
    ASSERT_NE(0, Hv().measure(0, &frequency, &start, &elapsed, nullptr, nullptr));
    const LONGLONG after = Now();
    bool matched = false;
    for (LONGLONG counts = before - start.QuadPart; counts <= after - start.QuadPart && !matched; ++counts)
        matched = elapsed == static_cast<unsigned long>(static_cast<ULONGLONG>(counts * 1000000) & 0xFFFFFFFFu);
    EXPECT_TRUE(matched) << elapsed;

    // A frequency no start call gave cannot be divided by.
    frequency.QuadPart = 0;
    elapsed = 12345;
    EXPECT_EQ(0, Hv().measure(0, &frequency, &start, &elapsed, nullptr, nullptr));
    EXPECT_EQ(12345u, elapsed);
}

SYSTEMTIME g_fixedTime;
void WINAPI FixedTime(LPSYSTEMTIME time) { *time = g_fixedTime; }

class TimingReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        DeleteFileA(kReportFile);
        Hv().setClock(FixedTime);
    }
    void TearDown() override
    {
        Hv().setClock(nullptr);
        WritePrivateProfileStringA(nullptr, nullptr, nullptr, kReportFile);  // flush any cached copy
        DeleteFileA(kReportFile);
    }

    static unsigned long Log(const char* text)
    {
        LARGE_INTEGER frequency, start;
        EXPECT_NE(0, Hv().measure(1, &frequency, &start, nullptr, nullptr, nullptr));
        unsigned long elapsed = 0;
        EXPECT_NE(0, Hv().measure(0, &frequency, &start, &elapsed, nullptr, text));
        return elapsed;
    }

    // Every key of the report's section, in file order.
    static std::string Keys()
    {
        char keys[8192] = {};
        DWORD n = GetPrivateProfileStringA(kReportSection, nullptr, "", keys, sizeof keys, kReportFile);
        std::string all(keys, n);
        for (char& c : all)
            if (c == '\0')
                c = '|';
        return all;
    }

    static std::string Value(const std::string& key)
    {
        char value[256] = {};
        GetPrivateProfileStringA(kReportSection, key.c_str(), "", value, sizeof value, kReportFile);
        return value;
    }
};

TEST_F(TimingReport, KeyCarriesTheTimeAndTheText)
{
    g_fixedTime = {2015, 1, 5, 2, 9, 7, 3, 42};  // 2 January 2015, 09:07:03.042 UTC
    const unsigned long first = Log("decode block");
    EXPECT_EQ("<20150102 9:7:3:42> decode block|", Keys());
    EXPECT_EQ(std::to_string(first) + " micro-second", Value("<20150102 9:7:3:42> decode block"));

    g_fixedTime = {2026, 12, 2, 22, 23, 59, 59, 999};
    Log("decode block");
    EXPECT_EQ("<20150102 9:7:3:42> decode block|<20261222 23:59:59:999> decode block|", Keys());

    // The same millisecond and text replace the first entry.
    g_fixedTime = {2015, 1, 5, 2, 9, 7, 3, 42};
    const unsigned long again = Log("decode block");
    const std::string keys = Keys();
    EXPECT_EQ(2, std::count(keys.begin(), keys.end(), '|'));
    EXPECT_EQ(std::to_string(again) + " micro-second", Value("<20150102 9:7:3:42> decode block"));
}

TEST_F(TimingReport, LongLogTextIsCutToTheKeyBuffer)
{
    g_fixedTime = {2015, 1, 5, 2, 9, 7, 3, 42};
    const std::string text(3000, 'x');
    Log(text.c_str());
    const std::string prefix = "<20150102 9:7:3:42> ";
    const std::string expected = prefix + text.substr(0, 1023 - prefix.size());
    EXPECT_EQ(expected + "|", Keys());
}

// ---------------------------------------------------------------------------
// Named shared memory

TEST(GlobalMemory, CreateAndDestroyRules)
{
    GlobalMem memory;
    unsigned long error = 0;
    int existed = -1;
    EXPECT_EQ(nullptr, memory.Create(0, nullptr, &existed, &error));
    EXPECT_EQ(static_cast<unsigned long>(ERROR_INVALID_PARAMETER), error);
    EXPECT_EQ(-1, existed);

    // Nothing held yet: nothing to unmap.
    error = 0;
    EXPECT_EQ(0, memory.Destroy(&error));
    EXPECT_EQ(static_cast<unsigned long>(ERROR_INVALID_ADDRESS), error);

    error = 0;
    char* view = static_cast<char*>(memory.Create(4096, nullptr, &existed, &error));
    ASSERT_NE(nullptr, view);
    EXPECT_EQ(0, existed);
    EXPECT_EQ(0ul, error);
    std::strcpy(view, "unnamed");

    // A second mapping while the first is held is refused and leaves it intact.
    EXPECT_EQ(nullptr, memory.Create(4096, nullptr, &existed, &error));
    EXPECT_EQ(static_cast<unsigned long>(ERROR_ALREADY_INITIALIZED), error);
    EXPECT_STREQ("unnamed", view);

    error = 0;
    EXPECT_EQ(1, memory.Destroy(&error));
    EXPECT_EQ(0ul, error);
    EXPECT_EQ(0, memory.Destroy(&error));
    EXPECT_EQ(static_cast<unsigned long>(ERROR_INVALID_ADDRESS), error);
    EXPECT_EQ(0, memory.Destroy(nullptr));

    // After Destroy the object may map again.
    ASSERT_NE(nullptr, memory.Create(100, nullptr, nullptr, nullptr));
    EXPECT_EQ(1, memory.Destroy(nullptr));

    // The platform's own refusal comes back as its error code.
    const std::string name = UniqueName("event");
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(nullptr, event);
    error = 0;
    EXPECT_EQ(nullptr, memory.Create(100, name.c_str(), &existed, &error));
    EXPECT_EQ(static_cast<unsigned long>(ERROR_INVALID_HANDLE), error);
    CloseHandle(event);
}

TEST(GlobalMemory, ObjectsOfOneNameShareTheMemory)
{
    const std::string name = UniqueName("shared");
    GlobalMem first, second;
    int existed = -1;
    char* a = static_cast<char*>(first.Create(8192, name.c_str(), &existed, nullptr));
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(0, existed);
    // The opener's size does not matter: the view is the creator's size.
    char* b = static_cast<char*>(second.Create(16, name.c_str(), &existed, nullptr));
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(1, existed);
    EXPECT_NE(a, b);

    std::strcpy(a, "from first");
    b[8000] = 'z';
    EXPECT_STREQ("from first", b);
    EXPECT_EQ('z', a[8000]);

    EXPECT_EQ(1, first.Destroy(nullptr));
    EXPECT_STREQ("from first", b);  // the second handle keeps the memory
    EXPECT_EQ(1, second.Destroy(nullptr));
}

TEST(GlobalMemory, AssignmentSharesOneMapping)
{
    unsigned long error = 0;
    GlobalMem original;
    ASSERT_NE(nullptr, original.Create(64, nullptr, nullptr, nullptr));
    {
        GlobalMem copy;
        ASSERT_NE(nullptr, copy.Create(64, nullptr, nullptr, nullptr));
        ASSERT_EQ(1, copy.Destroy(nullptr));  // its own record goes when it takes the shared one
        copy = original;
        copy = copy;
        // Both name the same mapping: it is held for either of them.
        EXPECT_EQ(nullptr, copy.Create(64, nullptr, nullptr, &error));
        EXPECT_EQ(static_cast<unsigned long>(ERROR_ALREADY_INITIALIZED), error);
        // Destroyed through one, it is gone for both, and unmapped only once.
        EXPECT_EQ(1, copy.Destroy(nullptr));
    }  // copy releases its share; the record lives on in original
    EXPECT_EQ(0, original.Destroy(&error));
    EXPECT_EQ(static_cast<unsigned long>(ERROR_INVALID_ADDRESS), error);

    char* view = static_cast<char*>(original.Create(64, nullptr, nullptr, nullptr));
    ASSERT_NE(nullptr, view);
    {
        GlobalMem third;
        third = original;
    }
    std::strcpy(view, "still mapped");
    EXPECT_EQ(1, original.Destroy(nullptr));
}

// The child process of the test below: opens the parent's mapping, checks the
// parent's text, writes its own and reports through its exit code.
int RunChild(const char* name)
{
    GlobalMem memory;
    int existed = 0;
    char* view = static_cast<char*>(memory.Create(4096, name, &existed, nullptr));
    if (!view)
        return 2;
    if (existed != 1)
        return 3;
    if (std::strcmp(view, "written by the parent") != 0)
        return 4;
    std::strcpy(view + 1024, "written by the child");
    return memory.Destroy(nullptr) == 1 ? 0 : 5;
}

TEST(GlobalMemory, TwoProcessesSeeEachOthersWrites)
{
    const std::string name = UniqueName("processes");
    GlobalMem memory;
    int existed = -1;
    char* view = static_cast<char*>(memory.Create(4096, name.c_str(), &existed, nullptr));
    ASSERT_NE(nullptr, view);
    EXPECT_EQ(0, existed);
    std::strcpy(view, "written by the parent");

    std::string command = "\"" + ExePath() + "\" --global-mem-child " + name;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        << GetLastError();
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, 60000));
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(0ul, exitCode);
    EXPECT_STREQ("written by the child", view + 1024);
    EXPECT_EQ(1, memory.Destroy(nullptr));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--global-mem-child") == 0)
        return RunChild(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
