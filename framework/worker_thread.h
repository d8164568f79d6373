// A worker thread with a one-slot command channel.
//
// A client thread posts one 32-bit command with SendCommand and blocks until
// the worker answers it with ReplyCommand. The worker either blocks for the
// next command (WaitCommand) or looks for one between units of work
// (PeekCommand). A pending command stays pending until it is answered, so
// the worker may notice it in one place and answer it in another.
//
// Client threads are serialised by clientLock. The worker itself takes no
// lock at all on this channel, so a client may hold any lock of its own
// (the filter's state lock, for instance) while it waits for a reply, as
// long as the worker never waits for that lock.
#pragma once

#include <windows.h>

#include <atomic>

#include "framework/sync.h"

class CWorkerThread {
public:
    CWorkerThread();
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    // The thread's body; its result becomes the thread's exit code.
    virtual DWORD WorkerMain() = 0;
    // Joins a thread that is still held.
    virtual ~CWorkerThread();

    // Client side.
    // Creates the thread unless one is held already; true when it was created.
    bool StartThread();
    bool HasThread() const;
    // Posts code and waits for the worker's reply. E_FAIL when there is no
    // thread, or when the thread ends without answering.
    DWORD SendCommand(DWORD code);
    // Takes the thread handle (only one caller gets it), waits for the
    // thread to end and closes the handle.
    void JoinThread();

    // Worker side.
    // Blocks until a command is pending and returns it; it stays pending.
    DWORD WaitCommand();
    // True when a command is pending, written to *code when code is given;
    // it stays pending.
    bool PeekCommand(DWORD* code);
    // Answers the pending command and releases the client waiting for it.
    void ReplyCommand(DWORD value);

private:
    static DWORD WINAPI ThreadEntry(void* param);

    HANDLE requestEvent_;  // manual reset: set while a command awaits its reply
    HANDLE replyEvent_;    // auto reset: set when the reply is ready
    volatile DWORD command_ = 0;
    // Mirrors requestEvent_ in memory, so the push loop's poll between two
    // samples costs no system call while no command is waiting.
    std::atomic<bool> pending_ {false};
    volatile DWORD reply_ = 0;
    HANDLE volatile thread_ = nullptr;
    CriticalSection clientLock_;
};
