#include "platform/work_pool.h"

#include <QCoreApplication>
#include <QEvent>

#include <system_error>
#include <thread>

namespace Platform {

// Everything the pool's threads see, under Mutex. Each pool thread holds it too, so that a
// thread abandoned at the stop still finds it when its job ends.
struct TWorkPool::TShared : std::enable_shared_from_this<TShared> {
    // A job given and not ended: waiting, or begun and not yet handed back.
    struct TJob {
        const void* Lane = nullptr;
        bool Loop = false;
        bool Begun = false;
        std::function<void()> Work; // until the job begins
        std::function<void()> Then; // run and let go of on the owner's thread only
    };
    struct TLane {
        bool Busy = false; // a job of the lane has begun and has not been handed back
        std::deque<TJobId> Waiting;
    };

    explicit TShared(int Threads) : MaxThreads(Threads) {}

    const int MaxThreads;
    std::mutex Mutex;
    // A task was handed over, or the stop.
    std::condition_variable Wake;
    // A task ended during the stop.
    std::condition_variable Ended;
    QObject* Receiver = nullptr;
    bool Stopping = false;
    TJobId Serial = 0;
    std::map<TJobId, TJob> Jobs;
    std::deque<TJobId> Waiting; // jobs without a lane, not begun, in the order given
    std::map<const void*, TLane> Lanes;
    std::deque<TTask> Handed; // begun, not yet taken by a thread
    // Jobs ended with something to hand back, and whether they ended without throwing.
    std::deque<std::pair<TJobId, bool>> Done;
    int FreeBusy = 0; // jobs without a lane begun and not ended
    int Running = 0;  // tasks being run, on a pool thread or on the thread that gave them
    int Threads = 0;  // pool threads alive
    int Idle = 0;     // pool threads waiting for a task
};

TWorkPool::TWorkPool(int ThreadCount, std::chrono::milliseconds AStopWait)
    : StopWait(AStopWait), Shared(std::make_shared<TShared>(ThreadCount < 1 ? 1 : ThreadCount)) {
    Shared->Receiver = &Receiver;
}

TWorkPool::~TWorkPool() {
    Stop();
}

TWorkPool::TJobId TWorkPool::Give(const void* Lane, std::function<void()> Work,
                                  std::function<void()> Then, bool Loop) {
    std::vector<TTask> Here;
    TJobId Id = 0;
    {
        std::unique_lock Lock(Shared->Mutex);
        if (Shared->Stopping) {
            return 0;
        }
        Id = ++Shared->Serial;
        TShared::TJob& Job = Shared->Jobs[Id];
        Job.Lane = Lane;
        Job.Loop = Loop;
        Job.Work = std::move(Work);
        Job.Then = std::move(Then);
        if (Lane != nullptr) {
            TShared::TLane& Of = Shared->Lanes[Lane];
            if (Of.Busy) {
                Of.Waiting.push_back(Id);
                return Id;
            }
            Of.Busy = true;
            Begin(*Shared, Id, Here);
        } else {
            Shared->Waiting.push_back(Id);
            try {
                Fill(*Shared, Here);
            } catch (const std::system_error&) {
                // A loop that can have no thread is not taken; what began before it still runs.
                Lock.unlock();
                RunHere(*Shared, Here);
                throw;
            }
        }
    }
    RunHere(*Shared, Here);
    return Id;
}

void TWorkPool::Begin(TShared& S, TJobId Id, std::vector<TTask>& Here) {
    TShared::TJob& Job = S.Jobs.at(Id);
    Job.Begun = true;
    if (Job.Lane == nullptr) {
        ++S.FreeBusy;
    }
    S.Handed.push_back(TTask{Id, std::move(Job.Work)});
    if (static_cast<size_t>(S.Idle) < S.Handed.size()) {
        try {
            std::thread([Shared = S.shared_from_this()] { Serve(Shared); }).detach();
            ++S.Threads;
        } catch (const std::system_error&) {
            if (S.Threads == 0 && Job.Loop) {
                // Not taken: the loop goes as if never given.
                S.Handed.pop_back();
                --S.FreeBusy;
                S.Jobs.erase(Id);
                throw;
            }
            if (S.Threads == 0) {
                // No thread at all: the job runs on the thread that gave it, right after.
                Here.push_back(std::move(S.Handed.back()));
                S.Handed.pop_back();
                ++S.Running;
                return;
            }
            // The threads there are take it in their turn.
        }
    }
    S.Wake.notify_one();
}

void TWorkPool::Fill(TShared& S, std::vector<TTask>& Here) {
    while (!S.Waiting.empty() && S.FreeBusy < S.MaxThreads) {
        const TJobId Id = S.Waiting.front();
        S.Waiting.pop_front();
        Begin(S, Id, Here);
    }
}

void TWorkPool::Execute(TShared& S, TTask& Task) {
    bool Ok = true;
    try {
        Task.Work();
    } catch (...) {
        Ok = false;
    }
    // What the job captured is let go of here, on its own thread.
    Task.Work = nullptr;
    std::lock_guard Lock(S.Mutex);
    --S.Running;
    if (S.Stopping) {
        S.Ended.notify_all();
        return;
    }
    const auto It = S.Jobs.find(Task.Id);
    if (It->second.Lane == nullptr) {
        --S.FreeBusy;
        if (!It->second.Then) {
            // Nothing to hand back: the job has ended here.
            S.Jobs.erase(It);
            return;
        }
    }
    S.Done.emplace_back(Task.Id, Ok);
    // Under the mutex, which the stop takes before the receiver may go.
    QCoreApplication::postEvent(S.Receiver, new QEvent(QEvent::User));
}

void TWorkPool::RunHere(TShared& S, std::vector<TTask>& Here) {
    while (!Here.empty()) {
        std::vector<TTask> Now;
        Now.swap(Here);
        for (TTask& Task : Now) {
            Execute(S, Task);
        }
        std::lock_guard Lock(S.Mutex);
        if (!S.Stopping) {
            try {
                Fill(S, Here);
            } catch (const std::system_error&) {
                // A loop that waited its turn and can have no thread: not taken.
            }
        }
    }
}

void TWorkPool::Serve(const std::shared_ptr<TShared>& Shared) {
    TShared& S = *Shared;
    std::unique_lock Lock(S.Mutex);
    for (;;) {
        ++S.Idle;
        if (!S.Stopping) {
            // The jobs without a lane that waited for the one just ended; this thread is idle, so
            // none of them needs another (and none runs elsewhere: this thread exists).
            std::vector<TTask> Here;
            Fill(S, Here);
        }
        S.Wake.wait_for(Lock, IDLE_LIMIT, [&S] { return S.Stopping || !S.Handed.empty(); });
        --S.Idle;
        if (S.Stopping || S.Handed.empty()) {
            --S.Threads;
            return;
        }
        TTask Task = std::move(S.Handed.front());
        S.Handed.pop_front();
        ++S.Running;
        Lock.unlock();
        Execute(S, Task);
        Lock.lock();
    }
}

void TWorkPool::HandBack() {
    for (;;) {
        std::function<void()> Then;
        const void* Lane = nullptr;
        bool Ok = false;
        {
            std::lock_guard Lock(Shared->Mutex);
            if (Shared->Stopping || Shared->Done.empty()) {
                return;
            }
            TJobId Id = 0;
            std::tie(Id, Ok) = Shared->Done.front();
            Shared->Done.pop_front();
            auto Job = Shared->Jobs.extract(Id);
            Then = std::move(Job.mapped().Then);
            Lane = Job.mapped().Lane;
        }
        if (Ok && Then) {
            // Runs from the event loop: nothing may escape it.
            try {
                Then();
            } catch (...) {
            }
        }
        Then = nullptr;
        if (Lane == nullptr) {
            continue;
        }
        std::vector<TTask> Here;
        {
            std::lock_guard Lock(Shared->Mutex);
            if (Shared->Stopping) {
                return;
            }
            // The lane's next job begins now that the previous one's continuation has run.
            const auto Of = Shared->Lanes.find(Lane);
            if (Of->second.Waiting.empty()) {
                Shared->Lanes.erase(Of);
            } else {
                const TJobId Next = Of->second.Waiting.front();
                Of->second.Waiting.pop_front();
                Begin(*Shared, Next, Here);
            }
        }
        RunHere(*Shared, Here);
    }
}

std::vector<TWorkPool::TJobId> TWorkPool::Drop() {
    std::vector<TJobId> Dropped;
    std::vector<TShared::TJob> Gone;
    {
        std::lock_guard Lock(Shared->Mutex);
        for (auto It = Shared->Jobs.begin(); It != Shared->Jobs.end();) {
            if (It->second.Begun) {
                ++It;
                continue;
            }
            Dropped.push_back(It->first);
            Gone.push_back(std::move(It->second));
            It = Shared->Jobs.erase(It);
        }
        Shared->Waiting.clear();
        for (auto& [Lane, Of] : Shared->Lanes) {
            Of.Waiting.clear();
        }
    }
    // What they captured is let go of here, outside the lock.
    return Dropped;
}

std::vector<TWorkPool::TJobId> TWorkPool::UnderWay() const {
    std::vector<TJobId> Begun;
    std::lock_guard Lock(Shared->Mutex);
    for (const auto& [Id, Job] : Shared->Jobs) {
        if (Job.Begun) {
            Begun.push_back(Id);
        }
    }
    return Begun;
}

int TWorkPool::Pending() const {
    std::lock_guard Lock(Shared->Mutex);
    return static_cast<int>(Shared->Jobs.size());
}

bool TWorkPool::Stopped() const {
    std::lock_guard Lock(Shared->Mutex);
    return Shared->Stopping;
}

bool TWorkPool::Stop() {
    std::map<TJobId, TShared::TJob> Gone;
    std::deque<TTask> Unbegun;
    bool AllEnded = true;
    {
        std::unique_lock Lock(Shared->Mutex);
        if (Shared->Stopping) {
            return !Abandoned;
        }
        Shared->Stopping = true;
        Gone.swap(Shared->Jobs);
        Unbegun.swap(Shared->Handed);
        Shared->Waiting.clear();
        Shared->Lanes.clear();
        Shared->Done.clear();
        Shared->Wake.notify_all();
        AllEnded = Shared->Ended.wait_for(Lock, StopWait, [this] { return Shared->Running == 0; });
    }
    // The continuations, and what the jobs not begun captured, are let go of here, on the
    // owner's thread; a job still running (abandoned) lets go of its own on its thread.
    Abandoned = !AllEnded;
    return AllEnded;
}

} // namespace Platform
