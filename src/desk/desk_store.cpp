#include "desk/desk_store.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// Two consoles starting at once must not both make the tables: the first holds this lock (a
// number of the desk's own) until its set-up ends.
constexpr const char* SCHEMA_SETUP = R"sql(
SELECT pg_advisory_xact_lock(7405212563);
CREATE TABLE IF NOT EXISTS desk_schema (version integer NOT NULL);
INSERT INTO desk_schema (version) SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM desk_schema);
SELECT max(version) FROM desk_schema;
)sql";

constexpr const char* TABLES_SETUP = R"sql(
SELECT pg_advisory_xact_lock(7405212563);
CREATE TABLE IF NOT EXISTS desk_claims (
    kiosk_url text NOT NULL,
    task_id text NOT NULL,
    console_id uuid NOT NULL,
    console_name text NOT NULL,
    claimed_at timestamptz NOT NULL,
    lease_until timestamptz NOT NULL,
    outcome text,
    decided_at timestamptz,
    PRIMARY KEY (kiosk_url, task_id)
);
CREATE TABLE IF NOT EXISTS desk_journal (
    id uuid PRIMARY KEY,
    day date NOT NULL,
    operator_id text NOT NULL,
    console_name text NOT NULL,
    console_id uuid NOT NULL,
    line jsonb NOT NULL,
    stored_at timestamptz NOT NULL DEFAULT now()
);
CREATE TABLE IF NOT EXISTS desk_consoles (
    console_id uuid PRIMARY KEY,
    console_name text NOT NULL,
    presence text NOT NULL,
    kiosk_url text,
    task_id text,
    since timestamptz NOT NULL,
    updated_at timestamptz NOT NULL
);
CREATE INDEX IF NOT EXISTS desk_journal_day ON desk_journal (day);
CREATE TABLE IF NOT EXISTS desk_escalations (
    kiosk_url text NOT NULL,
    task_id text NOT NULL,
    console_id uuid NOT NULL,
    console_name text NOT NULL,
    sent_at timestamptz NOT NULL,
    PRIMARY KEY (kiosk_url, task_id)
);
CREATE INDEX IF NOT EXISTS desk_claims_open_console ON desk_claims (console_id)
    WHERE outcome IS NULL;
CREATE INDEX IF NOT EXISTS desk_claims_open_lease ON desk_claims (lease_until)
    WHERE outcome IS NULL;
)sql";

// Outcomes are never spelled here: each statement takes the texts it compares as parameters,
// from DecisionOutcome::Name (see OutcomeText).

// Renewals and others' claims read the undecided claims only (the partial indexes above); the
// decided ones go once their day is over, a delivered one ($1) once it is out of the hold too.
constexpr const char* CLEANUP = R"sql(
DELETE FROM desk_claims WHERE lease_until < now() - interval '1 day'
    AND (outcome IS DISTINCT FROM $1::text OR decided_at < now() - interval '1 day')
)sql";

// A claim is taken when the task is free; RETURNING gives a row only then. A refused ($9) or
// failed ($10) task is free. A delivered ($8) task is free again once its offering is over: the
// claiming console has had this offering only since after the decision ($6 seconds ago, on the
// server's clock), so the kiosk withdrew the decided task and now offers another under the same
// id (a kiosk that restarted its numbering). A console that still holds the decided offering had
// it from before the decision.
constexpr const char* CLAIM = R"sql(
INSERT INTO desk_claims AS c
    (kiosk_url, task_id, console_id, console_name, claimed_at, lease_until)
VALUES ($1, $2, $3::uuid, $4, now(), now() + make_interval(secs => $5::integer))
ON CONFLICT (kiosk_url, task_id) DO UPDATE SET
    console_id = excluded.console_id,
    console_name = excluded.console_name,
    claimed_at = excluded.claimed_at,
    lease_until = excluded.lease_until,
    outcome = NULL,
    decided_at = NULL
WHERE (c.console_id = excluded.console_id AND c.outcome IS DISTINCT FROM $8::text)
   OR (c.outcome IS NULL AND c.lease_until <= now())
   OR c.outcome IN ($9::text, $10::text)
   OR (c.outcome = $8::text
       AND (c.decided_at < now() - make_interval(secs => $6::double precision)
            OR c.decided_at < now() - make_interval(secs => $7::integer)))
RETURNING 1
)sql";

