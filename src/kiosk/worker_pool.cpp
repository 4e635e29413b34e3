#include "kiosk/worker_pool.h"

#include <algorithm>
#include <thread>

TWorkerPool& TWorkerPool::Instance() {
    // Never destroyed: workers may still be running while the process ends.
    static TWorkerPool* Pool = new TWorkerPool();
    return *Pool;
}

void TWorkerPool::Run(std::function<void()> Job) {
    std::unique_lock Lock(Mutex);
    Jobs.push_back(std::move(Job));
    if (Idle >= static_cast<int>(Jobs.size()) || (Limit > 0 && Alive >= Limit)) {
        // An idle worker takes it, or the first busy one that gets free.
        Lock.unlock();
        Wake.notify_one();
        return;
    }
    try {
        std::thread([this] { Work(); }).detach();
        ++Alive;
    } catch (...) {
        Jobs.pop_back();
        throw;
    }
}

void TWorkerPool::LimitWorkers(int Max) {
    std::lock_guard Lock(Mutex);
    Limit = std::max(Limit, Max);
}

int TWorkerPool::Workers() {
    std::lock_guard Lock(Mutex);
    return Alive;
}

void TWorkerPool::Work() {
    std::unique_lock Lock(Mutex);
    for (;;) {
        if (Jobs.empty()) {
            ++Idle;
            const bool Got = Wake.wait_for(Lock, IDLE_LIMIT, [this] { return !Jobs.empty(); });
            --Idle;
            if (!Got) {
                --Alive;
                return;
            }
        }
        std::function<void()> Job = std::move(Jobs.front());
        Jobs.pop_front();
        Lock.unlock();
        Job();
        Job = nullptr; // release what the job holds before waiting again
        Lock.lock();
    }
}
