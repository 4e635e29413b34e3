#include "console/desk_seat.h"

#include "kiosk/kiosk.h"
#include "kiosk/task.h"
#include "platform/text_utils.h"

#include <utility>

TDeskSeat::TDeskSeat(TTaskQueue& ATasks, TLog ALog) : Tasks(ATasks), Log(std::move(ALog)) {}

void TDeskSeat::Use(TDeskLink* Link) {
    DeskLink = Link;
    if (Link == nullptr) {
        return;
    }
    connect(Link, &TDeskLink::Claimed, this,
            [this](const TDeskTask& Task, TClaimAnswer Answer) { Claimed(Task, Answer); });
    connect(Link, &TDeskLink::HeldByOthers, this,
            [this](const std::vector<TDeskHold>& Holds) { HeldByOthersNow(Holds); });
    connect(Link, &TDeskLink::ClaimRefused, this,
            [this](const TDeskTask& Task, const QString& Reason) { ClaimRefused(Task, Reason); });
    connect(Link, &TDeskLink::Reach, this, [this](bool Reached) { Reach(Reached); });
}

TDeskTask TDeskSeat::KeyOf(const TTask& Task) {
    return TDeskTask::Of(Task.Kiosk != nullptr ? Task.Kiosk->URL : QString(), Task.Id);
}

void TDeskSeat::Later(std::function<void()> Step) {
    if (AfterDisplay) {
        AfterDisplay(std::move(Step));
    } else {
        Step();
    }
}

void TDeskSeat::Again() {
    if (Refresh) {
        Refresh();
    }
}

void TDeskSeat::Claim(const TTask& Task) {
    Claiming = KeyOf(Task);
    DeskLink->Claim(*Claiming, Tasks.ArrivedAt(&Task));
}

std::optional<TDeskHold> TDeskSeat::HolderOf(const TTask& Task) const {
    if (!HeldElsewhere(Task)) {
        return std::nullopt;
    }
    const auto It = Holders.constFind(KeyOf(Task));
    if (It == Holders.constEnd()) {
        return TDeskHold{KeyOf(Task), QString(), QDateTime()};
    }
    return *It;
}

bool TDeskSeat::HeldElsewhere(const TTask& Task) const {
    return DeskLink != nullptr && HeldByOthers.contains(KeyOf(Task));
}

int TDeskSeat::HeldElsewhereCount(const TTask* Shown) const {
    int Count = 0;
    for (size_t Index = 0; Index < Tasks.size(); ++Index) {
        const TTask* Task = Tasks[Index].second.get();
        if (Task != Shown && HeldElsewhere(*Task)) {
            ++Count;
        }
    }
    return Count;
}

TTask* TDeskSeat::Queued(const TDeskTask& Wanted) const {
    for (size_t Index = 0; Index < Tasks.size(); ++Index) {
        TTask* Task = Tasks[Index].second.get();
        if (KeyOf(*Task) == Wanted) {
            return Task;
        }
    }
    return nullptr;
}

TTask* TDeskSeat::Choose(bool WindowClosed) {
    if (Tasks.ActiveTask() != nullptr) {
        return Tasks.ActiveTask();
    }
    // The task on display has left the queue (or was lost to another console).
    LetDisplayedGo();
    if (Granted != nullptr) {
        TTask* Won = Granted;
        Granted = nullptr;
        if (Tasks.IndexOf(Won) >= 0) {
            DeskShown = KeyOf(*Won);
            return Won;
        }
    }
    if (Claiming || WindowClosed || Closed || OperatorAway) {
        return nullptr;
    }
    for (size_t Index = 0; Index < Tasks.size(); ++Index) {
        TTask* Task = Tasks[Index].second.get();
        if (!DeskReached) {
            // Alone: the oldest task is shown, as without a desk.
            DeskShown = KeyOf(*Task);
            return Task;
        }
        if (!HeldElsewhere(*Task)) {
            Claim(*Task);
            return nullptr;
        }
    }
    return nullptr;
}

void TDeskSeat::LetDisplayedGo() {
    if (DeskShown && DeskLink != nullptr) {
        const TDeskTask Task = *DeskShown;
        DeskShown.reset();
        DeskLink->Finish(Task, std::nullopt);
    }
    DeskShown.reset();
}

std::optional<TDeskTask> TDeskSeat::TakeForDecision() {
    std::optional<TDeskTask> Task = std::exchange(DeskShown, std::nullopt);
    if (Task && DeskLink != nullptr) {
        DeskPosting.insert(*Task);
        return Task;
    }
    return std::nullopt;
}

void TDeskSeat::Ended(const TDeskTask& Task, std::optional<TDecisionOutcome> Outcome) {
    DeskPosting.remove(Task);
    if (DeskLink != nullptr) {
        DeskLink->Finish(Task, Outcome);
    }
}

