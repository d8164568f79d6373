#include "framework/worker_thread.h"

#include <objbase.h>

CWorkerThread::CWorkerThread()
    : requestEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      replyEvent_(CreateEventW(nullptr, FALSE, FALSE, nullptr))
{
}

CWorkerThread::~CWorkerThread()
{
    JoinThread();
    if (requestEvent_)
        CloseHandle(requestEvent_);
    if (replyEvent_)
        CloseHandle(replyEvent_);
}

bool CWorkerThread::StartThread()
{
    ScopedLock lock(clientLock_);
    // Without both events no command could ever be answered.
    if (thread_ || !requestEvent_ || !replyEvent_)
        return false;
    thread_ = CreateThread(nullptr, 0, &CWorkerThread::ThreadEntry, this, 0, nullptr);
    return thread_ != nullptr;
}

bool CWorkerThread::HasThread() const { return thread_ != nullptr; }

DWORD CWorkerThread::SendCommand(DWORD code)
{
    ScopedLock lock(clientLock_);
    HANDLE thread = thread_;
    if (!thread)
        return static_cast<DWORD>(E_FAIL);

    command_ = code;
    pending_.store(true, std::memory_order_release);
    SetEvent(requestEvent_);

    // The reply comes first in the list: a worker that answers and then
    // ends signals both, and the answer wins. A thread that has ended
    // without answering (a failed start) would otherwise leave this client
    // waiting for ever; the stale request is withdrawn so that no later
    // worker sees it.
    HANDLE waits[2] = {replyEvent_, thread};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0)
        return reply_;
    pending_.store(false, std::memory_order_release);
    ResetEvent(requestEvent_);
    return static_cast<DWORD>(E_FAIL);
}

void CWorkerThread::JoinThread()
{
    HANDLE thread;
    {
        // SendCommand waits on the handle under clientLock; taking the
        // handle under the same lock keeps it open for as long as it is
        // waited on there. The worker never takes clientLock, so holding
        // it here cannot block the thread we are about to wait for.
        ScopedLock lock(clientLock_);
        thread = static_cast<HANDLE>(InterlockedExchangePointer(&thread_, nullptr));
    }
    if (!thread)
        return;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

DWORD CWorkerThread::WaitCommand()
{
    WaitForSingleObject(requestEvent_, INFINITE);
    return command_;
}

bool CWorkerThread::PeekCommand(DWORD* code)
{
    if (!pending_.load(std::memory_order_acquire) || WaitForSingleObject(requestEvent_, 0) != WAIT_OBJECT_0)
        return false;
    if (code)
        *code = command_;
    return true;
}

void CWorkerThread::ReplyCommand(DWORD value)
{
    // The request is withdrawn before the client is released, so a client
    // that posts its next command at once never finds the old one pending.
    reply_ = value;
    pending_.store(false, std::memory_order_release);
    ResetEvent(requestEvent_);
    SetEvent(replyEvent_);
}

DWORD WINAPI CWorkerThread::ThreadEntry(void* param)
{
    auto* self = static_cast<CWorkerThread*>(param);
    // A multithreaded apartment without OLE1 DDE; every supported system
    // provides the function, so it is called directly.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE);
    const DWORD result = self->WorkerMain();
    if (SUCCEEDED(init))
        CoUninitialize();
    return result;
}
