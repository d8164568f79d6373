// graph_push: one file pushed through a filter graph into a Null Renderer
// with no clock, as `qbxplay --discard` does, from either source:
//
//   graph_push qbxsrc FILE.qbx    the source the graph finds for the file
//                                 (QbxSrc.ax, registered)
//   graph_push pattern FILE.qbx [--split] [--busy-us N] [--decode]
//                                 the pattern source (bench_pattern_source.dll
//                                 beside this program, created through its
//                                 class factory), which fills the same
//                                 buffers without decoding
//   graph_push roundtrip          no graph: the time of a semaphore released
//                                 and waited for on one thread, the two
//                                 calls an allocator's buffer costs
//
// It prints the allocator the source agreed on, and for the pattern source
// what it delivered; --split also times each buffer's GetBuffer, fill and
// Receive inside the source; --busy-us keeps each fill busy for N us, in
// place of a decode, and --decode has each fill decode the file as the QBX
// filter does (both for comparison only). Exit status 0 when the graph ran
// to its end.
#include <windows.h>
#include <strmif.h>
#include <control.h>
#include <uuids.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench/graph/pattern_source.h"
#include "framework/com_ptr.h"
#include "tools/qbxplay/graph_runner.h"

namespace {

const wchar_t kPatternModule[] = L"bench_pattern_source.dll";

// Returns the failing exit status itself, so a caller can write `return Fail(...)`. In the later
// branches of Run the result is dropped, because the status there is 1 until a run completes.
int Fail(const std::string& what, HRESULT hr)
{
    std::fprintf(stderr, "graph_push: %s\n", DescribeError(what.c_str(), hr).c_str());
    return 1;
}

// Yields null when the module has no export of that name, so every result has to be tested before
// it is called. Fn must match the export's real signature and calling convention, since the casts
// check neither.
template <typename Fn>
Fn Export(HMODULE module, const char* name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The module beside this program.
HMODULE LoadBesideSelf(const wchar_t* name)
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A path that does not fit is cut off and reported with a length equal to the buffer size, so
    // n == MAX_PATH means truncation, not success.
    if (n == 0 || n >= MAX_PATH)
        return nullptr;
    wchar_t* slash = wcsrchr(path, L'\\');
    // Counts the characters up to and including the backslash plus the name, and leaves one place
    // for the terminator. The 24 characters of bench_pattern_source.dll fit while the backslash is
    // at index 234 or lower: 234 + 1 + 24 = 259.
    if (!slash || (slash - path) + 1 + wcslen(name) >= MAX_PATH)
        return nullptr;
    wcscpy(slash + 1, name);
    // The full path keeps the DLL search order from picking up a module of the same name
    // elsewhere. The module is not freed again, so the function pointers taken from it and the
    // code of its filter stay valid until the process ends.
    return LoadLibraryW(path);
}

// Calls the module's DllGetClassObject directly, so the source needs no registration and shares
// its counters and switches with the exports Run has looked up. *filter is written only after the
// file has loaded; on failure it keeps its old value.
HRESULT CreatePatternSource(HMODULE module, const wchar_t* file, ComPtr<IBaseFilter>* filter)
{
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto getClassObject = Export<GetClassObjectFn>(module, "DllGetClassObject");
    if (!getClassObject)
        return E_NOINTERFACE;
    ComPtr<IClassFactory> factory;
    HRESULT hr = getClassObject(CLSID_BenchPatternSource, IID_IClassFactory, factory.PutVoid());
    if (FAILED(hr))
        return hr;
    ComPtr<IBaseFilter> created;
    hr = factory->CreateInstance(nullptr, IID_IBaseFilter, created.PutVoid());
    if (FAILED(hr))
        return hr;
    ComPtr<IFileSourceFilter> load;
    hr = created.As(&load);
    if (SUCCEEDED(hr))
        hr = load->Load(file, nullptr);
    if (SUCCEEDED(hr))
        *filter = created;
    return hr;
}

// The best of five rounds of 2000 pairs, in microseconds a pair.
int RoundTrip()
{
    // Starts at 0 with a maximum of 1. Each release raises the count to 1 and the wait that
    // follows takes it back to 0, so the thread never blocks and only the cost of the two calls is
    // measured.
    HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 1, nullptr);
    if (!semaphore)
        return Fail("no semaphore", HRESULT_FROM_WIN32(GetLastError()));
    LARGE_INTEGER f, t0, t1;
    QueryPerformanceFrequency(&f);
    double best = 0;
    for (int round = 0; round < 5; ++round) {
        constexpr int kPairs = 2000;
        QueryPerformanceCounter(&t0);
        for (int i = 0; i < kPairs; ++i) {
            ReleaseSemaphore(semaphore, 1, nullptr);
            WaitForSingleObject(semaphore, INFINITE);
        }
        QueryPerformanceCounter(&t1);
        // Ticks to microseconds, divided by the pairs: at 10,000,000 ticks a second, 10,000 ticks
        // for 2000 pairs give 0.50.
        const double us = 1e6 * static_cast<double>(t1.QuadPart - t0.QuadPart) / f.QuadPart / kPairs;
        if (round == 0 || us < best)
            best = us;
    }
    CloseHandle(semaphore);
    std::printf("roundtrip_us %.2f\n", best);
    return 0;
}