void TDeskSeat::Close() {
    Closed = true;
    if (DeskLink == nullptr) {
        return;
    }
    LetDisplayedGo();
    if (Claiming) {
        DeskLink->Finish(*Claiming, std::nullopt);
    }
}

void TDeskSeat::SetAway(bool Away) {
    if (OperatorAway == Away) {
        return;
    }
    OperatorAway = Away;
    if (Away && DeskLink != nullptr) {
        const TTask* Shown = Tasks.ActiveTask();
        if (DeskShown && Shown != nullptr && KeyOf(*Shown) == *DeskShown) {
            Tasks.Follow(nullptr);
        }
        LetDisplayedGo();
        // A claim won but not yet shown goes back as well.
        if (TTask* Won = std::exchange(Granted, nullptr);
            Won != nullptr && Tasks.IndexOf(Won) >= 0) {
            DeskLink->Finish(KeyOf(*Won), std::nullopt);
        }
    }
    Again();
}

void TDeskSeat::Claimed(const TDeskTask& Task, TClaimAnswer Answer) {
    Later([this, Task, Answer] {
        if (!Claiming || !(*Claiming == Task)) {
            // Not the claim this seat waits for: a claim the desk won late is let go.
            if (Answer == TClaimAnswer::Mine && !(DeskShown && *DeskShown == Task)) {
                DeskLink->Finish(Task, std::nullopt);
            }
            return;
        }
        Claiming.reset();
        TTask* Wanted = Queued(Task);
        TTask* Shown = Tasks.ActiveTask();
        if (Closed || OperatorAway) {
            if (Answer == TClaimAnswer::Mine) {
                DeskLink->Finish(Task, std::nullopt);
            }
            return;
        }
        if (Answer == TClaimAnswer::Others) {
            HeldByOthers.insert(Task);
            if (Wanted != nullptr && Wanted == Shown) {
                // Another console holds the task on display now: it leaves this display and
                // goes back to the queue; it is that console's to finish.
                DeskShown.reset();
                Tasks.Follow(nullptr);
            }
            Again();
            return;
        }
        if (Wanted == nullptr) {
            // Withdrawn while the claim was out, or decided: a decision being posted keeps its
            // claim until the decision ends.
            if (Answer == TClaimAnswer::Mine && !DeskPosting.contains(Task)) {
                DeskLink->Finish(Task, std::nullopt);
            }
            Again();
            return;
        }
        if (Wanted == Shown) {
            return; // claimed again: it stays
        }
        if (Shown != nullptr) {
            // Another task came on display meanwhile (the desk was lost and found again).
            if (Answer == TClaimAnswer::Mine) {
                DeskLink->Finish(Task, std::nullopt);
            }
            return;
        }
        Granted = Wanted;
        Again();
    });
}

void TDeskSeat::HeldByOthersNow(const std::vector<TDeskHold>& Held) {
    Later([this, Held] {
        HeldByOthers.clear();
        Holders.clear();
        for (const TDeskHold& Hold : Held) {
            HeldByOthers.insert(Hold.Task);
            Holders.insert(Hold.Task, Hold);
        }
        const TTask* Shown = Tasks.ActiveTask();
        if (DeskShown && HeldByOthers.contains(*DeskShown) && Shown != nullptr &&
            KeyOf(*Shown) == *DeskShown) {
            // Another console holds the task on display: this console's lease ran out unseen
            // (a stalled machine, a connection that kept quiet). It leaves this display and
            // goes back to the queue; it is that console's to finish.
            DeskShown.reset();
            Tasks.Follow(nullptr);
        }
        Again();
        if (HoldsChanged) {
            HoldsChanged();
        }
    });
}

void TDeskSeat::Reach(bool Reached) {
    Later([this, Reached] {
        DeskReached = Reached;
        const TTask* Shown = Tasks.ActiveTask();
        if (!Reached) {
            // Alone: nobody else's claims are known; every task may be shown.
            HeldByOthers.clear();
            Holders.clear();
        } else if (Shown != nullptr && !Claiming && !Closed) {
            // What was shown meanwhile is claimed again; lost to another console, it goes.
            Claim(*Shown);
        }
        Again();
        if (HoldsChanged) {
            HoldsChanged();
        }
    });
}

void TDeskSeat::ClaimRefused(const TDeskTask& Task, const QString& Reason) {
    const TTask* Wanted = Queued(Task);
    const QString KioskName =
        Wanted != nullptr && Wanted->Kiosk != nullptr ? Wanted->Kiosk->Name : Task.KioskUrl;
    const QString Id = Wanted != nullptr ? Wanted->Id : Task.TaskId;
    // A refusal that comes back for every task (a changed table) is mailed once, not per task.
    if (Log) {
        Log(QStringLiteral("Стол не принял заявку на задание %1 киоска %2 - %3; задание "
                           "показано без стола")
                .arg(Platform::LogExcerpt(Id), KioskName, Reason),
            !std::exchange(ClaimRefusedBefore, true));
    }
}
