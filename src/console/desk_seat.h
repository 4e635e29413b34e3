#pragma once

#include "console/task_queue.h"
#include "desk/desk_link.h"

#include <QHash>
#include <QObject>
#include <QSet>

#include <functional>
#include <optional>
#include <vector>

// This console's seat at a desk of consoles sharing one fleet: which task it may show, what the
// desk is told when a task comes and goes, and which tasks other consoles hold. A task goes on
// display only after the desk said this console holds it (or that the desk cannot be reached):
// two operators never study the same customer. The desk answers later, on this thread, so the
// window never waits: while a claim is out, whatever is on display stays.
//
// The seat follows the window's task queue and tells the window when it is to look at the queue
// again (Refresh); it never touches a widget. Without a desk (no link) the window shows the
// oldest task, as a console alone.
//
// THREADS: the window's thread only (the link's signals are delivered there).
class TDeskSeat : public QObject {
    Q_OBJECT
public:
    using TLog = std::function<void(const QString& Message, bool IsTech)>;

    TDeskSeat(TTaskQueue& Tasks, TLog Log);

    // Takes the desk's link (not owned; it outlives the seat) and follows its answers.
    void Use(TDeskLink* Link);
    TDeskLink* Link() const { return DeskLink; }
    bool On() const { return DeskLink != nullptr; }

    // A task as every console of the desk names it.
    static TDeskTask KeyOf(const TTask& Task);

    // Which task is to be active: the one on display stays; else the task a claim won; else
    // the oldest not held elsewhere is claimed (none active meanwhile); with the desk lost, the
    // oldest. Closed: nothing new is claimed.
    TTask* Choose(bool Closed);
    // The task is held by another console now: it is not shown here.
    bool HeldElsewhere(const TTask& Task) const;
    // How many queued tasks, besides Shown, other consoles hold now.
    int HeldElsewhereCount(const TTask* Shown) const;
    // Who holds the task and since when, when another console does.
    std::optional<TDeskHold> HolderOf(const TTask& Task) const;

    // The task on display is being decided: its claim, if it has one, now belongs to the
    // decision, which ends it with its outcome (Ended).
    std::optional<TDeskTask> TakeForDecision();
    void Ended(const TDeskTask& Task, std::optional<TDecisionOutcome> Outcome);
    // The window closes: the task on display and a claim still out are let go, so that other
    // consoles take them at once.
    void Close();
    // The operator left the console (Away true): the task on display leaves it and goes back to
    // the desk at once, so that another console's operator takes it, and nothing is claimed or
    // shown until the operator is back (Away false), when the oldest free task is claimed. The
    // caller decides when (TFormPresence: only while the desk is reached).
    void SetAway(bool Away);
    bool IsAway() const { return OperatorAway; }

    // The window is to look at its queue again (ShowTask).
    std::function<void()> Refresh;
    // Runs a step now, or once the window's display change under way is over.
    std::function<void(std::function<void()>)> AfterDisplay;
    // Other consoles' holds or the desk's reach changed (the queue strip counts them).
    std::function<void()> HoldsChanged;

private:
    void Claim(const TTask& Task);
    void LetDisplayedGo();
    TTask* Queued(const TDeskTask& Task) const;
    void Claimed(const TDeskTask& Task, TClaimAnswer Answer);
    void HeldByOthersNow(const std::vector<TDeskHold>& Holds);
    void Reach(bool Reached);
    void ClaimRefused(const TDeskTask& Task, const QString& Reason);
    void Later(std::function<void()> Step);
    void Again();

    TTaskQueue& Tasks;
    TLog Log;
    TDeskLink* DeskLink = nullptr;
    bool Closed = false;
    // The operator is away: nothing is claimed or shown.
    bool OperatorAway = false;
    // The desk's server is reached (or not yet known to be lost): tasks are claimed before
    // they are shown. Lost: every task may be shown, as by a console alone.
    bool DeskReached = true;
    // Tasks other live consoles hold, as the desk last said (and those a claim lost to them),
    // with who holds them since when where the desk said so.
    QSet<TDeskTask> HeldByOthers;
    QHash<TDeskTask, TDeskHold> Holders;
    // The task whose claim is out; nothing else is claimed until it is answered.
    std::optional<TDeskTask> Claiming;
    // The task on display as the desk names it, until it leaves the display; its decision
    // finishes it with the outcome, any other leave with none.
    std::optional<TDeskTask> DeskShown;
    // Tasks whose decision is being posted; the decision's end finishes their claims.
    QSet<TDeskTask> DeskPosting;
    // The task a claim has just won: the next choice shows it.
    TTask* Granted = nullptr;
    // A claim the server refused was logged already (the first is a technical line).
    bool ClaimRefusedBefore = false;
};