// With both roundTrip and pattern false, the source is qbxsrc. The split, busy and decode settings
// are accepted for the pattern source alone.
struct Args {
    bool roundTrip = false;
    bool pattern = false;
    bool split = false;
    DWORD busyMicroseconds = 0;
    bool decode = false;
    std::wstring file;
};

bool ParseArgs(Args* args)
{
    int argc = 0;
    // Takes the wide command line, so file names outside the ANSI code page survive. The array and
    // its strings are one allocation: a single LocalFree releases them, and anything kept must be
    // copied out first, as args->file is.
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv)
        return false;
    if (argc == 2 && !wcscmp(argv[1], L"roundtrip")) {
        args->roundTrip = true;
        LocalFree(argv);
        return true;
    }
    bool ok = argc >= 3 && (!wcscmp(argv[1], L"pattern") || !wcscmp(argv[1], L"qbxsrc"));
    if (ok) {
        args->pattern = !wcscmp(argv[1], L"pattern");
        args->file = argv[2];
        // An unknown option, or any option after qbxsrc, ends the loop with ok false. --busy-us
        // consumes the next argument through ++i, so in `pattern a.qbx --busy-us 500 --split` the
        // loop visits indexes 3 and 5. As the last argument it has no number and is rejected; a
        // value that is not a number reads as 0, no busy time.
        for (int i = 3; i < argc && ok; ++i) {
            if (args->pattern && !wcscmp(argv[i], L"--split"))
                args->split = true;
            else if (args->pattern && !wcscmp(argv[i], L"--decode"))
                args->decode = true;
            else if (args->pattern && !wcscmp(argv[i], L"--busy-us") && i + 1 < argc)
                args->busyMicroseconds = wcstoul(argv[++i], nullptr, 10);
            else
                ok = false;
        }
    }
    LocalFree(argv);
    return ok;
}

