#pragma once

#include "kiosk/kiosk_host.h"
#include "kiosk/task.h"

#include <QPointer>

#include <QHash>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class TMainForm;

// The main window as the kiosk records reach it. Every call is handed to the UI thread; the
// caller never waits. Circles made and tasks added or withdrawn are carried out in call order.
// Kiosk states and the callout's place are kept instead, the latest per circle winning, and
// applied together by one pending hand-over: while the UI thread is busy (a decision post holds
// it) they do not pile up. A callout move alone asks for no hand-over: it goes along with the
// next colour or at the window's next screen tick. A task withdrawn before its hand-over has
// reached the window is taken back instead (when no other task with its id is on its way): the
// window never sees it, and a kiosk that replaces its task faster than the window shows tasks
// cannot pile tasks up in the hand-over; a task another kiosk handed over under an equal id is
// never taken back for it. Once the window is closed or gone, what still arrives
// is dropped.
class TMainFormHost : public TKioskHost {
public:
    explicit TMainFormHost(TMainForm* Form);

    int CreateCircle(TKioskState State) override;
    void SetKioskState(int Circle, TKioskState State) override;
    void PlaceCalloutUnder(int Circle) override;
    void SetKioskReach(int Circle, const TKioskReachView& Reach) override;
    void AddTask(std::unique_ptr<TTask> Task) override;
    void ClearTask(const TTaskKey& Task) override;

    // Applies the kept states and callout place now. UI thread only (the window's screen tick).
    void ApplyKeptLooks();

    // Effects waiting for the UI thread: posted calls not yet run (tests and diagnostics).
    int Pending() const { return State->PendingPosts.load(); }

private:
    // What posted calls share with the host; they may run after the host is gone.
    struct TState {
        std::atomic<int> PendingPosts{0};
        std::mutex Mutex;
        QHash<int, TKioskState> States; // circle -> latest state
        int Callout = -1;               // circle the callout goes under, -1: no move
        int CalloutAt = -1;             // circle the callout was last asked under
        bool LooksPosted = false;
        // Tasks handed over whose hand-over has not run yet, in posting order.
        struct TPendingAdd {
            TTaskKey Key;
            std::shared_ptr<std::unique_ptr<TTask>> Holder;
        };
        std::vector<TPendingAdd> Adds;
    };

    template <class F> void Post(F Effect);
    // Asks for one hand-over of the kept states and callout place, unless one is pending.
    void PostLooks(std::unique_lock<std::mutex>& Lock);
    static void ApplyLooks(TState& S, TMainForm& W);

    QPointer<TMainForm> Form;
    std::atomic<int> NextCircle{0};
    std::shared_ptr<TState> State = std::make_shared<TState>();
};
