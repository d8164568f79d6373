// qbxplay: plays a QBX voice file through a real filter graph, into a WAV
// file as fast as the graph goes, or on the default audio renderer.
//
//   qbxplay FILE.qbx [-o OUT.wav | --play | --discard] [--start SECONDS] [--quiet] [--stats]
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/qbx/file_io.h"
#include "tools/qbx/platform.h"
#include "tools/qbxplay/input_check.h"
#include "tools/qbxplay/playback_graph.h"
#include "tools/qbxplay/watchdog.h"
#include "qbx_version.h"

namespace {

using qbxplay::FullPath;
using qbxplay::ReasonFromReader;

const char kUsage[] =
    "usage: qbxplay FILE.qbx [-o OUT.wav | --play | --discard] [--start SECONDS] [--quiet] [--stats]\n"
    "       qbxplay --version\n"
    "  Plays FILE through the installed source filter. Without --play the PCM\n"
    "  goes, as fast as the graph runs, into OUT.wav (default: FILE with .wav).\n"
    "  --start   begin at SECONDS into the recording (before its end)\n"
    "  --play    play on the default audio renderer instead\n"
    "  --discard push the PCM into a Null Renderer and drop it (for timing)\n"
    "  --quiet   no progress line\n"
    "  --stats   report the run time and the peak working set\n"
    "  OUT.wav replaces an existing file only once complete, a device or a pipe\n"
    "  is written into once the WAV is complete, and OUT.wav may not be FILE.\n"
    "  A file the filter refuses is reported with the reason qbx gives; a graph\n"
    "  that fails to start or stops making progress for 30 s is an error. No\n"
    "  WAV file is left by a failure. Exit status: 0 done, 1 failed, 2 usage.\n";

// Bounds on the steps that call into the graph.
constexpr DWORD kBuildMs = 60000;
constexpr DWORD kStopMs = 30000;
// How long playing may go on after the end has been reported, and how often
// the position is looked at meanwhile.
constexpr DWORD kPlayOutMs = 1000;
constexpr DWORD kPlayOutPollMs = 20;

struct Options {
    std::string input;
    std::string output;
    double start = 0.0;
    bool play = false;
    bool discard = false;
    bool quiet = false;
    bool stats = false;
};

bool ParseSeconds(const std::string& text, double* seconds)
{
    char* end = nullptr;
    *seconds = std::strtod(text.c_str(), &end);
    return end != text.c_str() && *end == '\0' && *seconds >= 0.0 && *seconds < 1e9;
}

// Standard error as the platform writes it: no newline translation, and
// names reach a console as the characters they are.
void Put(const std::string& text)
{
    static qbx::platform::File err = qbx::platform::StandardError();
    std::string ignored;
    err.Write(text.data(), text.size(), &ignored);
}

void Say(const std::string& line) { Put(line + "\n"); }

// 0 when the options are complete, else the exit code for a usage error.
int ParseOptions(const std::vector<std::string>& args, Options* o)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-o" && i + 1 < args.size()) {
            o->output = args[++i];
        } else if (a == "--start" && i + 1 < args.size()) {
            if (!ParseSeconds(args[++i], &o->start)) {
                Say("qbxplay: --start wants a number of seconds, not '" + args[i] + "'");
                return 2;
            }
        } else if (a == "--play") {
            o->play = true;
        } else if (a == "--discard") {
            o->discard = true;
        } else if (a == "--quiet") {
            o->quiet = true;
        } else if (a == "--stats") {
            o->stats = true;
        } else if (a == "--version") {
            std::fputs("qbxplay (" QBX_PRODUCT_NAME ") " QBX_VERSION "\n", stdout);
            std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1);
        } else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1);
        } else if ((a.size() > 1 && a[0] == '-') || !o->input.empty()) {
            Say("qbxplay: unexpected argument '" + a + "'");
            Put(kUsage);
            return 2;
        } else {
            o->input = a;
        }
    }
    if (o->input.empty()) {
        Put(kUsage);
        return 2;
    }
    if (int(o->play) + int(o->discard) + int(!o->output.empty()) > 1) {
        Say("qbxplay: -o, --play and --discard exclude each other");
        return 2;
    }
    if (o->output == "-") {
        Say("qbxplay: -o - is not supported: a WAV file's sizes are written at its end (name a file)");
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

void ShowProgress(PlaybackGraph& graph)
{
    double position = 0, duration = 0;
    graph.Progress(&position, &duration);
    char text[64];
    std::snprintf(text, sizeof text, "\r  %8.2f s of %8.2f s", position, duration);
    Put(text);
}

int Fail(const Options& o, const std::string& reason)
{
    Say("qbxplay: " + o.input + ": " + reason);
    return 1;
}

int Play(const Options& o, Watchdog& watchdog)
{
    // A pipe or a device is never handed to the graph: opening one can wait
    // forever. Whatever the graph then refuses is explained by the reader.
    qbx::platform::Node node;
    std::string error;
    if (qbx::platform::Inspect(o.input, &node, &error) && node.kind == qbx::platform::NodeKind::Other)
        return Fail(o, "not a regular file (a QBX file is read from a regular file)");

    WavSink wav;
    const bool toWav = !o.play && !o.discard;
    if (toWav) {
        qbx::OutputRules rules;
        if (node.kind == qbx::platform::NodeKind::Regular)
            rules.inputs.push_back({o.input, node.id});
        if (!wav.Open(o.output, rules, &error)) {
            Say("qbxplay: " + o.output + ": " + error);
            return 1;
        }
    }

    PlaybackGraph graph;
    // Releasing the graph stops and frees its filters: bounded as well.
    struct BoundRelease {
        Watchdog& watchdog;
        std::string what;
        ~BoundRelease() { watchdog.Arm(kStopMs, what); }
    } boundRelease {watchdog, "releasing the graph for " + o.input};
    const std::wstring input = FullPath(o.input);
    PcmFormat format;
    watchdog.Arm(kBuildMs, "building the graph for " + o.input);
    const HRESULT built = o.play      ? graph.BuildForPlayback(input, &format, &error)
                          : o.discard ? graph.BuildForDiscard(input, &format, &error)
                                      : graph.BuildForWav(input, &wav, &format, &error);
    watchdog.Disarm();
    if (FAILED(built)) {
        const std::string reason = ReasonFromReader(o.input, true);
        return Fail(o, reason.empty() ? error : reason);
    }
    // Every path agrees: what qbx refuses is not played, whatever filter is
    // installed.
    if (const std::string reason = ReasonFromReader(o.input, true); !reason.empty())
        return Fail(o, reason);
    double position = 0, duration = 0;
    graph.Progress(&position, &duration);
    if (duration <= 0) {
        const std::string reason = ReasonFromReader(o.input, true);
        return Fail(o, reason.empty() ? "no voice data: nothing to decode" : reason);
    }
    if (o.start >= duration) {
        char text[160];
        std::snprintf(text, sizeof text, "--start %.3f s is at or past the end (the recording lasts %.3f s)", o.start,
                      duration);
        return Fail(o, text);
    }
    if (o.start > 0 && FAILED(graph.Seek(o.start))) {
        char text[80];
        std::snprintf(text, sizeof text, "cannot start at %.3f s", o.start);
        return Fail(o, text);
    }

    const DWORD started = GetTickCount();
    const auto tick = [&] {
        if (!o.quiet)
            ShowProgress(graph);
    };
    const RunOutcome outcome = graph.Run(RunLimits {}, tick);
    // The renderer reports the end on taking the last sample, before it is
    // heard: the graph runs on until its position reaches the stop.
    if (o.play && outcome.completed)
        graph.PlayOut(kPlayOutMs, kPlayOutPollMs, tick);
    if (!o.quiet) {
        ShowProgress(graph);
        Put("\n");
    }
    const DWORD elapsed = GetTickCount() - started;
    watchdog.Arm(kStopMs, "stopping the graph for " + o.input);
    graph.Stop();
    watchdog.Disarm();

    if (!outcome.completed) {
        const std::string reason = ReasonFromReader(o.input, true);
        return Fail(o, reason.empty() ? outcome.error : reason);
    }
    if (toWav) {
        if (wav.DataBytes() == 0) {
            // Nothing arrived: no empty WAV passes for the recording.
            const std::string reason = ReasonFromReader(o.input, true);
            return Fail(o, reason.empty() ? "the source delivered no PCM" : reason);
        }
        if (!wav.Finish(format.channels, format.sampleRate, &error)) {
            Say("qbxplay: " + o.output + ": " + error);
            return 1;
        }
        if (!o.quiet)
            Say("wrote " + o.output);
    }
    if (o.stats) {
        PROCESS_MEMORY_COUNTERS memory = {};
        memory.cb = sizeof memory;
        GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
        std::printf("elapsed_ms %lu\npeak_working_set_kib %lu\n", static_cast<unsigned long>(elapsed),
                    static_cast<unsigned long>(memory.PeakWorkingSetSize / 1024));
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            return Fail(o, "cannot write the statistics to standard output");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (const int usage = ParseOptions(qbx::platform::CommandArguments(argc, argv), &options))
        return usage;
    qbx::platform::InstallInterruptCleanup();
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        Say("qbxplay: COM is not available");
        return 1;
    }
    Watchdog watchdog;
    const int result = Play(options, watchdog);
    CoUninitialize();
    watchdog.Disarm();
    return result;
}
