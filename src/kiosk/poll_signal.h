#pragma once

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

// How a request tells the polling thread that it has ended, and how a stop request reaches it.
// The polling thread notes the generation before a pass and, after the pass, sleeps until the
// generation has moved on (some request ended, or a stop was asked for). A notification that
// arrives during the pass is therefore never lost.
class TPollSignal {
public:
    void Notify();
    quint64 Generation() const;
    // Sleeps until the generation differs from Seen or Stop() is true, or until Timeout has
    // passed (a negative timeout waits without limit).
    void Wait(quint64 Seen, std::chrono::milliseconds Timeout, const std::function<bool()>& Stop);

    // Requests under way: counted up when one is started, down (with a notification) when it
    // has ended, so that the polling thread keeps their number under its cap.
    void RequestStarted();
    void RequestEnded();
    int Running() const;

private:
    mutable std::mutex Mutex;
    std::condition_variable Changed;
    quint64 Count = 0;
    int RunningCount = 0;
};
