// The pool of an owner's own threads: order, the cap on threads, lanes, the hand-back to the
// owner's thread, dropping, and the stop with its bound.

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
#include <string>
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
    TWorkPool Pool(2, std::chrono::seconds(5));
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
    TWorkPool Pool(1, std::chrono::seconds(5));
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
    TWorkPool Pool(1, std::chrono::seconds(5));
    bool Continued = false;
    int After = 0;
    Pool.Run([]() -> int { throw std::runtime_error("broken"); }, [&](int) { Continued = true; });
    Pool.Run([] { return 7; }, [&](int Result) { After = Result; });
    ASSERT_TRUE(WaitFor([&] { return Pool.Pending() == 0; }));
    EXPECT_FALSE(Continued);
    EXPECT_EQ(After, 7);
}

bool OnOwnersThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// What happened, in the order it happened, from any thread.
class TEvents {
public:
    void Add(const std::string& Event) {
        std::lock_guard Lock(Mutex);
        List.push_back(Event);
    }
    std::vector<std::string> Get() {
        std::lock_guard Lock(Mutex);
        return List;
    }
    size_t Size() {
        std::lock_guard Lock(Mutex);
        return List.size();
    }

private:
    std::mutex Mutex;
    std::vector<std::string> List;
};

// One lane's jobs run one at a time in the order given, the next only after the previous one's
// continuation has run on the owner's thread; another lane runs beside it however small the
// pool, and a job without a lane too.
TEST(WorkPool, JobsOfALaneRunInTurnAfterTheirContinuationsAndLanesRunSideBySide) {
    EnsureApplication();
    TWorkPool Pool(1, std::chrono::seconds(5));
    TGate HoldFirst;
    TEvents Events;
    std::atomic<int> InLaneA{0};
    std::atomic<int> MostInLaneA{0};
    bool AllOnOwner = true;
    int LaneA = 0, LaneB = 0;
    for (int I = 1; I <= 3; ++I) {
        const std::string Name = "a" + std::to_string(I);
        Pool.RunInLane(
            &LaneA,
            [&, Name, I] {
                const int Now = ++InLaneA;
                MostInLaneA = std::max(MostInLaneA.load(), Now);
                Events.Add(Name + " runs");
                if (I == 1) {
                    HoldFirst.Wait();
                }
                --InLaneA;
                return Name;
            },
            [&](std::string Result) {
                AllOnOwner = AllOnOwner && OnOwnersThread();
                Events.Add(Result + " back");
            });
    }
    Pool.RunInLane(
        &LaneB, [&] { Events.Add("b runs"); },
        [&] {
            AllOnOwner = AllOnOwner && OnOwnersThread();
            Events.Add("b back");
        });
    Pool.Run([&] { Events.Add("free runs"); }, [&] { Events.Add("free back"); });
    // Lane B and the job without a lane end while lane A's first job is held.
    ASSERT_TRUE(WaitFor([&] { return Events.Size() == 5; }));
    {
        std::vector<std::string> Now = Events.Get();
        std::sort(Now.begin(), Now.end());
        EXPECT_EQ(Now, (std::vector<std::string>{"a1 runs", "b back", "b runs", "free back",
                                                 "free runs"}));
    }
    EXPECT_EQ(Pool.UnderWay().size(), 1u);
    EXPECT_EQ(Pool.Pending(), 3);
    HoldFirst.Release();
    ASSERT_TRUE(WaitFor([&] { return Pool.Pending() == 0; }));
    std::vector<std::string> LaneAEvents;
    for (const std::string& Event : Events.Get()) {
        if (Event[0] == 'a') {
            LaneAEvents.push_back(Event);
        }
    }
    EXPECT_EQ(LaneAEvents, (std::vector<std::string>{"a1 runs", "a1 back", "a2 runs", "a2 back",
                                                     "a3 runs", "a3 back"}));
    EXPECT_EQ(MostInLaneA.load(), 1);
    EXPECT_TRUE(AllOnOwner);
}

// Drop takes the jobs not begun, in the order given, and the pool goes on: the jobs under way
// still end with their continuations, and a job given later runs.
TEST(WorkPool, DropTakesTheJobsNotBegunInTheirOrderAndThePoolGoesOn) {
    EnsureApplication();
    TWorkPool Pool(1, std::chrono::seconds(5));
    TGate Gate;
    TEvents Events;
    int Lane = 0;
    auto Job = [&](const std::string& Name) {
        return [&, Name] {
            Events.Add(Name + " runs");
            Gate.Wait();
        };
    };
    auto Back = [&](const std::string& Name) { return [&, Name] { Events.Add(Name + " back"); }; };
    const TWorkPool::TJobId LaneFirst = Pool.RunInLane(&Lane, Job("l1"), Back("l1"));
    const TWorkPool::TJobId FreeFirst = Pool.Run(Job("f1"), Back("f1"));
    const TWorkPool::TJobId LaneSecond = Pool.RunInLane(&Lane, Job("l2"), Back("l2"));
    const TWorkPool::TJobId FreeSecond = Pool.Run(Job("f2"), Back("f2"));
    const TWorkPool::TJobId LaneThird = Pool.RunInLane(&Lane, Job("l3"), Back("l3"));
    ASSERT_TRUE(WaitFor([&] { return Events.Size() == 2; }));
    EXPECT_EQ(Pool.UnderWay(), (std::vector<TWorkPool::TJobId>{LaneFirst, FreeFirst}));
    EXPECT_EQ(Pool.Drop(), (std::vector<TWorkPool::TJobId>{LaneSecond, FreeSecond, LaneThird}));
    EXPECT_EQ(Pool.Pending(), 2);
    Gate.Release();
    ASSERT_TRUE(WaitFor([&] { return Pool.Pending() == 0; }));
    Pool.RunInLane(&Lane, Job("l4"), Back("l4"));
    ASSERT_TRUE(WaitFor([&] { return Pool.Pending() == 0; }));
    std::vector<std::string> Happened = Events.Get();
    std::sort(Happened.begin(), Happened.end());
    EXPECT_EQ(Happened, (std::vector<std::string>{"f1 back", "f1 runs", "l1 back", "l1 runs",
                                                  "l4 back", "l4 runs"}));
}