// Also revives a lease that has run out, provided no other console has taken the task: a takeover
// changes console_id, and the row no longer matches.
constexpr const char* RENEW = R"sql(
UPDATE desk_claims SET lease_until = now() + make_interval(secs => $2::integer)
WHERE console_id = $1::uuid AND outcome IS NULL
)sql";

// Deleting the row makes the task free at once. The last two conditions spare a claim another
// console has taken over and a decision already recorded.
constexpr const char* RELEASE = R"sql(
DELETE FROM desk_claims
WHERE kiosk_url = $1 AND task_id = $2 AND console_id = $3::uuid AND outcome IS NULL
)sql";

// A delivered ($5) task is recorded whoever holds the claim now (a lease that ran out during a
// long post): the kiosk has it, and no other console may show it.
constexpr const char* DECIDE = R"sql(
UPDATE desk_claims SET outcome = $4::text, decided_at = now(), lease_until = now(),
    console_id = $3::uuid
WHERE kiosk_url = $1 AND task_id = $2 AND (console_id = $3::uuid OR $4::text = $5::text)
)sql";

constexpr const char* OTHERS = R"sql(
SELECT kiosk_url, task_id, console_name, (extract(epoch FROM claimed_at) * 1000)::bigint
FROM desk_claims
WHERE console_id <> $1::uuid AND outcome IS NULL AND lease_until > now()
ORDER BY kiosk_url, task_id
)sql";

// A task that waited past the alarm is told once across the desk: the first console to insert
// its row tells (RETURNING gives a row only to that one). Nobody tells of a task delivered since
// the asking console had this offering ($5 seconds ago; delivered is $6): it is decided, and the
// console has not yet seen its kiosk withdraw it.
constexpr const char* ESCALATE = R"sql(
INSERT INTO desk_escalations (kiosk_url, task_id, console_id, console_name, sent_at)
SELECT $1, $2, $3::uuid, $4, now()
WHERE NOT EXISTS (
    SELECT 1 FROM desk_claims
    WHERE kiosk_url = $1 AND task_id = $2 AND outcome = $6::text
      AND decided_at >= now() - make_interval(secs => $5::double precision))
ON CONFLICT (kiosk_url, task_id) DO NOTHING
RETURNING 1
)sql";

// A delivered task's record goes with it: a kiosk that offers a new customer under the same id
// (its numbering restarted) has that one told again.
constexpr const char* ESCALATION_DONE = R"sql(
DELETE FROM desk_escalations WHERE kiosk_url = $1 AND task_id = $2
)sql";

constexpr const char* ESCALATIONS_CLEANUP = R"sql(
DELETE FROM desk_escalations WHERE sent_at < now() - interval '1 day'
)sql";

// A resent line keeps its id and is skipped without an error, so the sender can count it as
// stored.
constexpr const char* JOURNAL = R"sql(
INSERT INTO desk_journal (id, day, operator_id, console_name, console_id, line)
VALUES ($1::uuid, $2::date, $3, $4, $5::uuid, $6::jsonb)
ON CONFLICT (id) DO NOTHING
)sql";

// Text made from jsonb has its own spacing and key order: equal to the sent line as JSON, not byte
// for byte.
constexpr const char* JOURNAL_DAY = R"sql(
SELECT line::text FROM desk_journal WHERE day = $1::date ORDER BY stored_at, id
)sql";

// A console's presence and the task on its display; since stays while the presence does.
constexpr const char* PRESENCE = R"sql(
INSERT INTO desk_consoles AS c
    (console_id, console_name, presence, kiosk_url, task_id, since, updated_at)
VALUES ($1::uuid, $2, $3, $4, $5, now(), now())
ON CONFLICT (console_id) DO UPDATE SET
    console_name = excluded.console_name,
    presence = excluded.presence,
    kiosk_url = excluded.kiosk_url,
    task_id = excluded.task_id,
    since = CASE WHEN c.presence = excluded.presence THEN c.since ELSE excluded.since END,
    updated_at = excluded.updated_at
)sql";

// A console that has said nothing within a lease ($1 seconds) is gone ($2), whatever it said
// last: it was killed or cut off.
constexpr const char* CONSOLES = R"sql(
SELECT console_id::text, console_name,
    CASE WHEN updated_at < now() - make_interval(secs => $1::integer) THEN $2::text
         ELSE presence END,
    kiosk_url, task_id, (extract(epoch FROM since) * 1000)::bigint
FROM desk_consoles
ORDER BY console_name, console_id
)sql";

