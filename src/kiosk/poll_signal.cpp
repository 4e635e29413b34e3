/*
 * Lets a thread sleep until a counter moves, a stop is asked for or time runs out. Read Generation
 * before the work and pass it to Wait: a Notify in between then makes Wait return at once.
 */
#include "kiosk/poll_signal.h"

void TPollSignal::Notify() {
    {
        std::lock_guard Lock(Mutex);
        ++Count;
    }
    Changed.notify_all();
}

quint64 TPollSignal::Generation() const {
    std::lock_guard Lock(Mutex);
    return Count;
}

void TPollSignal::Wait(quint64 Seen, std::chrono::milliseconds Timeout,
                       const std::function<bool()>& Stop) {
    std::unique_lock Lock(Mutex);
    // Stop runs with Mutex held, so calling this object from it would deadlock.
    const auto Ready = [&] { return Count != Seen || Stop(); };
    if (Timeout.count() < 0)
        Changed.wait(Lock, Ready);
    else
        Changed.wait_for(Lock, Timeout, Ready);
}

void TPollSignal::RequestStarted() {
    std::lock_guard Lock(Mutex);
    ++RunningCount;
}

void TPollSignal::RequestEnded() {
    {
        std::lock_guard Lock(Mutex);
        --RunningCount;
        ++Count;
    }
    Changed.notify_all();
}

int TPollSignal::Running() const {
    std::lock_guard Lock(Mutex);
    return RunningCount;
}
