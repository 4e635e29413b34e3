#include "console/decision_journal.h"

#include <QDir>
#include <QFile>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

TDecisionJournal::TDecisionJournal(const QString& AFolder) : Folder(AFolder) {}

QString TDecisionJournal::IsoTime(const QDateTime& Time) {
    const int Offset = Time.offsetFromUtc();
    const int Minutes = (Offset < 0 ? -Offset : Offset) / 60;
    return Time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           (Offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(Minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(Minutes % 60, 2, 10, QLatin1Char('0'));
}

QByteArray TDecisionJournal::Line(const TJournalEntry& Entry, bool Completed) {
    rapidjson::StringBuffer Buffer;
    rapidjson::Writer<rapidjson::StringBuffer> Writer(Buffer);
    auto Text = [&Writer](const char* Name, const QString& Value) {
        const QByteArray Bytes = Value.toUtf8();
        Writer.Key(Name);
        Writer.String(Bytes.constData(), static_cast<rapidjson::SizeType>(Bytes.size()));
    };
    Writer.StartObject();
    Text("shown", IsoTime(Entry.Shown));
    Text("decided", IsoTime(Entry.Decided));
    Text("task", Entry.Task);
    Text("kiosk", Entry.Kiosk);
    Text("operator_id", Entry.OperatorId);
    Text("action", Entry.Action);
    Writer.Key("kiosk_verdict");
    Writer.Bool(Entry.KioskVerdict);
    Writer.Key("posted");
    Writer.Bool(Completed && Entry.Posted);
    if (Completed) {
        Writer.Key("post_ms");
        Writer.Int64(Entry.PostMs);
        // An entry that names no outcome has one all the same, from whether it was posted.
        Text("outcome", !Entry.Outcome.isEmpty() ? Entry.Outcome
                        : Entry.Posted           ? QStringLiteral("delivered")
                                                 : QStringLiteral("failed"));
        Writer.Key("http_status");
        if (Entry.HttpStatus > 0) {
            Writer.Int64(Entry.HttpStatus);
        } else {
            Writer.Null();
        }
        if (!Entry.Posted) {
            Text("error", Entry.Error);
        }
    }
    Writer.EndObject();
    QByteArray Line(Buffer.GetString(), static_cast<qsizetype>(Buffer.GetSize()));
    Line.append('\n');
    return Line;
}

QString TDecisionJournal::FilePath(const QDate& Day) const {
    return Folder + QLatin1Char('/') + Day.toString(QStringLiteral("yyyy-MM-dd")) +
           QStringLiteral(".jsonl");
}

bool TDecisionJournal::Append(const TJournalEntry& Entry, bool Completed, QString& Error) const {
    if (!QDir().mkpath(Folder)) {
        Error = QStringLiteral("не удалось создать папку ") + Folder;
        return false;
    }
    QFile File(FilePath(Entry.Decided.date()));
    if (!File.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        Error = File.fileName() + QStringLiteral(": ") + File.errorString();
        return false;
    }
    // One write of the whole line: O_APPEND keeps it in one piece at the file's end.
    const QByteArray Bytes = Line(Entry, Completed);
    if (File.write(Bytes) != Bytes.size() || !File.flush()) {
        Error = File.fileName() + QStringLiteral(": ") + File.errorString();
        return false;
    }
    return true;
}
