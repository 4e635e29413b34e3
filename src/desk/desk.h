#pragma once

#include "desk/desk_link.h"
#include "desk/desk_outbox.h"
#include "desk/desk_server.h"
#include "platform/work_pool.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

class TIniFile;
class TLogManager;
class TDeskStore;

// Section "desk" of the settings file, read once at start-up (and by "--stats --desk"). The
// member initialisers are the defaults.
struct TDeskSettings {
    static constexpr int MIN_LEASE_S = 5;
    static constexpr int MAX_LEASE_S = 3600;

    QString Server;  // "server": a libpq connection string; empty: the console works alone
    int LeaseS = 30; // "lease_s": MIN_LEASE_S to MAX_LEASE_S (a value beyond: the nearer bound)
    QString Name;    // "name": this console's name on the desk; the machine's host name by default
    QString OutboxFolder; // where journal lines wait for the server (set by the caller)

    static TDeskSettings Read(const TIniFile& Ini);
    bool On() const { return !Server.isEmpty(); }
};

// The desk's server side: claims, renewals, others' claims and the desk journal, spoken to on a
// thread of the desk's own with a connection of its own. Every call returns at once; answers
// are the link's signals, emitted on the desk's thread and so queued to the receivers' threads
// (connect with the default connection type).
//
// The desk's thread is one loop on the desk's work pool (Platform::TWorkPool, whose ownership and
// stop rules these are): the loop has waits of its own (the next renewal, others' claims, a
// reconnection) and answers through signals, never continuations. Close stops it with the desk's
// own flag, which every wait looks at within 200 ms, then stops the pool, which waits
// STOP_WAIT_MS at most.
//
// Each round trip is bounded (TDeskStore's time-outs); a failed one makes the desk lost: claims
// are answered Alone at once, others' claims are forgotten (HeldByOthers with none), and the
// thread connects again after 1 s, doubling to 30 s. A server with a newer schema, and a
// connection string that does not parse (TDeskServer), are refused for the rest of the run. A
// statement the server refuses for one task (the connection sound) answers that task alone:
// its claim is answered Refused, its outcome is dropped with a line, and every other task's
// claims go on.
class TDesk : public TDeskLink {
    Q_OBJECT
public:
    static constexpr int FIRST_RETRY_MS = 1000;
    static constexpr int LAST_RETRY_MS = 30000;
    static constexpr int OTHERS_POLL_MS = 1000;
    static constexpr int MAX_HELD_FINISHES = 1000;
    static constexpr int JOURNAL_BATCH = 100;
    static constexpr int JOURNAL_REWRITE = 1000;
    // Old claims are removed at each connection and then this often, so that a desk whose
    // consoles stay connected for weeks keeps a small table.
    static constexpr qint64 CLEANUP_MS = 3600 * 1000LL;
    // At close, outcomes still waiting (the task on display let go by the closing window) and
    // journal lines are given this long to reach the server.
    static constexpr int CLOSE_MS = 1000;
    // Then how long Close waits for the thread to end (it ends within a 200 ms slice).
    static constexpr int STOP_WAIT_MS = 1000;

    TDesk(const TDeskSettings& Settings, TLogManager& Log, QObject* Parent = nullptr);
    // Close().
    ~TDesk() override;

    // Stops the thread. Outcomes already sent (Finish) are recorded first if the server takes
    // them within CLOSE_MS, so that another console takes a task let go at close at once
    // instead of when its lease runs out; then a round trip under way is given up within a
    // fraction of a second (STOP_WAIT_MS at most). On the thread that made the desk. Afterwards
    // claims and outcomes go nowhere and journal lines wait in the outbox for the next run. The
    // program calls it once its window is gone (it ends without destroying what threads may still
    // use).
    void Close();

    void Claim(const TDeskTask& Task, qint64 OfferedAtMs) override;
    void Finish(const TDeskTask& Task, std::optional<TDecisionOutcome> Outcome) override;
    void Journal(const QByteArray& Line) override;
    void Escalate(const TDeskTask& Task, qint64 OfferedAtMs) override;
    // Kept as the latest word and written by the desk's thread: at once, at every connection and
    // with every renewal (so that a reader tells a console that stopped speaking), and as gone
    // at Close once the window has said anything.
    void Presence(TConsolePresence Presence, const std::optional<TDeskTask>& OnDisplay) override;

