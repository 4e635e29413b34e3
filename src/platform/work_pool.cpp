#include "platform/work_pool.h"

#include <QMetaObject>

namespace Platform {

TWorkPool::TWorkPool(int ThreadCount) {
    Threads.setMaxThreadCount(ThreadCount);
    // A thread with nothing to do for a while ends; the next job makes one again.
    Threads.setExpiryTimeout(30000);
}

TWorkPool::~TWorkPool() {
    Stop();
}

void TWorkPool::Stop() {
    Live->Stopped = true;
    Threads.clear();
    Threads.waitForDone();
    // The hand-backs of jobs that ended are still queued to the receiver: they find the pool
    // stopped (and die with the receiver).
    Live->Pending = 0;
}

void TWorkPool::Start(std::function<void()> Job, std::function<void()> Then) {
    if (Live->Stopped) {
        return;
    }
    ++Live->Pending;
    // The receiver lives until Stop has waited for every job, so the hand-back always has it;
    // a hand-back that runs after Stop finds it stopped.
    Threads.start([Job = std::move(Job), Then = std::move(Then), Live = Live,
                   Receiver = &Receiver]() mutable {
        bool Done = true;
        try {
            Job();
        } catch (...) {
            Done = false;
        }
        QMetaObject::invokeMethod(
            Receiver,
            [Live, Then = Done ? std::move(Then) : std::function<void()>()] {
                if (Live->Stopped) {
                    return;
                }
                --Live->Pending;
                if (Then) {
                    Then();
                }
            },
            Qt::QueuedConnection);
    });
}

} // namespace Platform
