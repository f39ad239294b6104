#include "engines/wrendb/foundation/wdb_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "engines/wrendb/foundation/wdb_critical_section.h"
#include "engines/wrendb/foundation/wdb_event.h"
#include "engines/wrendb/foundation/wdb_read_write_section.h"
#include "engines/wrendb/foundation/wdb_thread_timer.h"
#include "platform/base/exception.h"

namespace wrendb {
namespace {

using namespace std::chrono_literals;

// ---- Counter locks and sections -------------------------------------------------------------

TEST(ReadWriteSectionTest, CounterLockRules) {
    TWDBCounterLock counter{0};
    EXPECT_TRUE(TryAcquireShared(counter, 1, 0));
    EXPECT_TRUE(TryAcquireShared(counter, 1, 0));
    EXPECT_EQ(counter.load(), 2);
    EXPECT_FALSE(TryAcquireExclusive(counter, 1, 0)) << "readers refuse a writer";
    EXPECT_TRUE(ReleaseShared(counter));
    EXPECT_TRUE(ReleaseShared(counter));
    EXPECT_FALSE(ReleaseShared(counter));
    EXPECT_EQ(counter.load(), 0);
    EXPECT_TRUE(TryAcquireExclusive(counter, 1, 0));
    EXPECT_FALSE(TryAcquireShared(counter, 1, 0));
    EXPECT_FALSE(ReleaseShared(counter));
    EXPECT_TRUE(ReleaseExclusive(counter));
    EXPECT_FALSE(ReleaseExclusive(counter));
    EXPECT_EQ(counter.load(), 0);
    EXPECT_EQ(AtomicCompareExchange(counter, 7, 1), 0);
    EXPECT_EQ(AtomicCompareExchange(counter, 7, 0), 0);
    EXPECT_EQ(counter.load(), 7);
}

TEST(ReadWriteSectionTest, SingleAttemptNeverSleeps) {
    TWDBCounterLock counter{-1};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(TryAcquireExclusive(counter, 1, 10000));
    EXPECT_FALSE(TryAcquireShared(counter, 1, 10000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(ReadWriteSectionTest, EndWithoutHolderChangesNothing) {
    TWDBReadWriteSection section;
    EXPECT_FALSE(section.EndWrite());
    EXPECT_FALSE(section.EndRead());
    section.BeginRead(1);
    section.BeginRead(1);
    EXPECT_EQ(section.Counter(), 2);
    EXPECT_FALSE(section.EndWrite());
    EXPECT_EQ(section.Counter(), 2);
    EXPECT_TRUE(section.EndRead());
    EXPECT_TRUE(section.EndRead());
}

TEST(ReadWriteSectionTest, ReaderWaitsForWriter) {
    TWDBReadWriteSection section;
    section.BeginWrite(2);
    std::atomic<bool> readerIn{false};
    std::thread reader([&] {
        section.BeginRead(1);
        readerIn = true;
        section.EndRead();
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(readerIn.load());
    EXPECT_TRUE(section.EndWrite());
    reader.join();
    EXPECT_TRUE(readerIn.load());
}

// Writers update two plain fields that readers must always see equal; the critical section
// guards a plain counter that a re-entered Enter increments too. Data races here show under
// ThreadSanitizer, lost updates in the totals.
TEST(ReadWriteSectionTest, StressHoldsUnderContention) {
    TWDBReadWriteSection section;
    TWDBCriticalSection critical;
    int64_t first = 0;
    int64_t second = 0;
    int64_t guarded = 0;
    std::atomic<int> tornReads{0};
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                if ((i + t) % 4 == 0) {
                    section.BeginWrite(0);
                    ++first;
                    ++second;
                    section.EndWrite();
                } else {
                    section.BeginRead(0);
                    if (first != second) {
                        ++tornReads;
                    }
                    section.EndRead();
                }
                critical.Enter();
                critical.Enter();
                ++guarded;
                critical.Leave();
                critical.Leave();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(tornReads.load(), 0);
    EXPECT_EQ(first, kThreads * kRounds / 4);
    EXPECT_EQ(second, first);
    EXPECT_EQ(guarded, kThreads * kRounds);
    EXPECT_EQ(section.Counter(), 0);
}

TEST(EventTest, AutoResetsAndTimesOut) {
    TWDBEvent event;
    EXPECT_FALSE(event.WaitFor(0));
    event.Signal();
    EXPECT_TRUE(event.WaitFor(0));
    EXPECT_FALSE(event.WaitFor(10)) << "the first wait reset it";
    std::thread signaller([&] {
        std::this_thread::sleep_for(10ms);
        event.Signal();
    });
    EXPECT_TRUE(event.WaitFor(kInfiniteWait));
    signaller.join();
}

// ---- Threads --------------------------------------------------------------------------------

class CountingThread : public TWDBThread {
public:
    explicit CountingThread(bool createSuspended) : TWDBThread(createSuspended) {}
    ~CountingThread() override { TerminateAndWait(); }

    std::atomic<int> Runs{0};
    bool Throw = false;
    bool LoopUntilTerminated = false;

protected:
    void Execute() override {
        ++Runs;
        SetReturnValue(42);
        while (LoopUntilTerminated && !Terminated()) {
            std::this_thread::sleep_for(1ms);
        }
        if (Throw) {
            throw platform::Exception(u"escaped");
        }
    }
};

TEST(ThreadTest, SuspendedThreadRunsOnlyAfterResume) {
    auto thread = TWDBThread::New<CountingThread>(true);
    EXPECT_TRUE(thread->Suspended());
    EXPECT_EQ(thread->SuspendCount(), 1);
    EXPECT_EQ(thread->Priority(), 3);
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(thread->Runs.load(), 0);
    EXPECT_FALSE(thread->Started());
    thread->Resume();
    EXPECT_FALSE(thread->Suspended());
    EXPECT_TRUE(thread->Started());
    EXPECT_NE(thread->ThreadID(), 0u);
    thread->Resume();  // a second Resume does nothing
    EXPECT_EQ(thread->WaitFor(), 42);
    EXPECT_EQ(thread->Runs.load(), 1);
    EXPECT_TRUE(thread->Finished());
    EXPECT_EQ(thread->WaitFor(), 42) << "a second wait returns at once";
}

TEST(ThreadTest, NeverStartedThreadIsDestroyedQuietly) {
    auto thread = TWDBThread::New<CountingThread>(true);
    try {
        thread->WaitFor();
        FAIL() << "waiting for a thread that never started";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Thread error: ", 0), 0u) << e.what();
    }
    thread.reset();
}

TEST(ThreadTest, OnTerminateRunsEvenWhenExecuteRaises) {
    auto thread = std::make_unique<CountingThread>(false);
    thread->Throw = true;
    std::atomic<bool> notified{false};
    thread->OnTerminate = [&](TWDBThread& sender) { notified = &sender == thread.get(); };
    thread->AfterConstruction();
    EXPECT_EQ(thread->WaitFor(), 42);
    EXPECT_TRUE(notified.load());
}

TEST(ThreadTest, DestructorTerminatesAndWaits) {
    auto thread = TWDBThread::New<CountingThread>(true);
    thread->LoopUntilTerminated = true;
    thread->SetPriority(2);
    thread->Resume();
    while (thread->Runs.load() == 0) {
        std::this_thread::sleep_for(1ms);
    }
    thread.reset();  // would hang or crash if the loop were not stopped and joined
}

TEST(ThreadTest, FreeOnTerminateThreadFreesItself) {
    static std::atomic<int> destroyed{0};
    struct SelfFreeing : CountingThread {
        using CountingThread::CountingThread;
        ~SelfFreeing() override { ++destroyed; }
    };
    std::atomic<bool> done{false};
    auto* thread = new SelfFreeing(true);
    thread->SetFreeOnTerminate(true);
    thread->OnTerminate = [&](TWDBThread&) { done = true; };
    thread->Resume();
    while (destroyed.load() == 0) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(done.load());
}

// ---- Timers ---------------------------------------------------------------------------------

TEST(ThreadTimerTest, FiresOnItsOwnThreadAndStopsCleanly) {
    std::atomic<int> ticks{0};
    std::atomic<bool> otherThread{true};
    const auto owner = std::this_thread::get_id();
    {
        TWDBThreadTimer timer;
        EXPECT_EQ(timer.Interval(), 1000);
        EXPECT_FALSE(timer.Enabled());
        timer.SetInterval(5);
        timer.SetOnTimer([&](TWDBThreadTimer&) {
            if (std::this_thread::get_id() == owner) {
                otherThread = false;
            }
            ++ticks;
        });
        EXPECT_FALSE(timer.Running()) << "not enabled yet";
        timer.SetEnabled(true);
        EXPECT_TRUE(timer.Running());
        while (ticks.load() < 3) {
            std::this_thread::sleep_for(1ms);
        }
        timer.SetEnabled(false);
        EXPECT_FALSE(timer.Running());
        const int stopped = ticks.load();
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(ticks.load(), stopped) << "no tick after the timer stopped";
        timer.SetEnabled(true);
    }
    EXPECT_TRUE(otherThread.load());
}

TEST(ThreadTimerTest, SameIntervalKeepsThreadNewHandlerReplacesIt) {
    std::atomic<int> ticks{0};
    TWDBThreadTimer timer;
    timer.SetInterval(60000);
    timer.SetEnabled(true);
    timer.SetOnTimer([&](TWDBThreadTimer&) { ++ticks; });
    ASSERT_TRUE(timer.Running());
    // The timer would tick after 60 s; a replaced thread starts a new 5 ms wait.
    timer.SetInterval(60000);
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ticks.load(), 0);
    timer.SetInterval(5);
    while (ticks.load() == 0) {
        std::this_thread::sleep_for(1ms);
    }
    timer.SetOnTimer(nullptr);
    EXPECT_FALSE(timer.Running());
}

TEST(ThreadTimerTest, DestroyingWaitsForRunningHandler) {
    std::atomic<bool> inHandler{false};
    std::atomic<bool> handlerDone{false};
    auto timer = std::make_unique<TWDBThreadTimer>();
    timer->SetInterval(1);
    timer->SetOnTimer([&](TWDBThreadTimer&) {
        if (handlerDone.load()) {
            return;
        }
        inHandler = true;
        std::this_thread::sleep_for(30ms);
        handlerDone = true;
    });
    timer->SetEnabled(true);
    while (!inHandler.load()) {
        std::this_thread::sleep_for(1ms);
    }
    timer.reset();
    EXPECT_TRUE(handlerDone.load());
}

}  // namespace
}  // namespace wrendb
