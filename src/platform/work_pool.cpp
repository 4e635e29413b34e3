#include "platform/work_pool.h"

#include <QCoreApplication>
#include <QEvent>

namespace Platform {

TWorkPool::TWorkPool(int ThreadCount) : MaxThreads(ThreadCount < 1 ? 1 : ThreadCount) {}

TWorkPool::~TWorkPool() {
    Stop();
}

void TWorkPool::Start(std::function<void()> Work, std::function<void()> Then) {
    if (IsStopped) {
        return;
    }
    bool NeedThread = false;
    {
        std::lock_guard Lock(Mutex);
        Waiting.push_back({std::move(Work), std::move(Then)});
        NeedThread = static_cast<size_t>(Idle) < Waiting.size() &&
                     static_cast<int>(Threads.size()) < MaxThreads;
    }
    if (NeedThread) {
        try {
            Threads.emplace_back([this] { Serve(); });
        } catch (...) {
            if (Threads.empty()) {
                // No thread to take it: the job is not taken.
                std::lock_guard Lock(Mutex);
                Waiting.pop_back();
                throw;
            }
            // The threads there are take it in their turn.
        }
    }
    ++PendingCount;
    Wake.notify_one();
}

void TWorkPool::Serve() {
    for (;;) {
        TJob Job;
        {
            std::unique_lock Lock(Mutex);
            ++Idle;
            Wake.wait(Lock, [this] { return Stopping || !Waiting.empty(); });
            --Idle;
            if (Stopping) {
                return;
            }
            Job = std::move(Waiting.front());
            Waiting.pop_front();
        }
        bool Done = true;
        try {
            Job.Work();
        } catch (...) {
            Done = false;
        }
        // What the job captured is let go of here, on this thread.
        Job.Work = nullptr;
        {
            std::lock_guard Lock(Mutex);
            Ended.push_back(Done ? std::move(Job.Then) : std::function<void()>());
        }
        QCoreApplication::postEvent(&Receiver, new QEvent(QEvent::User));
    }
}

void TWorkPool::HandBack() {
    std::deque<std::function<void()>> Now;
    {
        std::lock_guard Lock(Mutex);
        Now.swap(Ended);
    }
    for (std::function<void()>& Then : Now) {
        if (IsStopped) {
            return;
        }
        --PendingCount;
        if (Then) {
            Then();
        }
    }
}

void TWorkPool::Stop() {
    if (IsStopped) {
        return;
    }
    IsStopped = true;
    std::deque<TJob> Dropped;
    {
        std::lock_guard Lock(Mutex);
        Stopping = true;
        Dropped.swap(Waiting);
    }
    Wake.notify_all();
    for (std::thread& Thread : Threads) {
        Thread.join();
    }
    Threads.clear();
    std::deque<std::function<void()>> Unrun;
    {
        std::lock_guard Lock(Mutex);
        Unrun.swap(Ended);
    }
    PendingCount = 0;
}

} // namespace Platform