int Run(const Args& args)
{
    HMODULE module = nullptr;
    // Stays null for qbxsrc, and so doubles below as the test for which source is running.
    BenchPatternStatsFn stats = nullptr;
    if (args.pattern) {
        module = LoadBesideSelf(kPatternModule);
        if (!module)
            return Fail("cannot load bench_pattern_source.dll", HRESULT_FROM_WIN32(GetLastError()));
        stats = Export<BenchPatternStatsFn>(module, "BenchPatternStats");
        auto split = Export<BenchPatternSplitTimesFn>(module, "BenchPatternSplitTimes");
        auto busy = Export<BenchPatternBusyFn>(module, "BenchPatternBusy");
        auto decode = Export<BenchPatternDecodeFn>(module, "BenchPatternDecode");
        if (!stats || !split || !busy || !decode)
            return Fail("bench_pattern_source.dll lacks its exports", E_NOINTERFACE);
        // The switches are globals of the module, read during each fill, so they are set before
        // the source exists and hold for the whole run.
        split(args.split);
        busy(args.busyMicroseconds);
        decode(args.decode);
    }

    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    ComPtr<IBaseFilter> source;
    ComPtr<IBaseFilter> renderer;
    ComPtr<IMediaSeeking> seeking;
    ComPtr<IPin> out;
    ComPtr<IPin> in;
    int status = 1;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid());
    if (FAILED(hr))
        return Fail("the filter graph is not available", hr);
    // Neither result is checked here; a missing interface leaves its pointer null, which is tested
    // once the source has been made.
    graph.As(&control);
    graph->QueryInterface(IID_IMediaEventEx, events.PutVoid());

    if (args.pattern) {
        hr = CreatePatternSource(module, args.file.c_str(), &source);
        if (SUCCEEDED(hr))
            hr = graph->AddFilter(source.Get(), L"Source");
    } else {
        hr = graph->AddSourceFilter(args.file.c_str(), L"Source", source.Put());
        // Progress, as qbxplay reads it.
        if (SUCCEEDED(hr))
            hr = source.As(&seeking);
    }
    if (FAILED(hr)) {
        Fail("no source for the file", hr);
    } else if (!control || !events) {
        Fail("the filter graph lacks its control interfaces", E_NOINTERFACE);
    } else if (FAILED(hr = CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                            renderer.PutVoid()))) {
        Fail("the Null Renderer is not available", hr);
    } else {
        graph->AddFilter(renderer.Get(), L"Null Renderer");
        out = FirstPin(source.Get(), PINDIR_OUTPUT);
        in = FirstPin(renderer.Get(), PINDIR_INPUT);
        // Both filters must already be in the graph. A direct connection inserts no filter between
        // the pins, so the source delivers straight to the renderer.
        hr = out && in ? graph->ConnectDirect(out.Get(), in.Get(), nullptr) : E_FAIL;
        ComPtr<IMediaFilter> mediaFilter;
        if (SUCCEEDED(hr))
            hr = graph.As(&mediaFilter);
        // Has to precede the run: a graph left without an explicit choice picks a default clock,
        // and a renderer would then hold each buffer until its time stamp is due.
        if (SUCCEEDED(hr))
            hr = mediaFilter->SetSyncSource(nullptr);
        if (FAILED(hr))
            Fail("the source does not connect to the Null Renderer", hr);
    }

    if (SUCCEEDED(hr)) {
        // The allocator the two pins agreed on, as the renderer holds it.
        ComPtr<IMemInputPin> memInput;
        ComPtr<IMemAllocator> allocator;
        ALLOCATOR_PROPERTIES props = {};
        if (SUCCEEDED(in.As(&memInput)) && SUCCEEDED(memInput->GetAllocator(allocator.Put())) &&
            SUCCEEDED(allocator->GetProperties(&props)))
            std::printf("allocator %ld buffers of %ld bytes\n", props.cBuffers, props.cbBuffer);
        else
            std::printf("allocator unknown\n");

        LARGE_INTEGER f, t0, t1;
        QueryPerformanceFrequency(&f);
        QueryPerformanceCounter(&t0);
        const RunOutcome outcome = RunToEnd(control.Get(), events.Get(), [&](uint64_t* progress, std::string*) {
            LONGLONG position = 0;
            // The pattern source reports bytes delivered, the other source its seeking position,
            // so the units differ between the two. seeking is non-null whenever stats is null,
            // because the source is refused without it.
            if (stats) {
                BenchPatternStats s = {};
                stats(&s);
                position = s.bytes;
            } else if (FAILED(seeking->GetCurrentPosition(&position))) {
                position = 0;
            }
            *progress = static_cast<uint64_t>(position);
            return true;
        });
        // Read before Stop, so run_ms leaves out the stopping of the graph. It is printed for a
        // run that failed too.
        QueryPerformanceCounter(&t1);
        control->Stop();
        std::printf("run_ms %.1f\n", 1000.0 * (t1.QuadPart - t0.QuadPart) / f.QuadPart);
        if (!outcome.completed) {
            std::fprintf(stderr, "graph_push: %s\n", outcome.error.c_str());
        } else {
            status = 0;
            LONGLONG duration = 0;
            if (seeking && SUCCEEDED(seeking->GetDuration(&duration)))
                std::printf("duration %lld\n", duration);
            if (stats) {
                BenchPatternStats s = {};
                stats(&s);
                std::printf("buffers %lld\nbytes %lld\nlast_stop %lld\n", s.buffers, s.bytes, s.lastStop);
                // The guards keep both divisors from being zero. us is microseconds per tick,
                // shared over the buffers: with 10,000,000 ticks a second and 100 buffers it is
                // 0.001, so 50,000 ticks print as 50.00. The fill figure includes the wait for the
                // stream's lock and any --busy-us time.
                if (args.split && s.buffers > 0 && s.frequency > 0) {
                    const double us = 1e6 / static_cast<double>(s.frequency) / static_cast<double>(s.buffers);
                    std::printf("per_buffer_us getbuffer %.2f fill %.2f receive %.2f\n", s.acquireTicks * us,
                                s.fillTicks * us, s.deliverTicks * us);
                }
            }
        }
    }
    return status;
}

}  // namespace

int main()
{
    Args args;
    if (!ParseArgs(&args)) {
        std::fputs(
            "usage: graph_push qbxsrc FILE.qbx | pattern FILE.qbx [--split] [--busy-us N] [--decode] | roundtrip\n",
            stderr);
        return 2;
    }
    if (args.roundTrip)
        return RoundTrip();
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        std::fputs("graph_push: COM is not available\n", stderr);
        return 1;
    }
    // Run is a function of its own so that its interface pointers are released on return, before
    // CoUninitialize closes COM.
    const int status = Run(args);
    CoUninitialize();
    return status;
}