constexpr const char* CONSOLES_CLEANUP = R"sql(
DELETE FROM desk_consoles WHERE updated_at < now() - interval '1 day'
)sql";

// An outcome's text as the outcome column holds it.
QByteArray OutcomeText(TDecisionOutcome Outcome) {
    return QByteArray(DecisionOutcome::Name(Outcome));
}

// A null QString, such as a missing operator_id, becomes an empty but non-null array, to be sent
// as empty text and not as NULL, which the NOT NULL columns would reject.
QByteArray Text(const QString& Value) {
    QByteArray Bytes = Value.toUtf8();
    if (Bytes.isNull()) {
        Bytes = QByteArray("");
    }
    return Bytes;
}

} // namespace

// ConsoleId must be a UUID's text, as the statements cast it to uuid.
TDeskStore::TDeskStore(const QString& ConsoleId, const QString& ConsoleName,
                       const std::atomic<bool>* Stop, int WakeFd)
    : Id(ConsoleId), Name(ConsoleName), Conn(Stop, WakeFd) {}

void TDeskStore::Open(const QString& Server) {
    Open(TDeskServer::Check(Server));
}

void TDeskStore::Open(const TDeskServer& Server) {
    if (!Server.Valid()) {
        throw TDeskServerError(Server.Fault().toStdString());
    }
    Conn.Open(Server, CONNECT_TIMEOUT_MS);
    const TPgRows Version = Conn.ExecScript(SCHEMA_SETUP, QUERY_TIMEOUT_MS);
    const int Found = Version.Rows.empty() || Version.Rows[0].empty() ? SCHEMA_VERSION
                                                                      : Version.Rows[0][0].toInt();
    if (Found > SCHEMA_VERSION) {
        Conn.Close();
        throw TDeskSchemaError(Found, "newer schema");
    }
    Conn.ExecScript(TABLES_SETUP, QUERY_TIMEOUT_MS);
    CleanUp();
}

void TDeskStore::CleanUp() {
    Conn.Exec(CLEANUP, {OutcomeText(TDecisionOutcome::Delivered)}, QUERY_TIMEOUT_MS);
    Conn.Exec(ESCALATIONS_CLEANUP, {}, QUERY_TIMEOUT_MS);
    Conn.Exec(CONSOLES_CLEANUP, {}, QUERY_TIMEOUT_MS);
}

void TDeskStore::Close() {
    Conn.Close();
}

TClaimAnswer TDeskStore::Claim(const TDeskTask& Task, int LeaseS, qint64 OfferedAgoMs) {
    const double OfferedAgoS = static_cast<double>(std::max<qint64>(0, OfferedAgoMs)) / 1000.0;
    const TPgRows Rows =
        Conn.Exec(CLAIM,
                  {Text(Task.KioskUrl), Text(Task.TaskId), Text(Id), Text(Name),
                   QByteArray::number(LeaseS), QByteArray::number(OfferedAgoS, 'f', 3),
                   QByteArray::number(DELIVERED_HOLD_S), OutcomeText(TDecisionOutcome::Delivered),
                   OutcomeText(TDecisionOutcome::Refused), OutcomeText(TDecisionOutcome::Failed)},
                  QUERY_TIMEOUT_MS);
    return Rows.Rows.empty() ? TClaimAnswer::Others : TClaimAnswer::Mine;
}

qint64 TDeskStore::Renew(int LeaseS) {
    return Conn.Exec(RENEW, {Text(Id), QByteArray::number(LeaseS)}, QUERY_TIMEOUT_MS).Affected;
}

void TDeskStore::Finish(const TDeskTask& Task, std::optional<TDecisionOutcome> Outcome) {
    if (!Outcome || *Outcome == TDecisionOutcome::NotSent) {
        Conn.Exec(RELEASE, {Text(Task.KioskUrl), Text(Task.TaskId), Text(Id)}, QUERY_TIMEOUT_MS);
    } else {
        Conn.Exec(DECIDE,
                  {Text(Task.KioskUrl), Text(Task.TaskId), Text(Id), OutcomeText(*Outcome),
                   OutcomeText(TDecisionOutcome::Delivered)},
                  QUERY_TIMEOUT_MS);
        if (*Outcome == TDecisionOutcome::Delivered) {
            Conn.Exec(ESCALATION_DONE, {Text(Task.KioskUrl), Text(Task.TaskId)}, QUERY_TIMEOUT_MS);
        }
    }
}

