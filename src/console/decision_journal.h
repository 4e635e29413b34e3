#pragma once

#include "logging/decision_outcome.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>

// One decision as the journal keeps it: no photos and no customer name.
struct TJournalEntry {
    QDateTime Shown;   // the task came on display
    QDateTime Decided; // the operator decided
    QString Task;
    QString Kiosk; // the kiosk's name
    QString OperatorId;
    QString Action; // "accept" or "reject"
    // The reason the operator picked for a rejection ([operator] reject_reasons); none for an
    // acceptance and for a rejection without reasons ("reason": null).
    std::optional<QString> Reason;
    bool KioskVerdict = false;
    bool Posted = false; // delivered: the kiosk answered 2xx
    qint64 PostMs = 0;
    QString Error; // why the decision was not delivered; empty when it was
    // What became of it; unset: delivered when Posted, else failed.
    std::optional<TDecisionOutcome> Outcome;
    long HttpStatus = 0; // the kiosk's answer status; 0 when no answer came
};

// The decision journal: "journal/YYYY-MM-DD.jsonl" in a folder (the state folder), one
// JSON object per line, UTF-8, LF, in the file of the decision's day.
//
// Both lines carry "reason": the reason picked for a rejection, null for an acceptance and for
// a rejection given without one (journals written before there were reasons have none).
//
// Two lines per decision. The first is written before the decision is posted, with "posted"
// false and no "post_ms", and is on the device (fdatasync) before Append returns: should the
// program or the machine die during the post, the decision is on disk. The second, after the
// post, repeats the decision with "posted" (true only when delivered), "post_ms", "outcome"
// (DecisionOutcome::Name: "delivered", "refused", "failed", or "not_sent" for a decision the
// program closed before it could post), "http_status" (null when no answer came) and, when not
// delivered, "error"; it is handed to the operating system only. Readers count decisions by
// their first lines (those without "post_ms"); a decision without a second line has no known
// outcome (the program ended during its post).
//
// A line is never glued to a cut one: a file whose last line was cut (a crash, a full disk)
// gets a line break first, so the cut line stays, unreadable, on a line of its own. A write
// that falls short is undone (the file cut back to where it ended). A line that cannot be
// written is kept in memory (at most MAX_BACKLOG lines; later ones are counted) and written,
// in order, before the next line or at WriteHeld, as soon as the folder takes it again.
//
// Append may be called from any thread; one call at a time writes.
class TDecisionJournal {
public:
    static constexpr int MAX_BACKLOG = 1000;

    explicit TDecisionJournal(const QString& Folder);

    // Appends the decision's first line (Completed false) or its second (true), after any
    // lines still held in memory. False with Error set when the line is not in the file (it is
    // then held in memory, or counted as lost when memory holds MAX_BACKLOG lines already), and
    // also when it is but lines held earlier were lost: Error then says how many.
    bool Append(const TJournalEntry& Entry, bool Completed, QString& Error) const;
    // Writes the lines held in memory, in order, as far as the folder takes them, without a new
    // line. True when none is held any more and none was lost; false with Error set otherwise:
    // why the first line still held could not be written, or (all written) how many lines were
    // lost beyond the bound, which then counts as reported.
    bool WriteHeld(QString& Error) const;

    // Where each line also goes, as Append makes it (without its line break), whether or not
    // the file took it: the desk's journal, which keeps its own copy until it is sent. Set once,
    // before the first Append; called on Append's thread and must return at once.
    void SetSink(std::function<void(const QByteArray& Line)> Sink) { LineSink = std::move(Sink); }

    // The line's bytes, LF included.
    static QByteArray Line(const TJournalEntry& Entry, bool Completed);
    // The file of a day's decisions.
    QString FilePath(const QDate& Day) const;
    // Local time in ISO 8601 with milliseconds and the offset from UTC
    // ("2026-12-15T14:03:07.250+03:00").
    static QString IsoTime(const QDateTime& Time);

    static constexpr const char* FOLDER = "journal";

    // Lines held in memory, and lines lost beyond the bound since the last report.
    int HeldLines() const;
    qint64 LostLines() const;

private:
    struct THeldLine {
        QString Path;
        QByteArray Bytes;
        bool Sync = false;
    };

    // One line at the end of the file at Path, on the device when Sync. False with Error set
    // when it is not all there; the file is then as it was before.
    bool WriteLine(const QString& Path, const QByteArray& Bytes, bool Sync, QString& Error) const;
    // The held lines, in order, while the folder takes them (Mutex held); true when none is left.
    bool WriteHeldLocked(QString& Error) const;
    // Error says how many lines were lost, which then counts as reported (Mutex held).
    void ReportLost(QString& Error) const;

    QString Folder;
    std::function<void(const QByteArray& Line)> LineSink;
    mutable std::mutex Mutex;
    mutable std::deque<THeldLine> Held;
    mutable qint64 Lost = 0;
};
