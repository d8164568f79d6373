// Locks. Every lock of the module is a recursive Win32 critical section held
// for a scope through ScopedLock; a thread that already owns a section may
// take it again.
#pragma once

#include <windows.h>

class CriticalSection {
public:
    CriticalSection() { InitializeCriticalSection(&section_); }
    ~CriticalSection() { DeleteCriticalSection(&section_); }

    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Lock() { EnterCriticalSection(&section_); }
    void Unlock() { LeaveCriticalSection(&section_); }

    // True when the calling thread holds the section (for checks in tests
    // and debug assertions; never a substitute for taking the lock).
    bool IsHeldByCurrentThread() const
    {
        return section_.OwningThread == reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(GetCurrentThreadId()));
    }

private:
    CRITICAL_SECTION section_;
};

// Holds a critical section from construction to the end of the scope.
class ScopedLock {
public:
    explicit ScopedLock(CriticalSection& section) : section_(section) { section_.Lock(); }
    explicit ScopedLock(CriticalSection* section) : ScopedLock(*section) {}
    ~ScopedLock() { section_.Unlock(); }

    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    CriticalSection& section_;
};
