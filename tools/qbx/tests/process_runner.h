// Runs a built program of the project as a child process, without a shell:
// arguments in UTF-8 (wide on Windows), standard streams from and to files
// or a pipe, a time limit, and a hook that runs while the child does (to
// interrupt it). Reports how it ended and its peak memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qbx::test {

// The directory of the running test program, where the build puts the tools.
inline std::filesystem::path ExecutableDirectory()
{
#ifdef _WIN32
    // The array starts zeroed and the call is offered one element fewer than it holds, so the path
    // stays null-terminated even when it has to be cut.
    wchar_t path[4096] = {};
    GetModuleFileNameW(nullptr, path, 4095);
    return std::filesystem::path(path).parent_path();
#else
    char path[4096] = {};
    // readlink adds no terminator. The zeroed array and the length of one less than its size
    // supply it, and the constructor below needs it.
    if (readlink("/proc/self/exe", path, sizeof path - 1) < 0)
        return ".";
    return std::filesystem::path(path).parent_path();
#endif
}

// A program beside the tests ("qbx" becomes qbx.exe on Windows).
inline std::string ToolPath(const std::string& name)
{
#ifdef _WIN32
    // u8string gives UTF-8 in char8_t units, copied unit by unit into a plain string. That is the
    // form ProgramRun::args expects, since WideOf later reads it as UTF-8.
    const std::u8string path = (ExecutableDirectory() / (name + ".exe")).u8string();
    return std::string(path.begin(), path.end());
#else
    return (ExecutableDirectory() / name).string();
#endif
}

// The running child, for the hook.
class Child {
public:
#ifdef _WIN32
    explicit Child(HANDLE process, DWORD id) : process_(process), id_(id) {}
    // Ctrl+C in the child's own console, as a user at its window would.
    bool CtrlC() const
    {
        // A process can be attached to one console at a time, so this one gives up its own before
        // it joins the child's. The child needs a console of its own for this, which
        // ProgramRun::ownConsole provides.
        FreeConsole();
        if (!AttachConsole(id_))
            return false;
        // Group 0 sends the event to every process on the console, and this process has just
        // joined it. Ignoring Ctrl+C has to come before the event is generated, or the test would
        // interrupt itself.
        SetConsoleCtrlHandler(nullptr, TRUE);  // not for this process
        const bool sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != FALSE;
        FreeConsole();
        // Children inherit the choice to ignore Ctrl+C: the next one must not.
        SetConsoleCtrlHandler(nullptr, FALSE);
        return sent;
    }

private:
    HANDLE process_;
    DWORD id_;
#else
    explicit Child(pid_t pid) : pid_(pid) {}
    // RunProgram calls the hook after wait4 has found the child not yet ended. The pid is
    // therefore still unreaped and cannot have passed to another process.
    bool Signal(int signal) const { return kill(pid_, signal) == 0; }

private:
    pid_t pid_;
#endif
};

// args must hold at least the program, because args[0] is used directly as its path, without a
// search of PATH. stdinPipe wins over stdinFile, and with neither set the child reads from the
// null device.
struct ProgramRun {
    std::vector<std::string> args;  // the program first
    std::string stdinFile;          // read from this file ...
    bool stdinPipe = false;         // ... or from a pipe fed with stdinData
    std::string stdinData;
    std::string stdoutFile;                          // written to this file, else captured
    uint64_t fileSizeLimit = 0;                      // POSIX: RLIMIT_FSIZE in bytes (0: none)
    bool ownConsole = false;                         // Windows: a console of its own, for CtrlC
    // The hook runs on the thread that polls the child, so a slow hook also delays the timeout
    // check and the notice that the child has ended.
    std::function<void(const Child&)> whileRunning;  // called every millisecond or so
    int timeoutMs = 60000;
};

// A child killed for its timeout shows exitCode 9 on Windows; on POSIX it shows signal SIGKILL and
// exitCode stays -1. On POSIX, started means that the fork worked: 126 then tells that a standard
// stream could not be opened, and 127 that the program could not be executed.
struct ProgramResult {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1;  // when it exited
    int signal = 0;     // POSIX: the signal that ended it
    std::string out;    // captured standard output (unless stdoutFile)
    std::string err;
    uint64_t peakKiB = 0;
};

