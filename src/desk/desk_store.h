#pragma once

#include "desk/desk_link.h"
#include "desk/pg_connection.h"

#include <QDate>
#include <QString>

#include <atomic>

// The newer-schema refusal: the server's tables were made by a later program.
class TDeskSchemaError : public TDeskError {
public:
    TDeskSchemaError(int Version, const std::string& Message)
        : TDeskError(Message), Version(Version) {}
    int Version;
};

// One console of the desk as its row says (desk_consoles).
struct TDeskConsole {
    QString Id;
    QString Name;
    TConsolePresence Presence = TConsolePresence::Gone;
    std::optional<TDeskTask> OnDisplay; // none when it shows no task, or is gone
    QDateTime Since;                    // since when it has this presence
};

// The desk's tables on the server, spoken to synchronously (each round trip bounded). Used only
// on the desk's own thread, and by "--stats --desk".
//
// Claims are keyed by (kiosk URL, task id). Every lease is counted by the server's clock, never
// the console's, so consoles whose clocks differ still agree on who holds a task.
class TDeskStore {
public:
    static constexpr int SCHEMA_VERSION = 1;
    // How long a delivered task stays out of other consoles' reach.
    static constexpr int DELIVERED_HOLD_S = 24 * 3600;
    static constexpr int CONNECT_TIMEOUT_MS = 5000;
    static constexpr int QUERY_TIMEOUT_MS = 4000;

    // ConsoleId: this run's random id (owner of its claims); ConsoleName: the desk's name for
    // this console, recorded with claims and journal lines.
    TDeskStore(const QString& ConsoleId, const QString& ConsoleName,
               const std::atomic<bool>* Stop = nullptr, int WakeFd = -1);

    // Connects, makes the tables when they are missing and checks the schema version. Throws
    // TDeskSchemaError for a newer schema, TDeskServerError for a string that does not parse,
    // TDeskError for anything else.
    void Open(const TDeskServer& Server);
    void Open(const QString& Server);
    void Close();
    bool IsOpen() const { return Conn.IsOpen(); }

    // One atomic statement: Mine when the task was free (no claim; this console's undecided or
    // undelivered claim; a lease run out with no outcome; an outcome refused or failed;
    // delivered before this console had the offering, OfferedAgoMs ago, or longer ago than
    // DELIVERED_HOLD_S), Others otherwise.
    TClaimAnswer Claim(const TDeskTask& Task, int LeaseS, qint64 OfferedAgoMs);
    // Every undecided claim of this console gets a new lease; how many.
    qint64 Renew(int LeaseS);
    // Records the outcome and lets the claim go; no outcome (or NotSent: no kiosk saw the
    // decision) frees the task at once. The outcome column holds DecisionOutcome::Name's text.
    void Finish(const TDeskTask& Task, std::optional<TDecisionOutcome> Outcome);
    // Whether this console is the one to tell of a task that waited past the alarm: true for the
    // first console to ask (its record is kept), false for every later one and for a task
    // delivered since this console had the offering (OfferedAgoMs ago). A delivered task's record
    // goes (Finish), so that a new offering under its id is told again.
    bool Escalate(const TDeskTask& Task, qint64 OfferedAgoMs);
    // Removes claims whose lease ran out more than a day ago, except a delivered task still held
    // out of others' reach, records of tasks told more than a day ago, and the rows of consoles
    // silent for a day.
    void CleanUp();
    // The tasks other consoles hold with a live lease and no outcome, ordered, with the
    // holder's name and when it claimed the task.
    std::vector<TDeskHold> Others();
    // Stores one journal line (a JSON object) under its id; a second store of the same id
    // changes nothing.
    void Journal(const QString& Id, const QByteArray& Line);
    // The journal lines of one day (by the decision's day) of every console of the desk.
    QList<QByteArray> JournalLines(const QDate& Day);

    // This console's presence and the task on its display (desk_consoles), with the server's
    // time as its last word.
    void Presence(TConsolePresence Presence, const std::optional<TDeskTask>& OnDisplay);
    // Every console of the desk: one that has said nothing for LeaseS counts as gone.
    std::vector<TDeskConsole> Consoles(int LeaseS);

    const QString& ConsoleId() const { return Id; }

private:
    QString Id;
    QString Name;
    TPgConnection Conn;
};
