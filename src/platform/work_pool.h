#pragma once

#include <QObject>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace Platform {

// A few threads of one owner's own, for work that must not hold the owner's thread (the
// window's: reading a task's data, decoding its photos). Jobs start in the order they are
// given, at most Threads at once; each job's result is handed back to the owner's thread, where
// its continuation runs with it.
//
// THREADS AND OWNERSHIP: the owner makes the pool on its own thread (the thread continuations
// run on), keeps it, and calls Run and Stop there. A job runs on a pool thread and reaches
// nothing of its owner: its inputs are captured by value and its result goes back by value. A
// job catches its own errors (one that throws anyway ends without its continuation).
//
// STOP: Stop (and the destructor) drops the jobs that have not begun and waits for those under
// way, so jobs are to end in bounded time: the pool never abandons one. From Stop on no
// continuation runs, not even one whose result was handed back already; so the owner stops the
// pool before anything its continuations reach is gone, and a pool destroyed before those
// things (declared after them) needs no more care.
class TWorkPool {
public:
    explicit TWorkPool(int Threads);
    ~TWorkPool();
    TWorkPool(const TWorkPool&) = delete;
    TWorkPool& operator=(const TWorkPool&) = delete;

    // Runs Job() on a pool thread, then Then(result) on the owner's thread. Both are copyable
    // callables; the result is moved into Then.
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
    bool Stopped() const { return Live->Stopped; }
    // Jobs given and not ended yet, on the owner's thread: waiting, under way, or ended with a
    // continuation still to run.
    int Pending() const { return Live->Pending; }

private:
    // What a job's hand-back looks at on the owner's thread; it outlives the pool.
    struct TLive {
        bool Stopped = false;
        int Pending = 0;
    };

    void Start(std::function<void()> Job, std::function<void()> Then);

    std::shared_ptr<TLive> Live = std::make_shared<TLive>();
    // Lives on the owner's thread: results are handed to it there.
    QObject Receiver;
    QThreadPool Threads;
};

} // namespace Platform
