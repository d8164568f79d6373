/*
 * A worker thread sleeps on an event until the armed deadline and ends the process once that has
 * passed. Arm and Disarm only change the fields under the lock and signal the event; the thread
 * then wakes, reads them afresh and works out its next sleep. The destructor stops the thread the
 * same way, and waits for it before the event and the lock go.
 */
#include "tools/qbxplay/watchdog.h"

#include <cstdio>

#include "tools/qbx/platform.h"

Watchdog::Watchdog()
{
    InitializeCriticalSection(&lock_);
    changed_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, &Watchdog::Watch, this, 0, nullptr);
}

Watchdog::~Watchdog()
{
    EnterCriticalSection(&lock_);
    quit_ = true;
    LeaveCriticalSection(&lock_);
    SetEvent(changed_);
    if (thread_) {
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
    CloseHandle(changed_);
    DeleteCriticalSection(&lock_);
}

void Watchdog::Arm(DWORD ms, const std::string& what)
{
    EnterCriticalSection(&lock_);
    armed_ = true;
    bound_ = ms;
    deadline_ = GetTickCount() + ms;
    what_ = what;
    LeaveCriticalSection(&lock_);
    SetEvent(changed_);
}

void Watchdog::Disarm()
{
    EnterCriticalSection(&lock_);
    armed_ = false;
    LeaveCriticalSection(&lock_);
    SetEvent(changed_);
}

DWORD WINAPI Watchdog::Watch(void* self)
{
    auto* dog = static_cast<Watchdog*>(self);
    for (;;) {
        EnterCriticalSection(&dog->lock_);
        const bool quit = dog->quit_;
        const bool armed = dog->armed_;
        // Unsigned subtraction survives the tick count's wrap: a deadline of 0x10 seen at
        // 0xFFFFFFF0 leaves 0x20, 32 ms. Read as signed, a passed deadline is zero or less, which
        // holds for bounds below 2^31 ms.
        const DWORD left = static_cast<DWORD>(dog->deadline_ - GetTickCount());
        const bool expired = armed && static_cast<LONG>(left) <= 0;
        std::string line;
        if (expired) {
            char text[256];
            std::snprintf(text, sizeof text, "qbxplay: %s did not finish within %lu s\n", dog->what_.c_str(),
                          static_cast<unsigned long>(dog->bound_ / 1000));
            line = text;
        }
        LeaveCriticalSection(&dog->lock_);
        if (quit)
            return 0;
        if (expired) {
            DWORD written = 0;
            WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
            // TerminateProcess runs no destructors or exit handlers, so the temporary files must
            // go first.
            qbx::platform::RemoveTemporariesNow();
            TerminateProcess(GetCurrentProcess(), 1);
        }
        WaitForSingleObject(dog->changed_, armed ? left : INFINITE);
    }
}
