#pragma once

#include "kiosk/kiosk_reach.h"

#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <memory>
#include <vector>

// Lines that a poll can produce again and again for one kiosk are written once per state of
// that kiosk: the state is a digest of what the kiosk answered (another answer, another error
// text, another task is another state), and the lines already written in it are kept as
// digests, not as text.
class TRepeatGuard {
public:
    static constexpr size_t MAX_REMEMBERED = 32;

    // Moves to the state named by Digest; a state other than the current one forgets every line
    // written so far.
    void Enter(quint64 Digest);
    // Forgets the state and the lines.
    void Reset();
    // True when Message has not been written in this state yet; it is then noted as written.
    bool FirstTime(const QString& Message);

    static quint64 Digest(QByteArrayView Bytes);
    static quint64 Digest(const QString& Text);

private:
    bool Known = false;
    quint64 State = 0;
    std::vector<quint64> Written;
};

// Everything one kiosk's polls carry from one to the next, apart from the task: when the next
// poll may start (pace and back-off), the repeat guards of its lines and the watch on whether it
// answers. Written only by whoever runs the kiosk's poll (one at a time).
class TPollState {
public:
    using TClock = std::chrono::steady_clock;

    // Back-off: after a poll in which the kiosk could not be reached (no connection, refused,
    // reset, a transport error, a request that could not be made; not a time-out, which has
    // waited already) the next poll waits, FIRST_BACKOFF_MS at first, twice as long after every
    // further such poll, MAX_BACKOFF_MS at most. A kiosk that answers is polled at its pace
    // whatever it answers: the first poll with an answer and no request left unreached, even a
    // wrong answer (not "ok", an error page, not JSON), sets it back to 0.
    static constexpr int FIRST_BACKOFF_MS = 500;
    static constexpr int MAX_BACKOFF_MS = 30000;
    int BackoffMs = 0;
    // The least time from the start of one poll to the start of the next; 0: none.
    int PauseMs = 0;
    // Not polled before this moment.
    TClock::time_point NextPollAt{};

    // What the status check and the task fetch have logged in the kiosk's present state.
    TRepeatGuard StatusRepeats;
    TRepeatGuard TaskRepeats;

    // Watches whether the kiosk answers, for the operator (offline alert, circle hover text);
    // null when not asked for.
    std::unique_ptr<TKioskReach> Reach;

    // Polls ended in this process so far, of every kiosk, and those of them that got no answer
    // from their kiosk (it could not be reached, or it did not answer in time).
    struct TTotals {
        quint64 Polls = 0;
        quint64 Failures = 0;
    };
    // Any thread; the two figures are read one after the other, not as one snapshot.
    static TTotals Totals();

    // A poll begins and ends; in between, Unreached and Answered note what it met. End also
    // counts the poll in Totals (a relaxed atomic increment: no lock on a polling thread).
    void Begin();
    void End();
    void Unreached() { PollUnreached = true; }
    void Answered() { PollAnswered = true; }
    // The poll withdrew a task: the kiosk may have its next one ready, and the next poll, which
    // asks without an id, starts without the pause (a back-off still holds).
    void Withdrew() { SkipPause = true; }
    // True when the kiosk may be polled at Now.
    bool DueAt(TClock::time_point Now) const { return Now >= NextPollAt; }

private:
    TClock::time_point StartedAt{};
    bool PollUnreached = false;
    bool PollAnswered = false;
    bool SkipPause = false;
};
