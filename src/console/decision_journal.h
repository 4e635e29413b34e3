#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

// One decision as the journal keeps it: no photos and no customer name.
struct TJournalEntry {
    QDateTime Shown;   // the task came on display
    QDateTime Decided; // the operator decided
    QString Task;
    QString Kiosk; // the kiosk's name
    QString OperatorId;
    QString Action; // "accept" or "reject"
    bool KioskVerdict = false;
    bool Posted = false; // delivered: the kiosk answered 2xx
    qint64 PostMs = 0;
    QString Error;       // why the decision was not delivered; empty when it was
    QString Outcome;     // "delivered", "refused" or "failed"
    long HttpStatus = 0; // the kiosk's answer status; 0 when no answer came
};

// The decision journal: "journal/YYYY-MM-DD.jsonl" in a folder (beside the executable), one
// JSON object per line, UTF-8, LF, in the file of the decision's day.
//
// Two lines per decision. The first is written and flushed before the decision is posted, with
// "posted" false and no "post_ms": should the program die during the post, the decision is on
// disk. The second, after the post, repeats the decision with "posted" (true only when
// delivered), "post_ms", "outcome" ("delivered", "refused" or "failed"), "http_status" (null
// when no answer came) and, when not delivered, "error". Readers count decisions by their first
// lines (those without "post_ms").
class TDecisionJournal {
public:
    explicit TDecisionJournal(const QString& Folder);

    // Appends the decision's first line (Completed false) or its second (true) in one write,
    // and flushes it to the operating system. False with Error set when it could not be written.
    bool Append(const TJournalEntry& Entry, bool Completed, QString& Error) const;

    // The line's bytes, LF included.
    static QByteArray Line(const TJournalEntry& Entry, bool Completed);
    // The file of a day's decisions.
    QString FilePath(const QDate& Day) const;
    // Local time in ISO 8601 with milliseconds and the offset from UTC
    // ("2026-12-15T14:03:07.250+03:00").
    static QString IsoTime(const QDateTime& Time);

    static constexpr const char* FOLDER = "journal";

private:
    QString Folder;
};