// Binary mode keeps line ends as the child wrote them. A file that cannot be opened gives an empty
// string, not an error.
inline std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

#ifdef _WIN32
inline std::wstring WideOf(const std::string& utf8)
{
    // UTF-8 never has fewer bytes than UTF-16 has units, so the byte count plus a terminator is
    // always enough room. The returned n counts the terminator: a two-byte "é" gets 3 units of
    // room, n is 2 and the result has length 1. A failed conversion gives an empty string.
    std::wstring wide(utf8.size() + 1, L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
    wide.resize(n > 0 ? n - 1 : 0);
    return wide;
}

// One argument quoted for CommandLineToArgvW and the C runtime alike.
inline std::wstring Quoted(const std::wstring& arg)
{
    // Quotes go round the argument even when it has no spaces, so an empty argument still reaches
    // the child as one.
    std::wstring q = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them. One backslash before a quote
        // becomes 2 * 1 + 1 = 3, read back as one backslash and a literal quote; before another
        // character it stays one.
        q.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        q += c;
    }
    // The closing quote follows these backslashes, so they are doubled; otherwise the last one
    // would escape it and the next argument would run into this one.
    q.append(2 * backslashes, L'\\');
    return q + L"\"";
}

inline HANDLE InheritableFile(const std::wstring& path, bool write)
{
    // TRUE makes the handle inheritable. The child can use it as a standard stream only if it
    // inherits it.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

inline ProgramResult RunProgram(const ProgramRun& run)
{
    ProgramResult result;
    // With the process id, the counter gives each run of this process its own scratch directory.
    // It is a plain int, so runs must not start from several threads at once.
    static int counter = 0;
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() /
        ("qbx-run-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(scratch);
    const std::filesystem::path outPath =
        run.stdoutFile.empty() ? scratch / "out" : std::filesystem::path(WideOf(run.stdoutFile));
    const std::filesystem::path errPath = scratch / "err";

    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE in = INVALID_HANDLE_VALUE, feed = INVALID_HANDLE_VALUE;
    if (run.stdinPipe) {
        CreatePipe(&in, &feed, &inherit, 0);
        // The child must not inherit the writing end. If it held a copy, it would never see the
        // end of its own input after the feeder closes this one.
        SetHandleInformation(feed, HANDLE_FLAG_INHERIT, 0);
    } else {
        in = InheritableFile(run.stdinFile.empty() ? L"NUL" : WideOf(run.stdinFile), false);
    }
    HANDLE out = InheritableFile(outPath.wstring(), true);
    HANDLE err = InheritableFile(errPath.wstring(), true);

    std::wstring line;
    for (const std::string& arg : run.args)
        line += (line.empty() ? L"" : L" ") + Quoted(WideOf(arg));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    if (run.ownConsole) {
        startup.dwFlags |= STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
    }
    PROCESS_INFORMATION process = {};
    const std::wstring program = WideOf(run.args[0]);
    // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
    // Handle inheritance is on because the standard streams depend on it.
    result.started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                    run.ownConsole ? CREATE_NEW_CONSOLE : 0, nullptr, nullptr, &startup, &process);
    // The child has its own copies now. Closing the reading end here means that a write to the
    // pipe fails once the child is gone, instead of waiting for a reader.
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    std::thread feeder;
    if (run.stdinPipe) {
        // A pipe holds a limited amount, so a large write blocks until the child reads. On its own
        // thread it cannot hold up the polling and the timeout below.
        feeder = std::thread([&] {
            DWORD written = 0;
            WriteFile(feed, run.stdinData.data(), static_cast<DWORD>(run.stdinData.size()), &written, nullptr);
            CloseHandle(feed);
        });
    }
    if (result.started) {
        const Child child(process.hProcess, process.dwProcessId);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(run.timeoutMs);
        for (;;) {
            PROCESS_MEMORY_COUNTERS memory = {};
            memory.cb = sizeof memory;
            if (GetProcessMemoryInfo(process.hProcess, &memory, sizeof memory))
                result.peakKiB = std::max<uint64_t>(result.peakKiB, memory.PeakWorkingSetSize / 1024);
            // This wait doubles as the pause between rounds. It comes before the deadline check,
            // so a child that has already ended is not counted as timed out.
            if (WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0)
                break;
            if (std::chrono::steady_clock::now() > deadline) {
                result.timedOut = true;
                TerminateProcess(process.hProcess, 9);
                // Termination is asynchronous. Waiting for it makes the exit code final and lets
                // go of the output files before they are read.
                WaitForSingleObject(process.hProcess, INFINITE);
                break;
            }
            if (run.whileRunning)
                run.whileRunning(child);
        }
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        result.exitCode = static_cast<int>(code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else if (run.stdinPipe) {
        CloseHandle(feed);
        feed = INVALID_HANDLE_VALUE;
    }
    if (feeder.joinable())
        feeder.join();
    if (run.stdoutFile.empty())
        result.out = ReadText(outPath);
    result.err = ReadText(errPath);
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return result;
}
#else
inline ProgramResult RunProgram(const ProgramRun& run)
{
    ProgramResult result;
    static int counter = 0;
    const std::filesystem::path scratch = std::filesystem::temp_directory_path() /
                                          ("qbx-run-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(scratch);
    const std::string outPath = run.stdoutFile.empty() ? (scratch / "out").string() : run.stdoutFile;
    const std::string errPath = (scratch / "err").string();

    // feed[0] is the reading end and feed[1] the writing end.
    int feed[2] = {-1, -1};
    if (run.stdinPipe && pipe(feed) != 0)
        return result;
    // The argument pointers are prepared before the fork, since allocating memory in the child of
    // a threaded process can deadlock. They point into run.args, which outlives the call.
    std::vector<char*> argv;
    for (const std::string& arg : run.args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in =
            run.stdinPipe ? feed[0] : open(run.stdinFile.empty() ? "/dev/null" : run.stdinFile.c_str(), O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // A writing end left open in the child would keep it from ever seeing the end of its
        // input.
        if (run.stdinPipe)
            close(feed[1]);
        if (run.fileSizeLimit != 0) {
            // Soft and hard limit are equal, so the child cannot simply raise its soft limit
            // again. The limit covers its redirected output and error files too.
            struct rlimit limit = {run.fileSizeLimit, run.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // The child starts with default signal handling, whatever the test
        // runner set.
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGQUIT})
            signal(s, SIG_DFL);
        execv(argv[0], argv.data());
        _exit(127);
    }
    result.started = pid > 0;
    std::thread feeder;
    if (run.stdinPipe) {
        // Without a reading end in this process, writes fail as soon as the child has gone, and
        // the feeder can finish.
        close(feed[0]);
        feeder = std::thread([&] {
            // A child that never reads must not make the test hang here.
            signal(SIGPIPE, SIG_IGN);
            // write may take just part of the data when the pipe is nearly full, so the loop goes
            // on from the count taken so far.
            size_t done = 0;
            while (done < run.stdinData.size()) {
                const ssize_t n = write(feed[1], run.stdinData.data() + done, run.stdinData.size() - done);
                if (n <= 0)
                    break;
                done += static_cast<size_t>(n);
            }
            close(feed[1]);
        });
    }
    if (result.started) {
        const Child child(pid);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(run.timeoutMs);
        int status = 0;
        struct rusage usage {};
        for (;;) {
            // wait4 returns 0 while the child runs. It also reports the resource use of this child
            // alone, where getrusage would give a maximum over all the children waited for.
            const pid_t done = wait4(pid, &status, WNOHANG, &usage);
            if (done == pid)
                break;
            if (std::chrono::steady_clock::now() > deadline) {
                result.timedOut = true;
                kill(pid, SIGKILL);
                // SIGKILL cannot be caught, so this blocking wait ends soon. It reaps the child
                // and fills in status and usage for the lines below.
                wait4(pid, &status, 0, &usage);
                break;
            }
            if (run.whileRunning)
                run.whileRunning(child);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        if (WIFEXITED(status))
            result.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            result.signal = WTERMSIG(status);
        // Linux gives ru_maxrss in KiB, so no conversion is needed.
        result.peakKiB = static_cast<uint64_t>(usage.ru_maxrss);
    }
    if (feeder.joinable())
        feeder.join();
    if (run.stdoutFile.empty())
        result.out = ReadText(outPath);
    result.err = ReadText(errPath);
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return result;
}
#endif

}  // namespace qbx::test
