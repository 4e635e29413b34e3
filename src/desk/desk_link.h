#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <vector>

// A task as every console of a desk knows it: the kiosk's URL and the task's id.
struct TDeskTask {
    QString KioskUrl;
    QString TaskId;

    friend bool operator==(const TDeskTask& A, const TDeskTask& B) {
        return A.KioskUrl == B.KioskUrl && A.TaskId == B.TaskId;
    }
};

inline size_t qHash(const TDeskTask& Task, size_t Seed = 0) {
    return qHashMulti(Seed, Task.KioskUrl, Task.TaskId);
}

// What the desk said to a claim.
enum class TClaimAnswer {
    Mine,   // this console holds the task for a lease: it may be shown
    Others, // another live console holds it, or it has been decided and delivered already
    Alone,  // the desk cannot be reached: the console works alone and shows it
};

// The window's side of the desk. Every call returns at once (the server is spoken to on the
// desk's own thread); answers come as signals, delivered on the thread that made the link (the
// window's). A console without a desk has no link at all.
class TDeskLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~TDeskLink() override = default;

    // Asks for the task before it goes on display; Claimed answers, once per call. A claim this
    // console holds is renewed until Finish.
    virtual void Claim(const TDeskTask& Task) = 0;
    // The task is no longer on display nor being posted. Outcome is the decision's ("delivered",
    // "refused", "failed") or empty when the task went away undecided; either way the claim is
    // let go (a delivered task stays out of other consoles' reach).
    virtual void Finish(const TDeskTask& Task, const QString& Outcome) = 0;
    // One decision-journal line (a JSON object, without its line break) for the desk's journal.
    // Any thread. Kept on disk while the server is away and sent once it is back, once.
    virtual void Journal(const QByteArray& Line) = 0;

signals:
    void Claimed(const TDeskTask& Task, TClaimAnswer Answer);
    // Every task other live consoles hold now; sent whenever that set changes.
    void HeldByOthers(const std::vector<TDeskTask>& Tasks);
    // The server was lost (false) or reached again (true).
    void Reach(bool Reached);
};
