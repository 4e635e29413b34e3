#pragma once

#include "logging/decision_outcome.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

// A task as every console of a desk knows it: the kiosk's URL and the task's id.
struct TDeskTask {
    QString KioskUrl;
    QString TaskId;

    // The longest URL and id (in UTF-8 bytes) kept as they are; longer ones are named by their
    // digest, so that the server's key index takes whatever a kiosk sends.
    static constexpr int MAX_URL_BYTES = 512;
    static constexpr int MAX_ID_BYTES = 256;
    // The key of a kiosk's task: its URL and id as given, each one longer than its bound as
    // "sha256:" and the hexadecimal SHA-256 of its UTF-8 bytes. Every console makes it alike.
    static TDeskTask Of(const QString& KioskUrl, const QString& TaskId);

    friend bool operator==(const TDeskTask& A, const TDeskTask& B) {
        return A.KioskUrl == B.KioskUrl && A.TaskId == B.TaskId;
    }
};

// A task another console holds, as the desk says: which console, and since when.
struct TDeskHold {
    TDeskTask Task;
    QString ConsoleName;
    QDateTime Since;

    friend bool operator==(const TDeskHold& A, const TDeskHold& B) {
        return A.Task == B.Task && A.ConsoleName == B.ConsoleName && A.Since == B.Since;
    }
};

inline size_t qHash(const TDeskTask& Task, size_t Seed = 0) {
    return qHashMulti(Seed, Task.KioskUrl, Task.TaskId);
}

// What the desk said to a claim.
enum class TClaimAnswer {
    Mine,    // this console holds the task for a lease: it may be shown
    Others,  // another live console holds it, or it has been decided and delivered already
    Alone,   // the desk cannot be reached: the console works alone and shows it
    Refused, // the server refused the claim of this one task: it is shown as by a console alone
};

// Whether a console's operator is at it, as the desk keeps it for every console (desk_consoles).
enum class TConsolePresence {
    OnDuty, // the operator is at the console
    Away,   // nobody touched it for [operator] away_s: it shows no task and claims none
    Gone,   // the console closed (or, for readers, has not said anything within a lease)
};

namespace ConsolePresence {
// The presence as the desk's tables spell it ("on_duty", "away", "gone"): the one place.
const char* Name(TConsolePresence Presence);
std::optional<TConsolePresence> FromName(const QString& Name);
} // namespace ConsolePresence

// The window's side of the desk. Every call returns at once (the server is spoken to on the
// desk's own thread); answers come as signals, delivered on the thread that made the link (the
// window's). A console without a desk has no link at all.
class TDeskLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~TDeskLink() override = default;

    // Asks for the task before it goes on display; Claimed answers, once per call. A claim this
    // console holds is renewed until Finish. OfferedAtMs: when this console first had the
    // offering (milliseconds of std::chrono::steady_clock): a task delivered before then was an
    // earlier offering of the same id, and this one is free.
    virtual void Claim(const TDeskTask& Task, qint64 OfferedAtMs) = 0;
    // The task is no longer on display nor being posted. Outcome is the decision's (delivered,
    // refused, failed), or none when the task went away undecided (NotSent counts as none: no
    // kiosk saw the decision); either way the claim is let go (a delivered task stays out of
    // other consoles' reach).
    virtual void Finish(const TDeskTask& Task, std::optional<TDecisionOutcome> Outcome) = 0;
    // One decision-journal line (a JSON object, without its line break) for the desk's journal.
    // Any thread. Kept on disk while the server is away and sent once it is back, once.
    virtual void Journal(const QByteArray& Line) = 0;
    // The task has waited past the alarm on this console (operator aids): asks whether this
    // console is the one to tell, so that the desk tells each task once; Escalated answers, once
    // per call. The first console to ask is; a desk that cannot be reached answers true (the
    // console tells alone). OfferedAtMs as for Claim: a task delivered since then was this
    // offering, and is told by nobody. This link keeps no record and answers true.
    virtual void Escalate(const TDeskTask& Task, qint64 OfferedAtMs);
    // Whether the operator is at the console and which task is on its display (none: no task),
    // for the desk's list of consoles. The latest call counts; the desk keeps it fresh while
    // the server is reached and marks the console gone when it closes. A console that never
    // calls it is not on the list.
    virtual void Presence(TConsolePresence Presence, const std::optional<TDeskTask>& OnDisplay) {
        Q_UNUSED(Presence);
        Q_UNUSED(OnDisplay);
    }

signals:
    void Claimed(const TDeskTask& Task, TClaimAnswer Answer);
    // Why the server refused a claim (sent just before Claimed answers it Refused).
    void ClaimRefused(const TDeskTask& Task, const QString& Reason);
    // Every task other live consoles hold now, with who holds it since when; sent whenever
    // that changes.
    void HeldByOthers(const std::vector<TDeskHold>& Holds);
    // The server was lost (false) or reached again (true).
    void Reach(bool Reached);
    // The answer to Escalate: Tell, this console is the one to tell of the task.
    void Escalated(const TDeskTask& Task, bool Tell);
};
