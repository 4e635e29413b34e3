// The pool of an owner's own threads: order, the cap on threads, the hand-back to the owner's
// thread, and the stop.

#include "platform/work_pool.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using Platform::TWorkPool;

namespace {

void EnsureApplication() {
    if (QCoreApplication::instance() == nullptr) {
        static int Argc = 1;
        static char Name[] = "platform_tests";
        static char* Argv[] = {Name, nullptr};
        new QCoreApplication(Argc, Argv);
    }
}

template <class F> bool WaitFor(F Condition, int TimeoutMs = 5000) {
    QElapsedTimer Timer;
    Timer.start();
    while (!Condition() && Timer.elapsed() < TimeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return Condition();
}

// Holds jobs until it is opened.
class TGate {
public:
    void Wait() {
        std::unique_lock Lock(Mutex);
        Opened.wait(Lock, [this] { return Open; });
    }
    void Release() {
        std::lock_guard Lock(Mutex);
        Open = true;
        Opened.notify_all();
    }

private:
    std::mutex Mutex;
    std::condition_variable Opened;
    bool Open = false;
};

TEST(WorkPool, ResultsComeBackOnTheOwnersThreadWithAtMostThreadsAtOnce) {
    EnsureApplication();
    TWorkPool Pool(2);
    std::atomic<int> Running{0};
    std::atomic<int> MostAtOnce{0};
    std::vector<int> Results;
    bool OnOwner = true;
    for (int I = 0; I < 8; ++I) {
        Pool.Run(
            [I, &Running, &MostAtOnce] {
                const int Now = ++Running;
                int Most = MostAtOnce.load();
                while (Now > Most && !MostAtOnce.compare_exchange_weak(Most, Now)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                --Running;
                return I * 10;
            },
            [&](int Result) {
                OnOwner =
                    OnOwner && QThread::currentThread() == QCoreApplication::instance()->thread();
                Results.push_back(Result);
            });
    }
    EXPECT_EQ(Pool.Pending(), 8);
    ASSERT_TRUE(WaitFor([&] { return Results.size() == 8; }));
    EXPECT_TRUE(OnOwner);
    EXPECT_EQ(MostAtOnce.load(), 2);
    std::sort(Results.begin(), Results.end());
    EXPECT_EQ(Results, (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70}));
    EXPECT_EQ(Pool.Pending(), 0);
}

// Stop drops what has not begun, waits for what is under way, and lets no continuation run after
// it, not even one whose result was handed back before.
TEST(WorkPool, StopDropsWaitsAndHandsNothingBackAfterIt) {
    EnsureApplication();
    TWorkPool Pool(1);
    TGate Gate;
    std::atomic<bool> FirstEnded{false};
    std::atomic<bool> SecondBegan{false};
    int Continuations = 0;
    Pool.Run([] { return 1; }, [&](int) { ++Continuations; });
    // The first job ends and its hand-back waits in the owner's queue (no event is handled
    // here until the end).
    QThread::msleep(50);
    Pool.Run(
        [&] {
            Gate.Wait();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            FirstEnded = true;
            return 2;
        },
        [&](int) { ++Continuations; });
    Pool.Run(
        [&] {
            SecondBegan = true;
            return 3;
        },
        [&](int) { ++Continuations; });
    std::thread Opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Gate.Release();
    });
    // The second job has its thread before the stop.
    QThread::msleep(50);
    Pool.Stop();
    Opener.join();
    EXPECT_TRUE(FirstEnded.load()) << "Stop returned before the job under way ended";
    EXPECT_FALSE(SecondBegan.load()) << "a job that had not begun ran";
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(Continuations, 0);
    EXPECT_EQ(Pool.Pending(), 0);
    // Jobs given after the stop are dropped.
    bool Ran = false;
    Pool.Run([&] { Ran = true; });
    QThread::msleep(50);
    EXPECT_FALSE(Ran);
}

TEST(WorkPool, AJobThatThrowsEndsWithoutItsContinuation) {
    EnsureApplication();
    TWorkPool Pool(1);
    bool Continued = false;
    int After = 0;
    Pool.Run([]() -> int { throw std::runtime_error("broken"); }, [&](int) { Continued = true; });
    Pool.Run([] { return 7; }, [&](int Result) { After = Result; });
    ASSERT_TRUE(WaitFor([&] { return Pool.Pending() == 0; }));
    EXPECT_FALSE(Continued);
    EXPECT_EQ(After, 7);
}

} // namespace
