// qbxplay: plays a QBX voice file through a real filter graph, into a WAV
// file as fast as the graph goes, or on the default audio renderer.
//
//   qbxplay FILE.qbx [-o OUT.wav | --play | --discard] [--start SECONDS] [--quiet] [--stats]
#include <windows.h>
#include <psapi.h>
#include <evcode.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/qbxplay/playback_graph.h"

namespace {

const char kUsage[] =
    "usage: qbxplay FILE.qbx [-o OUT.wav | --play | --discard] [--start SECONDS] [--quiet] [--stats]\n"
    "  Plays FILE through the installed source filter. Without --play the PCM\n"
    "  goes, as fast as the graph runs, into OUT.wav (default: FILE with .wav).\n"
    "  --start   begin at SECONDS into the recording\n"
    "  --play    play on the default audio renderer instead\n"
    "  --discard push the PCM into a Null Renderer and drop it (for timing)\n"
    "  --quiet   no progress line\n"
    "  --stats   report the run time and the peak working set\n";

struct Options {
    std::string input;
    std::string output;
    double start = 0.0;
    bool play = false;
    bool discard = false;
    bool quiet = false;
    bool stats = false;
};

bool ParseSeconds(const char* text, double* seconds)
{
    char* end = nullptr;
    *seconds = std::strtod(text, &end);
    return end != text && *end == '\0' && *seconds >= 0.0 && *seconds < 1e9;
}

// 0 when the options are complete, else the exit code for a usage error.
int ParseOptions(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "-o") && i + 1 < argc) {
            o->output = argv[++i];
        } else if (!std::strcmp(a, "--start") && i + 1 < argc) {
            if (!ParseSeconds(argv[++i], &o->start)) {
                std::fprintf(stderr, "qbxplay: --start wants a number of seconds, not '%s'\n", argv[i]);
                return 2;
            }
        } else if (!std::strcmp(a, "--play")) {
            o->play = true;
        } else if (!std::strcmp(a, "--discard")) {
            o->discard = true;
        } else if (!std::strcmp(a, "--quiet")) {
            o->quiet = true;
        } else if (!std::strcmp(a, "--stats")) {
            o->stats = true;
        } else if (!std::strcmp(a, "-h") || !std::strcmp(a, "--help")) {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a[0] == '-' || !o->input.empty()) {
            std::fprintf(stderr, "qbxplay: unexpected argument '%s'\n%s", a, kUsage);
            return 2;
        } else {
            o->input = a;
        }
    }
    if (o->input.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (int(o->play) + int(o->discard) + int(!o->output.empty()) > 1) {
        std::fputs("qbxplay: -o, --play and --discard exclude each other\n", stderr);
        return 2;
    }
    if (!o->play && !o->discard && o->output.empty()) {
        const size_t dot = o->input.find_last_of('.');
        const size_t slash = o->input.find_last_of("\\/");
        o->output = (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? o->input.substr(0, dot)
                                                                                             : o->input) +
                    ".wav";
    }
    return 0;
}

std::wstring Widen(const std::string& text)
{
    const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(n > 0 ? n : 1, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], n);
    wide.resize(n > 0 ? n - 1 : 0);
    return wide;
}

// The full path, so the graph's file lookups do not depend on the current
// directory.
std::string FullPath(const std::string& path)
{
    char full[MAX_PATH];
    const DWORD n = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
    return n > 0 && n < MAX_PATH ? std::string(full) : path;
}

void ShowProgress(PlaybackGraph& graph)
{
    double position = 0, duration = 0;
    graph.Progress(&position, &duration);
    std::fprintf(stderr, "\r  %8.2f s of %8.2f s", position, duration);
    std::fflush(stderr);
}

int Play(const Options& o)
{
    PlaybackGraph graph;
    std::string error;
    const std::wstring input = Widen(FullPath(o.input));
    const HRESULT built = o.play      ? graph.BuildForPlayback(input, &error)
                          : o.discard ? graph.BuildForDiscard(input, &error)
                                      : graph.BuildForWav(input, o.output, &error);
    if (FAILED(built)) {
        std::fprintf(stderr, "qbxplay: cannot play %s: %s\n", o.input.c_str(), error.c_str());
        return 1;
    }
    if (o.start > 0 && FAILED(graph.Seek(o.start))) {
        std::fprintf(stderr, "qbxplay: cannot start %s at %.3f s\n", o.input.c_str(), o.start);
        return 1;
    }

    const DWORD started = GetTickCount();
    if (FAILED(graph.Run())) {
        std::fprintf(stderr, "qbxplay: the graph for %s does not run\n", o.input.c_str());
        return 1;
    }
    long code = 0;
    while (graph.WaitForEnd(250, &code) != S_OK) {
        if (!o.quiet)
            ShowProgress(graph);
    }
    if (!o.quiet) {
        ShowProgress(graph);
        std::fputc('\n', stderr);
    }
    const DWORD elapsed = GetTickCount() - started;
    graph.Stop();

    const bool written = o.play || o.discard || graph.FinishOutput();
    if (code != EC_COMPLETE) {
        std::fprintf(stderr, "qbxplay: playing %s failed (event %ld)\n", o.input.c_str(), code);
        return 1;
    }
    if (!written) {
        std::fprintf(stderr, "qbxplay: writing %s failed\n", o.output.c_str());
        return 1;
    }
    if (!o.output.empty() && !o.quiet)
        std::fprintf(stderr, "wrote %s\n", o.output.c_str());
    if (o.stats) {
        PROCESS_MEMORY_COUNTERS memory = {};
        memory.cb = sizeof memory;
        GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
        std::printf("elapsed_ms %lu\npeak_working_set_kib %lu\n", static_cast<unsigned long>(elapsed),
                    static_cast<unsigned long>(memory.PeakWorkingSetSize / 1024));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (const int usage = ParseOptions(argc, argv, &options))
        return usage;
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        std::fputs("qbxplay: COM is not available\n", stderr);
        return 1;
    }
    const int result = Play(options);
    CoUninitialize();
    return result;
}
