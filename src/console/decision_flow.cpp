#include "console/decision_flow.h"

#include "console/decision_poster.h"
#include "console/desk_seat.h"
#include "console/operator_decision.h"
#include "console/operator_roster.h"
#include "kiosk/decision.h"
#include "kiosk/kiosk.h"

TDecisionFlow::TDecisionFlow(const TTaskDisplay& ADisplay, const TOperatorRoster& ARoster,
                             TDeskSeat& ASeat, Platform::THttpClient& AClient, TView AView)
    : Display(ADisplay), Roster(ARoster), Seat(ASeat), Client(AClient), View(std::move(AView)) {}

void TDecisionFlow::UseAids(
    TDecisionPoster* APoster,
    std::function<void(const TJournalEntry& Entry, bool Completed)> AJournal,
    std::function<bool()> AAskReason) {
    Poster = APoster;
    Journal = std::move(AJournal);
    AskReason = std::move(AAskReason);
}

bool TDecisionFlow::Decide(const TCommand& Command, const std::optional<QString>& Reason) {
    if (!Display.CanDecide()) {
        return false;
    }
    if (Command.Kind == TCommand::TKind::Reject) {
        if (!Reason && AskReason && AskReason()) {
            return false; // it goes out once the operator picked its reason
        }
        // A rejection always carries an empty operator id, whoever rejects.
        return Send(QString::fromLatin1(KioskDecision::REJECT), QString(), Reason);
    }
    const std::optional<QString> OperatorId = Roster.Accepting(Command.Button);
    if (!OperatorId) {
        return false;
    }
    return Send(QString::fromLatin1(KioskDecision::ACCEPT), *OperatorId);
}

TJournalEntry TDecisionFlow::JournalEntry(const QString& Action, const QString& OperatorId,
                                          const std::optional<QString>& Reason) const {
    TJournalEntry Entry;
    const TTask* Task = Display.Task();
    Entry.Shown = Display.Since.isValid() ? Display.Since : QDateTime::currentDateTime();
    Entry.Decided = QDateTime::currentDateTime();
    Entry.Task = Task != nullptr ? Task->Id : QString();
    Entry.Kiosk = Task != nullptr && Task->Kiosk != nullptr ? Task->Kiosk->Name : QString();
    // Who decided: the id sent with an acceptance; a rejection is sent without one, and in the
    // single-operator mode it is the console's operator who rejected.
    Entry.OperatorId = OperatorId;
    if (Action == QString::fromLatin1(KioskDecision::REJECT) && !Roster.UsesButtons()) {
        Entry.OperatorId = Roster.OperatorId();
    }
    Entry.Action = Action;
    if (Action == QString::fromLatin1(KioskDecision::REJECT)) {
        Entry.Reason = Reason;
    }
    Entry.KioskVerdict = Task != nullptr && Task->Matched;
    return Entry;
}

bool TDecisionFlow::Send(const QString& Action, const QString& OperatorId,
                         const std::optional<QString>& Reason) {
    // Only a task shown with its photos and decision controls can be decided.
    if (!Display.CanDecide()) {
        return false;
    }
    // Kept now: what follows may withdraw the task on display.
    TTask* const Task = Display.Task();
    const QString TaskId = Task->Id;
    TKiosk* const Kiosk = Task->Kiosk;
    std::optional<TJournalEntry> Entry;
    if (Journal) {
        Entry = JournalEntry(Action, OperatorId, Reason);
    }
    const std::shared_ptr<void> Held = Task->Queued;
    // The desk keeps the task this console's until the decision has ended.
    const std::optional<TDeskTask> OnDesk = Seat.TakeForDecision();

    View.Empty();

    TOperatorDecision::TEffects Effects;
    Effects.Log = View.Log;
    Effects.KioskFailed = View.KioskFailed;
    Effects.WriteJournal = Journal;
    if (OnDesk || Watching.Ended) {
        Effects.Ended = [this, OnDesk](std::optional<TDecisionOutcome> Outcome) {
            if (OnDesk) {
                Seat.Ended(*OnDesk, Outcome);
            }
            if (Watching.Ended) {
                Watching.Ended(Outcome.value_or(TDecisionOutcome::NotSent));
            }
        };
    }
    if (Watching.Made) {
        Watching.Made(Action, Action == QString::fromLatin1(KioskDecision::REJECT)
                                  ? Reason
                                  : std::optional<QString>());
    }
    auto Decision = std::make_shared<TOperatorDecision>(
        TOperatorDecision::TFacts{TaskId, Kiosk, Action, OperatorId}, std::move(Effects),
        std::move(Entry));
    Decision->HoldTask(Held);

    if (Poster != nullptr) {
        // The window does not wait for the kiosk: the next task goes on display at once, and
        // the window stays up while one is there.
        Decision->Begin();
        View.Remove({Kiosk, TaskId});
        Poster->Send(Decision);
        if (Display.Task() == nullptr) {
            View.Minimise();
        }
        return true;
    }

    // The emptied screen is painted before the post holds the window.
    View.PaintNow();
    Decision->Begin();
    Decision->Post(Client);
    Decision->Finish();
    View.Remove({Kiosk, TaskId});
    Decision->Settle();
    View.Minimise();
    return true;
}
