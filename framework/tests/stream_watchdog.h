// Time bounds for tests that could hang: a deadlock must fail the test run,
// not stall it.
#pragma once

#include <windows.h>

#include <cstdio>
#include <functional>

namespace qbxtest {

// A hung thread cannot be taken back, so a blown bound ends the process
// with a message; the test runner reports the failure.
[[noreturn]] inline void FailHung(const char* what, DWORD ms)
{
    std::fprintf(stderr, "\nFATAL: '%s' did not finish within %lu ms (deadlock?)\n", what,
                 static_cast<unsigned long>(ms));
    std::fflush(stderr);
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
    for (;;)
        Sleep(INFINITE);
}

inline DWORD WINAPI RunFunctionThread(void* param)
{
    auto* fn = static_cast<std::function<void()>*>(param);
    (*fn)();
    delete fn;
    return 0;
}

// Starts a thread that runs fn; the caller waits for and closes the handle.
inline HANDLE StartFunctionThread(std::function<void()> fn)
{
    auto* copy = new std::function<void()>(std::move(fn));
    HANDLE thread = CreateThread(nullptr, 0, RunFunctionThread, copy, 0, nullptr);
    if (!thread)
        delete copy;
    return thread;
}

// Waits at most ms for every thread to end, then closes the handles.
inline void JoinBounded(const char* what, DWORD ms, const HANDLE* threads, DWORD count)
{
    const DWORD start = GetTickCount();
    for (DWORD i = 0; i < count; ++i) {
        const DWORD spent = GetTickCount() - start;
        if (WaitForSingleObject(threads[i], spent < ms ? ms - spent : 0) != WAIT_OBJECT_0)
            FailHung(what, ms);
    }
    for (DWORD i = 0; i < count; ++i)
        CloseHandle(threads[i]);
}

// Runs fn on a thread of its own and waits at most ms for it.
inline void RunBounded(const char* what, DWORD ms, std::function<void()> fn)
{
    HANDLE thread = StartFunctionThread(std::move(fn));
    if (!thread)
        FailHung(what, 0);
    JoinBounded(what, ms, &thread, 1);
}

}  // namespace qbxtest