    // This run's id on the desk (the owner of its claims).
    const QString& ConsoleId() const { return Id; }
    // Journal lines not yet on the server (tests).
    int OutboxLines() const { return Outbox.Size(); }

private:
    enum class TReach { Unknown, Reached, Lost };
    struct TCommand {
        TDeskTask Task;
        bool IsClaim = true;
        std::optional<TDecisionOutcome> Outcome; // a finish's: none lets the claim go undecided
        qint64 OfferedAtMs = 0;    // a claim's or an escalation's: see TDeskLink::Claim
        bool IsEscalation = false; // not a claim, not an outcome: TDeskLink::Escalate
    };

    void Run();
    void Connect(TDeskStore& Store);
    void Lost(TDeskStore& Store, const QString& Message);
    void RunCommands(TDeskStore& Store);
    // At close: the outcomes waiting are recorded, claims are dropped, and the journal lines
    // waiting are sent (those left wait in the outbox for the next run).
    void FinishOnClose(TDeskStore& Store);
    // Sends one batch of the outbox; true when more lines wait. At close nothing else is left
    // to give way to.
    bool SendJournal(TDeskStore& Store, bool AtClose = false);
    // Removes the lines sent so far from the outbox.
    void ForgetSent();
    void LearnOthers(TDeskStore& Store);
    void CleanUp(TDeskStore& Store);
    // Writes the window's latest word on its presence when it is new or due again.
    void WritePresence(TDeskStore& Store);
    // A claim or an outcome waits for the desk's thread.
    bool CommandWaiting();
    void Answer(const TDeskTask& Task, TClaimAnswer Answer);
    // A statement about Command's task alone was refused by the server.
    void TaskRefused(const TCommand& Command, const QString& Reason);

    const TDeskSettings Settings;
    const TDeskServer Server; // Settings.Server checked
    TLogManager& Log;
    const QString Id;

    TDeskOutbox Outbox;
    std::atomic<bool> OutboxFailing{false};
    std::atomic<bool> OutboxFull{false};

    std::mutex Lock;
    std::condition_variable Wake;
    std::condition_variable Closed;
    std::deque<TCommand> Commands; // under Lock
    bool JournalWaiting = false;   // under Lock
    bool Closing = false;          // under Lock: Close() waits for FinishOnClose
    bool ClosedDone = false;       // under Lock
    // The window's latest word on its presence (none: never said), and whether the desk's
    // thread has yet to write it.
    struct TPresenceNote {
        TConsolePresence Presence = TConsolePresence::OnDuty;
        std::optional<TDeskTask> OnDisplay;
    };
    std::optional<TPresenceNote> PresenceTold; // under Lock
    bool PresenceNew = false;                  // under Lock
    std::atomic<bool> Stopping{false};
    std::atomic<TReach> ReachState{TReach::Unknown};

    // The desk's thread only.
    bool Refused = false;
    int RetryMs = FIRST_RETRY_MS;
    qint64 NextConnect = 0;
    qint64 NextRenew = 0;
    qint64 NextOthers = 0;
    qint64 NextCleanup = 0;
    // Journal lines refused for a reason that may pass wait until NextJournal.
    qint64 NextJournal = 0;
    int JournalRetryMs = FIRST_RETRY_MS;
    bool JournalRefused = false;
    bool OthersKnown = false;
    std::vector<TDeskHold> LastOthers;
    // A statement about one task was refused (its data, not the connection): the first of a run
    // is a technical line, later ones ordinary.
    bool TaskRefusedBefore = false;
    // The presence is written again (a connection made, a renewal due).
    bool PresenceDue = false;
    bool PresenceRefusedBefore = false;
    std::deque<TCommand> HeldFinishes;
    int SentNotDropped = 0; // the outbox's first lines, on the server already

    // Last: the loop starts once everything above is made, and is stopped before it goes.
    Platform::TWorkPool Worker{1, std::chrono::milliseconds(STOP_WAIT_MS)};
};
