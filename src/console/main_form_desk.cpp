// The window as one console of a desk: which task it shows when other consoles share the fleet.
//
// A task goes on display only after the desk said this console holds it (or that the desk cannot
// be reached): two operators never study the same customer. The desk answers later, on this
// thread, so the window never waits: while a claim is out, whatever is on display stays.
#include "console/main_form.h"

#include "console/form_aids.h"
#include "kiosk/kiosk.h"
#include "kiosk/task.h"

#include "platform/text_utils.h"

#include <QMetaObject>

#include <utility>

void TMainForm::UseDesk(TDeskLink* Link) {
    DeskLink = Link;
    if (Link == nullptr) {
        return;
    }
    connect(Link, &TDeskLink::Claimed, this,
            [this](const TDeskTask& Task, TClaimAnswer Answer) { DeskClaimed(Task, Answer); });
    connect(Link, &TDeskLink::HeldByOthers, this,
            [this](const std::vector<TDeskHold>& Holds) { DeskHeldByOthers(Holds); });
    connect(
        Link, &TDeskLink::ClaimRefused, this,
        [this](const TDeskTask& Task, const QString& Reason) { DeskClaimRefused(Task, Reason); });
    connect(Link, &TDeskLink::Reach, this, [this](bool Reached) { DeskReach(Reached); });
    if (FormAids != nullptr && FormAids->Journal != nullptr) {
        FormAids->Journal->SetSink([Link](const QByteArray& Line) { Link->Journal(Line); });
    }
    ShowTask();
}

TDeskTask TMainForm::DeskTaskOf(const TTask& Task) {
    return TDeskTask::Of(Task.Kiosk != nullptr ? Task.Kiosk->URL : QString(), Task.Id);
}

void TMainForm::ClaimOnDesk(const TTask& Task) {
    Claiming = DeskTaskOf(Task);
    DeskLink->Claim(*Claiming, Tasks.ArrivedAt(&Task));
}

std::optional<TDeskHold> TMainForm::HolderOf(const TTask& Task) const {
    if (!HeldElsewhere(Task)) {
        return std::nullopt;
    }
    const auto It = Holders.constFind(DeskTaskOf(Task));
    if (It == Holders.constEnd()) {
        return TDeskHold{DeskTaskOf(Task), QString(), QDateTime()};
    }
    return *It;
}

bool TMainForm::HeldElsewhere(const TTask& Task) const {
    return DeskLink != nullptr && HeldByOthers.contains(DeskTaskOf(Task));
}

int TMainForm::HeldElsewhereCount() const {
    int Count = 0;
    for (size_t Index = 0; Index < Tasks.size(); ++Index) {
        const TTask* Task = Tasks[Index].second.get();
        if (Task != ActiveTask && HeldElsewhere(*Task)) {
            ++Count;
        }
    }
    return Count;
}

TTask* TMainForm::QueuedDeskTask(const TDeskTask& Wanted) const {
    for (size_t Index = 0; Index < Tasks.size(); ++Index) {
        TTask* Task = Tasks[Index].second.get();
        if (DeskTaskOf(*Task) == Wanted) {
            return Task;
        }
    }
    return nullptr;
}

TTask* TMainForm::ChooseDeskTask() {
    if (ActiveTask != nullptr) {
        return ActiveTask;
    }
    // The task on display has left the queue (or was lost to another console).
    LetDisplayedGo();
    if (Granted != nullptr) {
        TTask* Won = Granted;
        Granted = nullptr;
        if (Tasks.IndexOf(Won) >= 0) {
            DeskShown = DeskTaskOf(*Won);
            return Won;
        }
    }
    if (Claiming || Closed) {
        return nullptr;
    }
    for (size_t Index = 0; Index < Tasks.size(); ++Index) {
        TTask* Task = Tasks[Index].second.get();
        if (!DeskReached) {
            // Alone: the oldest task is shown, as without a desk.
            DeskShown = DeskTaskOf(*Task);
            return Task;
        }
        if (!HeldElsewhere(*Task)) {
            ClaimOnDesk(*Task);
            return nullptr;
        }
    }
    return nullptr;
}

void TMainForm::LetDisplayedGo() {
    if (DeskShown && DeskLink != nullptr) {
        const TDeskTask Task = *DeskShown;
        DeskShown.reset();
        DeskLink->Finish(Task, QString());
    }
    DeskShown.reset();
}

