#pragma once

#include <atomic>
#include <memory>
#include <utility>

// A thread object in the manner the polling code is written for: Execute runs once on a thread
// of its own, with a terminated flag that others may set and a finished flag that the thread sets
// when Execute has returned (an exception escaping Execute also ends it).
//
// Objects are always held by std::shared_ptr (use Create). A running thread keeps its own object
// alive until Execute has returned, and the thread itself is detached (a worker of TWorkerPool):
// dropping the last outside reference never waits, so a request that hangs can be abandoned at
// shutdown and the process still ends.
class TThread : public std::enable_shared_from_this<TThread> {
public:
    virtual ~TThread() = default;
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Makes a thread object from Args; it starts at once unless CreateSuspended is true.
    template <class T, class... TArgs>
    static std::shared_ptr<T> Create(bool CreateSuspended, TArgs&&... Args) {
        auto Thread = std::make_shared<T>(std::forward<TArgs>(Args)...);
        if (!CreateSuspended)
            Thread->Start();
        return Thread;
    }

    // Starts Execute on a new thread (once). Throws std::system_error if no thread can be made.
    void Start();
    // Asks the thread to stop; what that means is up to Execute.
    void Terminate();
    bool Terminated() const { return TerminatedFlag.load(std::memory_order_acquire); }
    // Execute has returned (all its writes are visible to whoever sees this true).
    bool Finished() const { return FinishedFlag.load(std::memory_order_acquire); }
    bool Started() const { return StartedFlag.load(std::memory_order_acquire); }

protected:
    TThread() = default;
    virtual void Execute() = 0;
    // Called on the caller's thread right after the terminated flag is set.
    virtual void TerminatedSet() {}
    // Called on the thread after Execute has returned and the finished flag is set.
    virtual void DoTerminate() {}

private:
    void Run() noexcept;

    std::atomic<bool> TerminatedFlag{false};
    std::atomic<bool> FinishedFlag{false};
    std::atomic<bool> StartedFlag{false};
};
