// The worker thread's command channel, tested with small scripted workers.
#include "framework/worker_thread.h"

#include <objbase.h>

#include <atomic>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "framework/tests/stream_watchdog.h"
#include "framework/tests/test_support.h"

namespace {

using qbxtest::RunBounded;

// A worker whose body is a function given by the test.
class ScriptedWorker : public CWorkerThread {
public:
    explicit ScriptedWorker(std::function<DWORD(ScriptedWorker&)> body) : body_(std::move(body)) {}
    // Joins here because body_ and entries are destroyed before the base destructor runs, and the
    // thread uses both. The body must be able to end by itself: an EchoUntilQuit worker that was
    // never sent kQuit would block this forever.
    ~ScriptedWorker() override { JoinThread(); }

    DWORD WorkerMain() override
    {
        // One entry per thread started, which lets a test tell a restart from a thread that kept
        // running.
        entries.fetch_add(1);
        return body_(*this);
    }

    std::atomic<int> entries {0};

private:
    std::function<DWORD(ScriptedWorker&)> body_;
};

// Far above the codes the tests send as ordinary commands, and adding 1000 does not overflow: the
// reply is 0xFFFF03E8.
constexpr DWORD kQuit = 0xFFFF0000;

// Answers every command with its code plus 1000 until kQuit arrives.
DWORD EchoUntilQuit(ScriptedWorker& w)
{
    for (;;) {
        DWORD code = w.WaitCommand();
        // Replies before testing for kQuit, so that the client sending it gets an answer too
        // instead of seeing the thread end.
        w.ReplyCommand(code + 1000);
        if (code == kQuit)
            return 0;
    }
}

TEST(WorkerThread, WithoutAThreadCommandsFailAtOnceAndJoinDoesNothing)
{
    ScriptedWorker w(EchoUntilQuit);
    EXPECT_FALSE(w.HasThread());
    // No thread exists to reply, so the call has to fail rather than wait.
    EXPECT_HR(E_FAIL, static_cast<HRESULT>(w.SendCommand(1)));
    w.JoinThread();
    EXPECT_FALSE(w.HasThread());
    EXPECT_EQ(0, w.entries.load());
}

TEST(WorkerThread, StartsOneThreadAndAnswersEachCommandOnce)
{
    ScriptedWorker w(EchoUntilQuit);
    ASSERT_TRUE(w.StartThread());
    EXPECT_TRUE(w.HasThread());
    EXPECT_FALSE(w.StartThread()) << "a second thread while one is held";

    RunBounded("echo", 10000, [&] {
        for (DWORD code = 0; code < 5; ++code)
            EXPECT_EQ(code + 1000, w.SendCommand(code));
        EXPECT_EQ(kQuit + 1000, w.SendCommand(kQuit));
        // The reply to kQuit comes while the thread is still on its way out, so only the join
        // makes HasThread false and a new start possible.
        w.JoinThread();
    });
    EXPECT_FALSE(w.HasThread());
    EXPECT_EQ(1, w.entries.load());

    // After the join a new thread may be started.
    ASSERT_TRUE(w.StartThread());
    RunBounded("second thread", 10000, [&] {
        EXPECT_EQ(7u + 1000, w.SendCommand(7));
        EXPECT_EQ(kQuit + 1000, w.SendCommand(kQuit));
        w.JoinThread();
    });
    // The count covers both threads: one entry from before the join and one from after it.
    EXPECT_EQ(2, w.entries.load());
}

TEST(WorkerThread, ConcurrentClientsEachGetTheReplyToTheirOwnCommand)
{
    ScriptedWorker w(EchoUntilQuit);
    ASSERT_TRUE(w.StartThread());
    constexpr int kClients = 4, kCommands = 300;
    std::atomic<int> wrong {0};
    RunBounded("concurrent clients", 30000, [&] {
        std::vector<HANDLE> clients;
        for (int id = 0; id < kClients; ++id) {
            clients.push_back(qbxtest::StartFunctionThread([&w, &wrong, id] {
                for (int i = 0; i < kCommands; ++i) {
                    // The ranges do not overlap: client 0 sends 0 to 299, client 3 sends 30000 to
                    // 30299. A reply delivered to the wrong client therefore cannot match its code
                    // + 1000.
                    const DWORD code = static_cast<DWORD>(id * 10000 + i);
                    if (w.SendCommand(code) != code + 1000)
                        wrong.fetch_add(1);
                }
            }));
        }
        // The clients must be finished before kQuit is sent, or their remaining commands would
        // find no worker and count as wrong.
        qbxtest::JoinBounded("clients", 30000, clients.data(), static_cast<DWORD>(clients.size()));
        w.SendCommand(kQuit);
        w.JoinThread();
    });
    EXPECT_EQ(0, wrong.load());
}

TEST(WorkerThread, PeekLeavesTheCommandPendingUntilItIsAnswered)
{
    // Each default is the opposite of what the test expects, so a body that never ran cannot pass.
    // The fields are plain because the test reads them only after the join.
    struct Seen {
        bool idle = true, peek = false, peekWithoutOut = false, afterReply = true;
        DWORD peeked = 0, waited = 0;
    } seen;
    HANDLE idleChecked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE replyChecked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ScriptedWorker w([&](ScriptedWorker& self) -> DWORD {
        DWORD code = 0;
        seen.idle = self.PeekCommand(&code);
        SetEvent(idleChecked);
        // Polls without taking the command. SendCommand stays blocked until the reply, so the
        // command is still there for the peeks and the wait that follow.
        while (!self.PeekCommand(nullptr))
            Sleep(1);
        seen.peek = self.PeekCommand(&seen.peeked);
        seen.peekWithoutOut = self.PeekCommand(nullptr);
        seen.waited = self.WaitCommand();
        self.ReplyCommand(1);
        seen.afterReply = self.PeekCommand(&code);
        SetEvent(replyChecked);
        return 0;
    });
    ASSERT_TRUE(w.StartThread());
    RunBounded("peek", 10000, [&] {
        // Holds the command back until the first peek is done; posted earlier, 42 could already be
        // pending and idle would be true.
        WaitForSingleObject(idleChecked, INFINITE);
        EXPECT_EQ(1u, w.SendCommand(42));
        WaitForSingleObject(replyChecked, INFINITE);
        w.JoinThread();
    });
    // Closed only after the join, since the worker signals both events.
    CloseHandle(idleChecked);
    CloseHandle(replyChecked);
    EXPECT_FALSE(seen.idle) << "nothing was posted yet";
    EXPECT_TRUE(seen.peek);
    EXPECT_TRUE(seen.peekWithoutOut);
    EXPECT_EQ(42u, seen.peeked);
    EXPECT_EQ(42u, seen.waited) << "the peeked command is still pending for WaitCommand";
    EXPECT_FALSE(seen.afterReply) << "a reply withdraws the request";
}

TEST(WorkerThread, RunsInTheMultithreadedApartment)
{
    HRESULT asSta = S_OK, asMta = E_FAIL;
    ScriptedWorker w([&](ScriptedWorker& self) -> DWORD {
        // A thread already in the multithreaded apartment gets RPC_E_CHANGED_MODE here. That is a
        // failure and must not be balanced with CoUninitialize.
        asSta = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (SUCCEEDED(asSta))
            CoUninitialize();
        asMta = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // S_FALSE counts as success and adds a reference to the apartment, so it does need its
        // CoUninitialize.
        if (SUCCEEDED(asMta))
            CoUninitialize();
        self.ReplyCommand(S_OK);
        return 0;
    });
    ASSERT_TRUE(w.StartThread());
    RunBounded("apartment", 10000, [&] {
        // The reply is not checked: the outcome travels through asSta and asMta, which are read
        // after the join.
        w.SendCommand(0);
        w.JoinThread();
    });
    EXPECT_HR(RPC_E_CHANGED_MODE, asSta);
    EXPECT_HR(S_FALSE, asMta) << "COM is already initialised as MTA on the worker";
}

TEST(WorkerThread, AThreadThatEndsWithoutAnsweringFailsTheCommandAndLeavesNothingPending)
{
    std::atomic<int> run {0};
    DWORD secondSeen = 0;
    ScriptedWorker w([&](ScriptedWorker& self) -> DWORD {
        // The first thread sees 0 and ends without reading a command; the second sees 1 and
        // answers one.
        if (run.fetch_add(1) == 0)
            return 1;  // ends at once, whatever is posted
        secondSeen = self.WaitCommand();
        self.ReplyCommand(5);
        return 0;
    });
    ASSERT_TRUE(w.StartThread());
    RunBounded("dead worker", 10000, [&] {
        // The thread may end before or after the command is posted, and the client must get E_FAIL
        // either way.
        EXPECT_HR(E_FAIL, static_cast<HRESULT>(w.SendCommand(3)));
        EXPECT_TRUE(w.HasThread()) << "the handle stays held until joined";
        EXPECT_FALSE(w.StartThread());
        w.JoinThread();
        ASSERT_TRUE(w.StartThread());
        EXPECT_EQ(5u, w.SendCommand(8));
        w.JoinThread();
    });
    // Had command 3 stayed pending, the second thread would have picked it up instead of 8.
    EXPECT_EQ(8u, secondSeen) << "the unanswered command must not reach the next thread";
}

// Its body runs without touching the object, so once the thread is inside
// it the base destructor's join is what delete waits for.
class SleepyWorker : public CWorkerThread {
public:
    SleepyWorker() : inside(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    DWORD WorkerMain() override
    {
        SetEvent(inside);
        // Keeps the thread running long enough for delete to begin while it is still inside the
        // body.
        Sleep(50);
        finished = true;
        return 0;
    }
    HANDLE inside;
    // Static, so the thread can set it and the test can read it without the object, which is being
    // destroyed or already gone.
    static inline std::atomic<bool> finished {false};
};

TEST(WorkerThread, DestructionWaitsForARunningThread)
{
    RunBounded("destruction", 10000, [&] {
        auto* w = new SleepyWorker;
        // Copied out because the handle is closed after delete, when w can no longer be read.
        HANDLE inside = w->inside;
        ASSERT_TRUE(w->StartThread());
        // Without this wait, delete could destroy the derived part before the thread had entered
        // SleepyWorker's WorkerMain.
        WaitForSingleObject(inside, INFINITE);
        delete w;
        // Can be true only if delete lasted until the sleep was over.
        EXPECT_TRUE(SleepyWorker::finished.load());
        CloseHandle(inside);
    });
}

}  // namespace
