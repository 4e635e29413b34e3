#include "kiosk/request_thread.h"

#include "kiosk/kiosk.h"
#include "kiosk/poll_signal.h"

void TRequestThread::Execute() {
    ExecuteEnded.store(false, std::memory_order_release);
    std::shared_ptr<TKiosk> Target = std::move(Kiosk);
    if (Target) {
        Target->BeginPoll();
        Target->GetStatus();
        Target->GetTask();
        Target->EndPoll();
    }
    Target.reset();
    ExecuteEnded.store(true, std::memory_order_release);
    if (PollSignal)
        PollSignal->Notify();
}

void TRequestThread::DoTerminate() {
    // Also after an error that escaped Execute: the request's slot is free again and the
    // polling thread must look again.
    if (PollSignal)
        PollSignal->RequestEnded();
}
