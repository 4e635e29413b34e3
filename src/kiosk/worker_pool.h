#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

// Operating-system threads for the thread objects (TThread): a job runs on an idle worker if
// there is one, otherwise on a new one while the workers are under their cap, otherwise it waits
// for the first worker that gets free. A worker that has nothing to do for IDLE_LIMIT ends.
// Workers are detached and the pool is never destroyed, so a job that hangs never holds up the
// end of the process. Reusing threads spares a poll the making and ending of a thread.
class TWorkerPool {
public:
    static constexpr std::chrono::seconds IDLE_LIMIT{30};
    // Workers beyond the requests under way: the polling thread and a few being handed over.
    static constexpr int SPARE_WORKERS = 8;

    static TWorkerPool& Instance();
    // Throws std::system_error if a new worker is needed and cannot be made.
    void Run(std::function<void()> Job);
    // Caps the number of workers (no cap until the first call); a later call may only raise
    // the cap, never lower it under what earlier callers were promised.
    void LimitWorkers(int Max);
    // Workers alive now (for tests and diagnostics).
    int Workers();

private:
    TWorkerPool() = default;
    void Work();

    std::mutex Mutex;
    std::condition_variable Wake;
    std::deque<std::function<void()>> Jobs;
    int Idle = 0;
    int Alive = 0;
    int Limit = 0; // 0: no cap
};