// Something a job captured, which says on which thread it was let go of.
struct TCaptured {
    explicit TCaptured(std::atomic<bool>& AOnOwner, std::atomic<bool>& AGone)
        : OnOwner(AOnOwner), Gone(AGone) {}
    ~TCaptured() {
        OnOwner = OnOwnersThread();
        Gone = true;
    }
    std::atomic<bool>& OnOwner;
    std::atomic<bool>& Gone;
};

// A job that runs past the stop's bound is abandoned: Stop returns after the bound without it,
// its continuation never runs, and it ends later on its own thread, letting go of what it holds
// there.
TEST(WorkPool, StopWaitsUpToItsBoundThenAbandonsTheJobWithoutItsContinuation) {
    EnsureApplication();
    constexpr std::chrono::milliseconds BOUND(300);
    auto Pool = std::make_unique<TWorkPool>(2, BOUND);
    auto Gate = std::make_shared<TGate>();
    auto Began = std::make_shared<std::atomic<bool>>(false);
    auto Ended = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> LetGoOnOwner{true};
    std::atomic<bool> LetGo{false};
    auto Held = std::make_shared<TCaptured>(LetGoOnOwner, LetGo);
    bool Continued = false;
    int Lane = 0;
    Pool->RunInLane(
        &Lane,
        [Gate, Began, Ended, Held] {
            *Began = true;
            Gate->Wait();
            *Ended = true;
        },
        [&Continued] { Continued = true; });
    Held.reset();
    ASSERT_TRUE(WaitFor([&] { return Began->load(); }));
    const auto Before = std::chrono::steady_clock::now();
    EXPECT_FALSE(Pool->Stop()) << "the job under way was not abandoned";
    EXPECT_GE(std::chrono::steady_clock::now() - Before, BOUND) << "Stop did not wait its bound";
    EXPECT_FALSE(Ended->load());
    EXPECT_TRUE(Pool->Stopped());
    // The owner may go now; the job runs on.
    Pool.reset();
    Gate->Release();
    ASSERT_TRUE(WaitFor([&] { return LetGo.load(); }));
    EXPECT_TRUE(Ended->load());
    EXPECT_FALSE(LetGoOnOwner.load()) << "what the job held was let go of on the owner's thread";
    WaitFor([] { return false; }, 200);
    EXPECT_FALSE(Continued);
}

// A job that ends within the bound is waited for: Stop returns when it has ended, and says that
// none was abandoned; its continuation does not run either.
TEST(WorkPool, StopWaitsForAJobThatEndsWithinItsBound) {
    EnsureApplication();
    TWorkPool Pool(1, std::chrono::seconds(20));
    std::atomic<bool> Began{false};
    std::atomic<bool> Ended{false};
    bool Continued = false;
    Pool.Run(
        [&] {
            Began = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            Ended = true;
        },
        [&] { Continued = true; });
    ASSERT_TRUE(WaitFor([&] { return Began.load(); }));
    EXPECT_TRUE(Pool.Stop());
    EXPECT_TRUE(Ended.load());
    WaitFor([] { return false; }, 100);
    EXPECT_FALSE(Continued);
}

// A loop runs on a thread of its own until its owner's flag ends it; Stop then finds it ended.
TEST(WorkPool, ALoopRunsOnAThreadOfItsOwnUntilItsOwnersFlagEndsIt) {
    EnsureApplication();
    TWorkPool Pool(1, std::chrono::seconds(20));
    std::atomic<bool> Stopping{false};
    std::atomic<int> Turns{0};
    std::atomic<bool> OnOwner{true};
    Pool.RunLoop([&] {
        OnOwner = OnOwnersThread();
        while (!Stopping) {
            ++Turns;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    ASSERT_TRUE(WaitFor([&] { return Turns.load() > 3; }));
    EXPECT_FALSE(OnOwner.load());
    EXPECT_EQ(Pool.Pending(), 1);
    Stopping = true;
    EXPECT_TRUE(Pool.Stop());
}

} // namespace