void TMainForm::AfterDisplay(std::function<void()> Step) {
    if (!Lock) {
        Step();
        return;
    }
    QMetaObject::invokeMethod(this, std::move(Step), Qt::QueuedConnection);
}

void TMainForm::DeskClaimed(const TDeskTask& Task, TClaimAnswer Answer) {
    AfterDisplay([this, Task, Answer] {
        if (!Claiming || !(*Claiming == Task)) {
            // Not the claim this window waits for: a claim the desk won late is let go.
            if (Answer == TClaimAnswer::Mine && !(DeskShown && *DeskShown == Task)) {
                DeskLink->Finish(Task, QString());
            }
            return;
        }
        Claiming.reset();
        TTask* Queued = QueuedDeskTask(Task);
        if (Closed) {
            if (Answer == TClaimAnswer::Mine) {
                DeskLink->Finish(Task, QString());
            }
            return;
        }
        if (Answer == TClaimAnswer::Others) {
            HeldByOthers.insert(Task);
            if (Queued != nullptr && Queued == ActiveTask) {
                // Another console holds the task on display now: it leaves this display and
                // goes back to the queue; it is that console's to finish.
                DeskShown.reset();
                Tasks.Follow(nullptr);
            }
            ShowTask();
            return;
        }
        if (Queued == nullptr) {
            // Withdrawn while the claim was out, or decided: a decision being posted keeps its
            // claim until the decision ends.
            if (Answer == TClaimAnswer::Mine && !DeskPosting.contains(Task)) {
                DeskLink->Finish(Task, QString());
            }
            ShowTask();
            return;
        }
        if (Queued == ActiveTask) {
            return; // claimed again: it stays
        }
        if (ActiveTask != nullptr) {
            // Another task came on display meanwhile (the desk was lost and found again).
            if (Answer == TClaimAnswer::Mine) {
                DeskLink->Finish(Task, QString());
            }
            return;
        }
        Granted = Queued;
        ShowTask();
    });
}

void TMainForm::DeskHeldByOthers(const std::vector<TDeskHold>& Held) {
    AfterDisplay([this, Held] {
        HeldByOthers.clear();
        Holders.clear();
        for (const TDeskHold& Hold : Held) {
            HeldByOthers.insert(Hold.Task);
            Holders.insert(Hold.Task, Hold);
        }
        if (DeskShown && HeldByOthers.contains(*DeskShown) && ActiveTask != nullptr &&
            DeskTaskOf(*ActiveTask) == *DeskShown) {
            // Another console holds the task on display: this console's lease ran out unseen
            // (a stalled machine, a connection that kept quiet). It leaves this display and
            // goes back to the queue; it is that console's to finish.
            DeskShown.reset();
            Tasks.Follow(nullptr);
        }
        ShowTask();
        if (FormAids != nullptr) {
            FormAids->UpdateQueueStrip();
        }
    });
}

void TMainForm::DeskReach(bool Reached) {
    AfterDisplay([this, Reached] {
        DeskReached = Reached;
        if (!Reached) {
            // Alone: nobody else's claims are known; every task may be shown.
            HeldByOthers.clear();
            Holders.clear();
        } else if (ActiveTask != nullptr && !Claiming && !Closed) {
            // What was shown meanwhile is claimed again; lost to another console, it goes.
            ClaimOnDesk(*ActiveTask);
        }
        ShowTask();
        if (FormAids != nullptr) {
            FormAids->UpdateQueueStrip();
        }
    });
}

void TMainForm::DeskClaimRefused(const TDeskTask& Task, const QString& Reason) {
    const TTask* Queued = QueuedDeskTask(Task);
    const QString KioskName =
        Queued != nullptr && Queued->Kiosk != nullptr ? Queued->Kiosk->Name : Task.KioskUrl;
    const QString Id = Queued != nullptr ? Queued->Id : Task.TaskId;
    // A refusal that comes back for every task (a changed table) is mailed once, not per task.
    Log(QStringLiteral("Стол не принял заявку на задание %1 киоска %2 - %3; задание показано "
                       "без стола")
            .arg(Platform::LogExcerpt(Id), KioskName, Reason),
        !std::exchange(ClaimRefusedBefore, true));
}
