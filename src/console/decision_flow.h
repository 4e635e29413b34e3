#pragma once

#include "console/decision_journal.h"
#include "console/task_display.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class TDecisionPoster;
class TDeskSeat;
class TOperatorDecision;
class TOperatorRoster;

namespace Platform {
class THttpClient;
}

// The road of a decision, from a key or a click to the kiosk and the journal: which task is
// decided and by whom, what the display, the queue, the desk and the journal are told, and
// whether the window waits for the kiosk (the plain console) or not (the operator aids post it
// away from the window's thread). Keys and clicks both come here as commands; the flow never
// calls a click handler.
//
// THREADS: the window's thread only.
class TDecisionFlow {
public:
    struct TCommand {
        enum class TKind { Accept, Reject };
        TKind Kind = TKind::Reject;
        // Accept: the operator button it came from; -1: the accept control of the
        // single-operator mode.
        int Button = -1;
    };

    // What the flow asks of the window.
    struct TView {
        // The screen emptied (HideControls) and laid out again.
        std::function<void()> Empty;
        // The emptied screen painted before a post holds the window's thread.
        std::function<void()> PaintNow;
        // The task leaves the queue (ClearTask), and the next one goes on display.
        std::function<void(const TTaskKey& Task)> Remove;
        std::function<void()> Minimise;
        // The kiosk whose circle this is failed to take a decision.
        std::function<void(int Circle)> KioskFailed;
        std::function<void(const QString& Message, bool IsTech)> Log;
    };

    TDecisionFlow(const TTaskDisplay& Display, const TOperatorRoster& Roster, TDeskSeat& Seat,
                  Platform::THttpClient& Client, TView View);

    // The operator aids: decisions are journalled through Journal and posted by Poster away from
    // the window's thread (both not owned). Without them the plain console's decision: posted
    // on the window's thread, the window waiting.
    // AskReason: a reject without a reason asks for one first (the aids' chooser); true when
    // the chooser took it, and the reject then goes out once a reason is picked.
    void UseAids(TDecisionPoster* Poster,
                 std::function<void(const TJournalEntry& Entry, bool Completed)> Journal,
                 std::function<bool()> AskReason = {});

    // Who hears of the decisions (the operations team's figures); empty functions: nobody.
    struct TWatch {
        // A decision is made: its action ("accept" or "reject") and, for a reject, the reason
        // the operator picked (none: a reject without a reason).
        std::function<void(const QString& Action, const std::optional<QString>& Reason)> Made;
        // A decision has ended with its outcome (NotSent: it was never posted).
        std::function<void(TDecisionOutcome Outcome)> Ended;
    };
    void Watch(TWatch Watcher) { Watching = std::move(Watcher); }

    // A key or a click: accepts for the source's operator (nothing when it has none: an empty
    // button), or rejects. Nothing happens unless the task on display can be decided. True when
    // a decision was made.
    // Reason: for a reject, the reason the operator picked ([operator] reject_reasons), for the
    // journal; none: the reject asks for one first when the aids have reasons.
    bool Decide(const TCommand& Command, const std::optional<QString>& Reason = std::nullopt);
    // A decision about the task on display with this action and operator id ("accept" or
    // "reject"; the id is sent with an acceptance): nothing unless it can be decided.
    bool Send(const QString& Action, const QString& OperatorId,
              const std::optional<QString>& Reason = std::nullopt);

    // The journal's entry for a decision about the task on display: who decided (for a
    // rejection in single-operator mode the console's operator), when it came on display.
    TJournalEntry JournalEntry(const QString& Action, const QString& OperatorId,
                               const std::optional<QString>& Reason = std::nullopt) const;

private:
    const TTaskDisplay& Display;
    const TOperatorRoster& Roster;
    TDeskSeat& Seat;
    Platform::THttpClient& Client;
    TView View;
    TDecisionPoster* Poster = nullptr;
    std::function<void(const TJournalEntry& Entry, bool Completed)> Journal;
    std::function<bool()> AskReason;
    TWatch Watching;
};
