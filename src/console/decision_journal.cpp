#include "console/decision_journal.h"

#include "platform/file_locations.h"
#include "platform/own_file.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

TDecisionJournal::TDecisionJournal(const QString& AFolder) : Folder(AFolder) {}

// The sign is taken apart from the size, so that division and remainder work on a positive number:
// an offset of -12600 seconds gives 210 minutes and the suffix "-03:30".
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
    if (Entry.Reason) {
        Text("reason", *Entry.Reason);
    } else {
        Writer.Key("reason");
        Writer.Null();
    }
    Writer.Key("kiosk_verdict");
    Writer.Bool(Entry.KioskVerdict);
    Writer.Key("posted");
    Writer.Bool(Completed && Entry.Posted);
    if (Completed) {
        Writer.Key("post_ms");
        Writer.Int64(Entry.PostMs);
        // An entry that names no outcome has one all the same, from whether it was posted.
        const TDecisionOutcome Outcome = Entry.Outcome.value_or(
            Entry.Posted ? TDecisionOutcome::Delivered : TDecisionOutcome::Failed);
        Writer.Key("outcome");
        Writer.String(DecisionOutcome::Name(Outcome));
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

namespace {

QString ErrnoText(int Code) {
    return QString::fromLocal8Bit(std::strerror(Code));
}

// Makes a new directory entry durable: the folder's own data synced.
void SyncFolder(const QByteArray& Folder) {
    // Best effort: if the folder cannot be opened or synced, the line still counts as written.
    const int Fd = ::open(Folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Fd >= 0) {
        ::fsync(Fd);
        ::close(Fd);
    }
}

} // namespace

bool TDecisionJournal::WriteLine(const QString& Path, const QByteArray& Bytes, bool Sync,
                                 QString& Error) const {
    if (!Platform::MakePrivateFolder(Folder)) {
        Error = QStringLiteral("не удалось создать папку ") + Folder;
        return false;
    }
    // Only the user's own regular file, never through a link: the folder may be shared.
    const Platform::TOwnFile Opened = Platform::OpenOwnFile(Path, O_RDWR | O_APPEND | O_CREAT);
    if (Opened.Fd < 0) {
        Error = Opened.Error;
        return false;
    }
    const int Fd = Opened.Fd;
    const bool Created = Opened.Created;
    struct stat Info {};
    if (::fstat(Fd, &Info) != 0) {
        Error = Path + QStringLiteral(": ") + ErrnoText(errno);
        ::close(Fd);
        return false;
    }
    const off_t Before = Info.st_size;
    // A cut last line keeps its place: the new line starts on a line of its own.
    QByteArray Out;
    if (Before > 0) {
        char Last = '\n';
        if (::pread(Fd, &Last, 1, Before - 1) != 1)
            Last = '\n';
        if (Last != '\n')
            Out += '\n';
    }
    Out += Bytes;
    // One write: O_APPEND keeps the line in one piece at the file's end.
    ssize_t Done = -1;
    do {
        Done = ::write(Fd, Out.constData(), static_cast<size_t>(Out.size()));
    } while (Done < 0 && errno == EINTR);
    const int WriteErrno = errno;
    bool Ok = Done == static_cast<ssize_t>(Out.size());
    if (!Ok) {
        Error = Path + QStringLiteral(": ") +
                (Done < 0 ? ErrnoText(WriteErrno)
                          : QStringLiteral("записано %1 байт из %2").arg(Done).arg(Out.size()));
        // What did get in goes again, as far as the file lets us.
        if (Done > 0)
            (void)::ftruncate(Fd, Before);
    } else if (Sync && ::fdatasync(Fd) != 0) {
        Error = Path + QStringLiteral(": ") + ErrnoText(errno);
        (void)::ftruncate(Fd, Before);
        Ok = false;
    }
    if (::close(Fd) != 0 && Ok) {
        Error = Path + QStringLiteral(": ") + ErrnoText(errno);
        Ok = false;
    }
    if (Ok && Created && Sync)
        SyncFolder(QFile::encodeName(Folder));
    return Ok;
}

bool TDecisionJournal::Append(const TJournalEntry& Entry, bool Completed, QString& Error) const {
    const THeldLine Line{FilePath(Entry.Decided.date()), TDecisionJournal::Line(Entry, Completed),
                         !Completed};
    if (LineSink) {
        LineSink(Line.Bytes.chopped(1));
    }
    std::lock_guard Lock(Mutex);
    // Lines held since the folder last failed go first, in their order.
    if (WriteHeldLocked(Error) && WriteLine(Line.Path, Line.Bytes, Line.Sync, Error)) {
        if (Lost == 0)
            return true;
        ReportLost(Error);
        return false;
    }
    if (Held.size() < static_cast<size_t>(MAX_BACKLOG)) {
        Held.push_back(Line);
        Error += QStringLiteral(" (строка ждёт в памяти, ждут %1)").arg(Held.size());
    } else {
        ++Lost;
        Error += QStringLiteral(" (строка потеряна, потеряно %1)").arg(Lost);
    }
    return false;
}

bool TDecisionJournal::WriteHeld(QString& Error) const {
    std::lock_guard Lock(Mutex);
    if (!WriteHeldLocked(Error)) {
        Error += QStringLiteral(" (ждут в памяти %1)").arg(Held.size());
        return false;
    }
    if (Lost == 0)
        return true;
    ReportLost(Error);
    return false;
}

bool TDecisionJournal::WriteHeldLocked(QString& Error) const {
    while (!Held.empty()) {
        const THeldLine& First = Held.front();
        if (!WriteLine(First.Path, First.Bytes, First.Sync, Error))
            return false;
        Held.pop_front();
    }
    return true;
}

void TDecisionJournal::ReportLost(QString& Error) const {
    Error = QStringLiteral("%1 строк журнала потеряно, пока запись не удавалась").arg(Lost);
    Lost = 0;
}

int TDecisionJournal::HeldLines() const {
    std::lock_guard Lock(Mutex);
    return static_cast<int>(Held.size());
}

qint64 TDecisionJournal::LostLines() const {
    std::lock_guard Lock(Mutex);
    return Lost;
}
