#pragma once

#include "console/decision_journal.h"
#include "kiosk/decision.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class TKiosk;

namespace Platform {
class THttpClient;
}

// One operator decision about one task, from the click or key to the kiosk and the journal:
// its body, its two log lines, the journal's first line (Begin, on the UI thread), the post
// (Post, on whichever thread posts it), and what its outcome calls for (Finish and Settle, on
// the UI thread again). The window uses it in both modes: posting on its own thread with the
// aids off, through TDecisionPoster with them on.
//
// A decision counts as delivered only when the kiosk answers 2xx. A refusal (any other status)
// is reported as a failed post is: the circle turns red, the URL is logged as an ordinary line
// and "Ошибка - " + the reason as a technical one. An undelivered decision also makes the
// kiosk record forget the task's id, so that a kiosk that still holds the task offers it again
// as a new one; nothing is ever posted again without a new decision of the operator.
class TOperatorDecision {
public:
    // What the decision is about. The kiosk record lives until the process ends.
    struct TFacts {
        QString TaskId;
        TKiosk* Kiosk = nullptr;
        QString Action;     // "accept" or "reject"
        QString OperatorId; // sent with an acceptance; empty with a rejection
    };
    // How the decision reaches the window, the log and the journal; called on the UI thread.
    struct TEffects {
        std::function<void(const QString& Message, bool IsTech)> Log;
        // The kiosk whose circle this is failed to take the decision.
        std::function<void(int Circle)> KioskFailed;
        // Writes a journal line (its first, Completed false, or its second); empty: no journal.
        std::function<void(const TJournalEntry& Entry, bool Completed)> WriteJournal;
        // The decision has ended (last of Finish), with its outcome: delivered, refused or
        // failed; none when it was never posted (NotSent), as for a task that went away
        // undecided. Empty function: nobody waits for it.
        std::function<void(std::optional<TDecisionOutcome> Outcome)> Ended;
    };

    // Entry: the decision's journal entry when a journal is kept (aids on).
    TOperatorDecision(TFacts Facts, TEffects Effects, std::optional<TJournalEntry> Entry);

    // UI thread: builds the body, logs "Id: … Action: …" and the body as ordinary lines, and
    // writes the journal's first line before anything is posted.
    void Begin();
    // Any thread: posts the body to the kiosk's decision URL with Client and keeps the
    // judgement. Never throws: a failure of its own counts as a failed post.
    void Post(Platform::THttpClient& Client);
    // UI thread, after Post: an undelivered decision paints the circle red and logs the URL and
    // the reason; the journal's second line follows in every case.
    void Finish();
    // UI thread, once the task has left the window's queue: lets go of the task (see HoldTask),
    // then an undelivered decision makes the kiosk record forget the task's id.
    void Settle();
    // UI thread, in place of Post, Finish and Settle, for a decision whose Begin ran but that is
    // never posted (the program closes while it waits for its turn): names it in the log, writes
    // the journal's second line with the outcome "not_sent", lets go of the task and ends it
    // (Ended, with no outcome).
    void NotSent();
    // UI thread: names in the log a decision whose post is still under way as the program
    // closes; its journal keeps its first line alone, since the kiosk may yet have taken it.
    void Unanswered() const;
    // The decision as the log names it: "киоск Киоск 1, задание 17, оператор 5, reject" (the
    // operator who decided, as the journal has it).
    QString Description() const;
    // UI thread: keeps the task's queue token (TTask::Queued) until Settle, so that for its
    // kiosk record the window still holds the task while its decision is under way: a kiosk
    // that repeats the task meanwhile does not have it shown and decided again.
    void HoldTask(std::shared_ptr<void> Token) { HeldTask = std::move(Token); }

    const TFacts& Facts() const { return What; }
    const QString& Url() const { return PostUrl; }
    const QByteArray& Body() const { return PostBody; }
    const KioskDecision::TJudgement& Judgement() const { return Verdict; }
    bool Delivered() const { return Verdict.Outcome == TDecisionOutcome::Delivered; }

private:
    // The journal's second line, from the judgement.
    void WriteOutcome();

    TFacts What;
    TEffects Effects;
    std::optional<TJournalEntry> Entry;
    std::shared_ptr<void> HeldTask;
    QString PostUrl;
    QByteArray PostBody;
    KioskDecision::TJudgement Verdict;
    qint64 PostMs = 0;
};
