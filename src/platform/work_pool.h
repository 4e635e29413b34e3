#pragma once

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace Platform {

// A few threads of one owner's own, for work that must not hold the owner's thread (the
// window's: reading a task's data, decoding its photos). Jobs start in the order they are
// given, at most Threads at once; each job's result is handed back to the owner's thread, where
// its continuation runs with it. The threads are made as jobs come, up to Threads, and live
// until the pool stops.
//
// THREADS AND OWNERSHIP: the owner makes the pool on its own thread (the thread continuations
// run on), keeps it, and calls Run and Stop there. A job runs on a pool thread and reaches
// nothing of its owner: its inputs are captured by value and its result goes back by value
// (what a job captured is let go of on its thread, what a continuation captured on the
// owner's). A job catches its own errors: one that throws anyway ends without its
// continuation. A continuation neither destroys nor stops the pool.
//
// STOP: Stop (and the destructor) drops the jobs that have not begun and waits for those under
// way, so jobs are to end in bounded time: the pool never abandons one. From Stop on no
// continuation runs, not even one whose result was handed back already; so the owner stops the
// pool before anything its continuations reach is gone (a pool declared after those things is
// destroyed before them).
class TWorkPool {
public:
    explicit TWorkPool(int Threads);
    ~TWorkPool();
    TWorkPool(const TWorkPool&) = delete;
    TWorkPool& operator=(const TWorkPool&) = delete;

    // Runs Job() on a pool thread, then Then(result) on the owner's thread. Both are copyable
    // callables; the result is moved into Then. Throws std::system_error when the job needs a
    // thread and none can be made (the job is not taken).
    template <class TJob, class TThen> void Run(TJob Job, TThen Then) {
        using TResult = std::invoke_result_t<TJob&>;
        auto Result = std::make_shared<std::optional<TResult>>();
        Start([Job = std::move(Job), Result]() mutable { Result->emplace(Job()); },
              [Then = std::move(Then), Result]() mutable { Then(std::move(**Result)); });
    }
    // Runs Job on a pool thread; nothing comes back.
    void Run(std::function<void()> Job) { Start(std::move(Job), nullptr); }

    // Drops the jobs not begun, waits for those under way; no continuation runs after it, and
    // jobs given later are dropped.
    void Stop();
    bool Stopped() const { return IsStopped; }
    // Jobs given and not ended yet, on the owner's thread: waiting, under way, or ended with a
    // continuation still to run.
    int Pending() const { return PendingCount; }

private:
    struct TJob {
        std::function<void()> Work;
        std::function<void()> Then;
    };

    void Start(std::function<void()> Work, std::function<void()> Then);
    // A pool thread: takes jobs until the stop.
    void Serve();
    // On the owner's thread: the continuations of the jobs that have ended.
    void HandBack();

    const int MaxThreads;
    // Read and written on the owner's thread only.
    bool IsStopped = false;
    int PendingCount = 0;
    std::vector<std::thread> Threads;

    // Shared with the pool's threads, under Mutex.
    std::mutex Mutex;
    std::condition_variable Wake;
    std::deque<TJob> Waiting;
    // Continuations of ended jobs (empty for a job without one, or one that threw).
    std::deque<std::function<void()>> Ended;
    int Idle = 0;
    bool Stopping = false;

    // Lives on the owner's thread: a thread whose job has ended posts it an event, and it runs
    // the hand-back there. The event carries nothing (what it announces is in Ended, under the
    // mutex). It goes with the pool, after Stop has ended every thread, so an event is never
    // posted to it once it is gone; one still queued then goes with it.
    class TReceiver : public QObject {
    public:
        explicit TReceiver(TWorkPool& APool) : Pool(APool) {}

    protected:
        void customEvent(QEvent*) override { Pool.HandBack(); }

    private:
        TWorkPool& Pool;
    };
    TReceiver Receiver{*this};
};

} // namespace Platform