bool TDeskStore::Escalate(const TDeskTask& Task, qint64 OfferedAgoMs) {
    const double OfferedAgoS = static_cast<double>(std::max<qint64>(0, OfferedAgoMs)) / 1000.0;
    const TPgRows Rows = Conn.Exec(ESCALATE,
                                   {Text(Task.KioskUrl), Text(Task.TaskId), Text(Id), Text(Name),
                                    QByteArray::number(OfferedAgoS, 'f', 3),
                                    OutcomeText(TDecisionOutcome::Delivered)},
                                   QUERY_TIMEOUT_MS);
    return !Rows.Rows.empty();
}

std::vector<TDeskHold> TDeskStore::Others() {
    const TPgRows Rows = Conn.Exec(OTHERS, {Text(Id)}, QUERY_TIMEOUT_MS);
    std::vector<TDeskHold> Holds;
    Holds.reserve(Rows.Rows.size());
    for (const std::vector<QString>& Row : Rows.Rows) {
        Holds.push_back(TDeskHold{TDeskTask{Row.at(0), Row.at(1)}, Row.at(2),
                                  QDateTime::fromMSecsSinceEpoch(Row.at(3).toLongLong())});
    }
    return Holds;
}

void TDeskStore::Journal(const QString& LineId, const QByteArray& Line) {
    // The day and the operator are columns of their own, so that a day's figures are one
    // indexed read; the line itself is kept whole.
    const QJsonObject Object = QJsonDocument::fromJson(Line).object();
    // The first ten characters are the date as written, with no time zone conversion:
    // "2024-05-07T23:10:00" is filed under 2024-05-07.
    QDate Day = QDate::fromString(Object.value(QStringLiteral("decided")).toString().left(10),
                                  QStringLiteral("yyyy-MM-dd"));
    // The day column is NOT NULL, so a line without a readable date is filed under this machine's
    // current date.
    if (!Day.isValid()) {
        Day = QDate::currentDate();
    }
    Conn.Exec(JOURNAL,
              {Text(LineId), Text(Day.toString(QStringLiteral("yyyy-MM-dd"))),
               Text(Object.value(QStringLiteral("operator_id")).toString()), Text(Name), Text(Id),
               Line},
              QUERY_TIMEOUT_MS);
}

// Picks lines by the day of decision but orders them by arrival: one decided on Monday and sent on
// Tuesday is among Monday's, after those stored earlier.
QList<QByteArray> TDeskStore::JournalLines(const QDate& Day) {
    const TPgRows Rows = Conn.Exec(JOURNAL_DAY, {Text(Day.toString(QStringLiteral("yyyy-MM-dd")))},
                                   QUERY_TIMEOUT_MS);
    QList<QByteArray> Lines;
    for (const std::vector<QString>& Row : Rows.Rows) {
        Lines.append(Row.at(0).toUtf8());
    }
    return Lines;
}

void TDeskStore::Presence(TConsolePresence Presence, const std::optional<TDeskTask>& OnDisplay) {
    Conn.Exec(PRESENCE,
              {Text(Id), Text(Name), QByteArray(ConsolePresence::Name(Presence)),
               OnDisplay ? Text(OnDisplay->KioskUrl) : QByteArray(),
               OnDisplay ? Text(OnDisplay->TaskId) : QByteArray()},
              QUERY_TIMEOUT_MS);
}

std::vector<TDeskConsole> TDeskStore::Consoles(int LeaseS) {
    const TPgRows Rows = Conn.Exec(
        CONSOLES,
        {QByteArray::number(LeaseS), QByteArray(ConsolePresence::Name(TConsolePresence::Gone))},
        QUERY_TIMEOUT_MS);
    std::vector<TDeskConsole> Consoles;
    Consoles.reserve(Rows.Rows.size());
    for (const std::vector<QString>& Row : Rows.Rows) {
        TDeskConsole Console;
        Console.Id = Row.at(0);
        Console.Name = Row.at(1);
        Console.Presence = ConsolePresence::FromName(Row.at(2)).value_or(TConsolePresence::Gone);
        if (Console.Presence != TConsolePresence::Gone && !Row.at(3).isNull()) {
            Console.OnDisplay = TDeskTask{Row.at(3), Row.at(4)};
        }
        Console.Since = QDateTime::fromMSecsSinceEpoch(Row.at(5).toLongLong());
        Consoles.push_back(std::move(Console));
    }
    return Consoles;
}
