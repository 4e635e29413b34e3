/*
 * Runs a thread object's Execute on a pool worker, with the job holding the object alive and Run
 * keeping exceptions in.
 */
#include "kiosk/thread.h"

#include "kiosk/worker_pool.h"

void TThread::Start() {
    if (StartedFlag.exchange(true, std::memory_order_acq_rel))
        return;
    std::shared_ptr<TThread> Self = shared_from_this();
    try {
        TWorkerPool::Instance().Run([Self]() { Self->Run(); });
    } catch (...) {
        // A failed handover leaves the object startable again.
        StartedFlag.store(false, std::memory_order_release);
        throw;
    }
}

void TThread::Terminate() {
    TerminatedFlag.store(true, std::memory_order_release);
    TerminatedSet();
}

void TThread::Run() noexcept {
    try {
        Execute();
    } catch (...) {
        // The thread just ends; its finished flag lets the owner carry on.
    }
    // Set before DoTerminate, so whoever that wakes already sees Finished as true.
    FinishedFlag.store(true, std::memory_order_release);
    try {
        DoTerminate();
    } catch (...) {
    }
}
