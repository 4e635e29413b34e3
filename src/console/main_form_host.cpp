#include "console/main_form_host.h"

#include "kiosk/task.h"
#include "console/main_form.h"

#include <QCoreApplication>

#include <algorithm>
#include <QMetaObject>

TMainFormHost::TMainFormHost(TMainForm* AForm) : Form(AForm) {}

template <class F> void TMainFormHost::Post(F Effect) {
    QCoreApplication* App = QCoreApplication::instance();
    if (App == nullptr) {
        return;
    }
    // Queued calls to one object of the UI thread run in the order they were posted.
    QPointer<TMainForm> Target = Form;
    State->PendingPosts.fetch_add(1);
    QMetaObject::invokeMethod(
        App,
        [Shared = State, Target, Effect = std::move(Effect)]() mutable {
            Shared->PendingPosts.fetch_sub(1);
            if (Target != nullptr && !Target->IsClosed()) {
                Effect(*Target);
            }
        },
        Qt::QueuedConnection);
}

void TMainFormHost::PostLooks(std::unique_lock<std::mutex>& Lock) {
    if (State->LooksPosted) {
        return;
    }
    State->LooksPosted = true;
    Lock.unlock();
    Post([Shared = State](TMainForm& W) { ApplyLooks(*Shared, W); });
}

void TMainFormHost::ApplyLooks(TState& S, TMainForm& W) {
    QHash<int, TKioskState> Now;
    int Under = -1;
    {
        std::lock_guard Lock(S.Mutex);
        S.LooksPosted = false;
        // A circle whose making is still on its way keeps its state for the next hand-over.
        for (auto It = S.States.begin(); It != S.States.end();) {
            if (It.key() < W.CircleCount()) {
                Now.insert(It.key(), It.value());
                It = S.States.erase(It);
            } else {
                ++It;
            }
        }
        if (S.Callout < W.CircleCount()) {
            Under = S.Callout;
            S.Callout = -1;
        }
    }
    for (auto It = Now.cbegin(); It != Now.cend(); ++It) {
        W.SetKioskState(It.key(), It.value());
    }
    if (Under >= 0) {
        W.PlaceCalloutUnder(Under);
    }
}

int TMainFormHost::CreateCircle(TKioskState Kiosk) {
    // Handles are given out here, in call order, and the circles are made on the UI thread in
    // the same order, so a handle is the circle's position in the window's list.
    const int Handle = NextCircle.fetch_add(1);
    Post([Kiosk](TMainForm& W) { W.CreateCircle(Kiosk); });
    {
        // States kept for this circle before it exists need a hand-over after its making.
        std::lock_guard Lock(State->Mutex);
        State->LooksPosted = false;
    }
    return Handle;
}

void TMainFormHost::SetKioskState(int Circle, TKioskState Kiosk) {
    std::unique_lock Lock(State->Mutex);
    State->States.insert(Circle, Kiosk);
    PostLooks(Lock);
}

void TMainFormHost::SetKioskReach(int Circle, const TKioskReachView& Reach) {
    Post([Circle, Reach](TMainForm& W) { W.SetKioskReach(Circle, Reach); });
}

void TMainFormHost::PlaceCalloutUnder(int Circle) {
    std::unique_lock Lock(State->Mutex);
    // Under the same circle again: the window keeps it there (and places it anew after a
    // layout), so it is not woken for it.
    if (Circle == State->CalloutAt) {
        return;
    }
    State->CalloutAt = Circle;
    State->Callout = Circle;
    // No hand-over of its own: the callout goes along with the next state, or at the window's
    // next screen tick (ApplyKeptLooks), so that a fleet of healthy kiosks does not wake the UI
    // thread at every status check.
}

void TMainFormHost::ApplyKeptLooks() {
    if (Form != nullptr && !Form->IsClosed()) {
        ApplyLooks(*State, *Form);
    }
}

void TMainFormHost::AddTask(std::unique_ptr<TTask> Task) {
    if (Task == nullptr) {
        return;
    }
    // The queued call may copy its callable, and a task has one owner: hand it over through a
    // shared holder, which a withdrawal may empty before the call runs.
    const TTaskKey Key = Task->Key();
    auto Holder = std::make_shared<std::unique_ptr<TTask>>(std::move(Task));
    {
        std::lock_guard Lock(State->Mutex);
        State->Adds.push_back({Key, Holder});
    }
    Post([Shared = State, Holder](TMainForm& W) {
        std::unique_ptr<TTask> Arrived;
        {
            std::lock_guard Lock(Shared->Mutex);
            Arrived = std::move(*Holder);
            std::erase_if(Shared->Adds,
                          [&](const TState::TPendingAdd& A) { return A.Holder == Holder; });
        }
        if (Arrived != nullptr) {
            W.AddTask(std::move(Arrived));
        }
    });
}

void TMainFormHost::ClearTask(const TTaskKey& Task) {
    std::unique_ptr<TTask> TakenBack;
    {
        std::lock_guard Lock(State->Mutex);
        const auto Same = [&](const TState::TPendingAdd& A) {
            return A.Key.Kiosk == Task.Kiosk && A.Key.Id.compare(Task.Id, Qt::CaseInsensitive) == 0;
        };
        if (std::count_if(State->Adds.begin(), State->Adds.end(), Same) == 1) {
            const auto It = std::find_if(State->Adds.begin(), State->Adds.end(), Same);
            TakenBack = std::move(*It->Holder);
            State->Adds.erase(It);
        }
    }
    if (TakenBack != nullptr) {
        return; // destroyed here, on the caller's thread; the window never had it
    }
    Post([Task](TMainForm& W) { W.ClearTask(Task); });
}
