#pragma once

#include "kiosk/thread.h"

#include <atomic>
#include <memory>

class TKiosk;
class TLogManager;
class TPollSignal;

// One poll of one kiosk: its status check, then its task fetch. Its kiosk record owns it and
// replaces it by a new one once it has finished.
class TRequestThread : public TThread {
public:
    TLogManager* LogManager = nullptr;
    // The kiosk this request polls. The running request keeps the record alive (it takes this
    // reference over when it starts), so a request abandoned at shutdown never outlives it.
    std::shared_ptr<TKiosk> Kiosk;
    // False while Execute runs; true as its last step, before the thread object counts as
    // Finished (release/acquire).
    std::atomic<bool> ExecuteEnded{false};
    // Told when the request has ended.
    std::shared_ptr<TPollSignal> PollSignal;

    TRequestThread() = default;

protected:
    void Execute() override;
    void DoTerminate() override;
};
