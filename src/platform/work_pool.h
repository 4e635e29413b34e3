#pragma once

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace Platform {

// The one way this program runs work that a thread of its must not wait for: the decision posts
// and the photos' preparation (the window's thread must not wait for a kiosk or a decoder), the
// mail (no thread that logs may wait for an SMTP server) and the desk's loop (nor for the desk's
// server). A pool is a few threads of one owner's own.
//
// OWNERSHIP: the object that starts the work owns its pool (the decision poster, the mail sender,
// the desk; the window for its photos, which TTaskPhotos prepares on the window's pool): a
// member, declared after everything the jobs and continuations reach, so that it goes first, and
// stopped before the owner goes; nobody else holds or stops it. The owner's thread is the thread
// that makes the pool; it runs a Qt event loop (the window's), through which results come back
// (a pool of one loop hands nothing back and needs none).
//
// WHICH THREAD CALLS WHAT: Run, RunInLane, RunLoop, Drop, UnderWay and Pending may be called on
// any thread (the mail sender starts its loop from whichever thread logs first); Stop and the
// destructor on the owner's thread. A job runs on a pool thread (or, once, on the thread that
// gave it, see below); its continuation (Then) runs on the owner's thread, from its event loop,
// with the job's result moved into it. A job takes its inputs by value (or shares them), reaches
// nothing the owner may free while it runs, and catches its own errors (one that throws anyway
// ends without its continuation); what it captured is let go of on its thread, what a
// continuation captured on the owner's. A continuation neither destroys nor stops the pool.
//
// ORDER: jobs without a lane begin in the order given, at most Threads of them at once. Jobs given
// in one lane (any address that names it, such as a kiosk's record) run one at a time in the
// order given, each lane beside the others whatever Threads says: a lane's next job begins once
// the previous one's continuation has run, on the owner's thread. A job begins when a thread is
// handed it; until then it waits, and may be dropped. A loop (RunLoop) is a job that lasts until
// its owner ends it through a stop flag of the owner's: the mail's queue, the desk's
// connection.
//
// THREADS: made as jobs begin while no thread is idle, so never more than the most jobs under
// way at once (the poster: at most one per kiosk); a thread with nothing to do for IDLE_LIMIT
// ends. Threads are detached, so that a job that hangs never holds the process up (it
// ends with _exit). When no thread can be made and the pool has none, a job runs at once on the
// thread that gave it (holding it this once: the work is late rather than lost), its
// continuation still through the event loop; a loop is not taken then (std::system_error).
//
// STOP (Stop, the destructor): the jobs not begun are dropped; the pool then waits for the jobs
// under way, up to StopWait (the owner's stated bound), and abandons those still running: they
// run on to their end on their own threads, and their results are let go of there. From Stop on
// no continuation runs, not even one whose result was handed back already, and jobs given later
// are dropped. So an abandoned job must be harmless: it holds what it reaches (a decision post
// holds its decision and a client of its own), or its owner's stop flag ends it well within the
// bound (the desk's waits are cut into 200 ms slices, the mail's exchange stops at libcurl's next
// progress check) before the owner stops the pool. The program ends with _exit after its window
// has closed, so it never waits longer than the bounds for any of these.
//
// NOT HERE: the polling threads and the request threads of `[kiosks] request_threads=1`
// (TExecuteThread and the further polling threads it starts and joins, TThread, TWorkerPool).
// Their owner is the polling thread, not a thread with an event loop: what they find reaches the
// window through TKioskHost, coalesced per circle, never as a continuation; their stop is the
// polling thread's (TThread::Terminate: requests under way are dropped, never waited for), and the
// request threads' pool serves every poll of the process, capped by the descriptor budget, and is
// never stopped.
class TWorkPool {
public:
    using TJobId = quint64;
    static constexpr std::chrono::seconds IDLE_LIMIT{30};

    // Threads: jobs without a lane under way at once (at least 1). StopWait: how long Stop waits
    // for the jobs under way.
    TWorkPool(int Threads, std::chrono::milliseconds StopWait);
    // Stop().
    ~TWorkPool();
    TWorkPool(const TWorkPool&) = delete;
    TWorkPool& operator=(const TWorkPool&) = delete;

    // Runs Job() on a pool thread, then Then(result) on the owner's thread (Then() for a job that
    // returns nothing). Both are copyable callables; the result is moved into Then. Returns the
    // job's id (increasing in the order given; 0 after Stop).
    template <class TJob, class TThen> TJobId Run(TJob Job, TThen Then) {
        return RunInLane(nullptr, std::move(Job), std::move(Then));
    }
    // Runs Job on a pool thread; nothing comes back.
    TJobId Run(std::function<void()> Job) { return Give(nullptr, std::move(Job), nullptr, false); }
    // As Run, in Lane (null: no lane).
    template <class TJob, class TThen> TJobId RunInLane(const void* Lane, TJob Job, TThen Then) {
        using TResult = std::invoke_result_t<TJob&>;
        if constexpr (std::is_void_v<TResult>) {
            return Give(Lane, std::move(Job), std::move(Then), false);
        } else {
            auto Result = std::make_shared<std::optional<TResult>>();
            return Give(
                Lane, [Job = std::move(Job), Result]() mutable { Result->emplace(Job()); },
                [Then = std::move(Then), Result]() mutable { Then(std::move(**Result)); }, false);
        }
    }
    // Runs Loop on a thread of its own (it counts as one of Threads) until it returns; nothing
    // comes back. Throws std::system_error when no thread can be made (the loop is not taken).
    TJobId RunLoop(std::function<void()> Loop) {
        return Give(nullptr, std::move(Loop), nullptr, true);
    }

    // Drops the jobs not begun (the pool goes on); returns their ids in the order given.
    std::vector<TJobId> Drop();
    // The jobs begun whose continuation has not run yet, in the order given.
    std::vector<TJobId> UnderWay() const;
    // Jobs given and not ended yet: waiting, under way, or ended with a continuation still to run.
    int Pending() const;

    // Drops the jobs not begun, waits up to StopWait for those under way and abandons the rest;
    // no continuation runs after it, and jobs given later are dropped. True when no job was
    // abandoned.
    bool Stop();
    bool Stopped() const;

private:
    struct TShared;
    struct TTask {
        TJobId Id = 0;
        std::function<void()> Work;
    };

    TJobId Give(const void* Lane, std::function<void()> Work, std::function<void()> Then,
                bool Loop);
    // On the owner's thread: the continuations of the jobs that have ended, and the lanes' next
    // jobs.
    void HandBack();
    // Under the mutex: the job begins (a thread is handed it); a task that must run on the
    // calling thread (no thread could be made, and the pool has none) goes to Here.
    static void Begin(TShared& Shared, TJobId Id, std::vector<TTask>& Here);
    // Under the mutex: the jobs without a lane that may begin now.
    static void Fill(TShared& Shared, std::vector<TTask>& Here);
    // Runs a task on the thread it is on (counted as running), then notes its end.
    static void Execute(TShared& Shared, TTask& Task);
    // Runs on the calling thread the tasks that could have no thread.
    static void RunHere(TShared& Shared, std::vector<TTask>& Here);
    // A pool thread: takes the tasks handed over until the stop or IDLE_LIMIT.
    static void Serve(const std::shared_ptr<TShared>& Shared);

    const std::chrono::milliseconds StopWait;
    // Set by Stop, on the owner's thread.
    bool Abandoned = false;
    // Shared with the pool threads, which outlive the pool when abandoned.
    std::shared_ptr<TShared> Shared;

    // Lives on the owner's thread: a thread whose job has ended posts it an event, and it runs
    // the hand-back there. The event carries nothing (what it announces is in the shared state,
    // under its mutex); it is posted under that mutex and never once the pool is stopping, so
    // never to a receiver that is gone; one still queued goes with the receiver.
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
