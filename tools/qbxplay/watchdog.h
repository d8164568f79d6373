// A bound on the steps of qbxplay that call into the graph and may not
// come back (a filter that hangs in Stop, a release that never ends): when
// a step outlasts its bound, the process says so, removes its temporary
// files and ends with exit status 1.
#pragma once

#include <windows.h>

#include <string>

class Watchdog {
public:
    Watchdog();
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // The next step must end within ms, or the process ends with the line
    // "qbxplay: WHAT did not finish within N s" on standard error.
    void Arm(DWORD ms, const std::string& what);
    void Disarm();

private:
    static DWORD WINAPI Watch(void* self);

    CRITICAL_SECTION lock_;
    HANDLE changed_ = nullptr;
    HANDLE thread_ = nullptr;
    bool armed_ = false;
    bool quit_ = false;
    DWORD deadline_ = 0;
    DWORD bound_ = 0;
    std::string what_;
};
