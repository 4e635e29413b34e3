#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

// Operating-system threads for the thread objects (TThread): a job runs on an idle worker if
// there is one, otherwise on a new one. A worker that has nothing to do for IDLE_LIMIT ends.
// Workers are detached and the pool is never destroyed, so a job that hangs never holds up the
// end of the process. Reusing threads spares a poll the making and ending of a thread.
class TWorkerPool {
public:
    static constexpr std::chrono::seconds IDLE_LIMIT{30};

    static TWorkerPool& Instance();
    // Throws std::system_error if a new worker is needed and cannot be made.
    void Run(std::function<void()> Job);

private:
    TWorkerPool() = default;
    void Work();

    std::mutex Mutex;
    std::condition_variable Wake;
    std::deque<std::function<void()>> Jobs;
    int Idle = 0;
};
