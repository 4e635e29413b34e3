#include "log_manager.h"

#include "platform/app_paths.h"
#include "platform/file_locations.h"
#include "platform/format_settings.h"
#include "platform/own_file.h"
#include "platform/ini_file.h"
#include "platform/text_utils.h"
#include "mail_sender.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include <cstdio>
#include <exception>
#include <limits>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString ClosingText = QStringLiteral("Закрываем текущий лог, открываем новый");

QString ExceptionText(const std::exception& E) {
    return QString::fromLocal8Bit(E.what());
}

// The observer of every manager (tests).
QMutex ObserverMutex;
TLogManager::TLineObserver LineObserver;

// Names handed out by this process, so that two managers made within one second differ too.
QMutex IssuedNamesMutex;
QSet<QString> IssuedNames;

qint64 MtimeNs(const struct stat& Info) {
    return static_cast<qint64>(Info.st_mtim.tv_sec) * 1000000000 + Info.st_mtim.tv_nsec;
}

// lstat: a link in the file's place is not the file, whatever it leads to.
bool StatPath(const QString& Path, struct stat& Info) {
    return ::lstat(QFile::encodeName(Path).constData(), &Info) == 0;
}

// Anything of that name is there, a dangling link too.
bool Present(const QString& Path) {
    struct stat Info {};
    return StatPath(Path, Info);
}

bool WriteAll(int Fd, const QByteArray& Bytes, off_t Offset) {
    const char* Data = Bytes.constData();
    qsizetype Left = Bytes.size();
    while (Left > 0) {
        const ssize_t Done = ::pwrite(Fd, Data, static_cast<size_t>(Left), Offset);
        if (Done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        Data += Done;
        Left -= Done;
        Offset += Done;
    }
    return true;
}

} // namespace

TLogManager::TLogManager(const TLogSettings& Settings)
    : Clock([] { return QDateTime::currentDateTime(); }) {
    IniFileName = Settings.FileName;
    UpToBrake = Settings.UpToBrake;
    Mail = std::make_unique<TMailSender>(
        Settings, [this](const QString& Message) { return Write(Message, false); });
    LogFileName = NewLogFileName();
    KeepReserve();
}

TLogManager::TLogManager()
    : TLogManager(TLogSettings::Read(TIniFile(Platform::SettingsFilePath()))) {}

TLogManager::~TLogManager() {
    Mail.reset();
    // Taken so that the last line another thread wrote is seen whole before the file closes.
    std::lock_guard Lock(LogMutex);
    CloseLogFd();
    if (ReserveFd >= 0)
        ::close(ReserveFd);
}

void TLogManager::SetClock(TClock NewClock) {
    Clock = std::move(NewClock);
}

QDateTime TLogManager::Now() const {
    return Clock();
}

QString TLogManager::Stamp() const {
    const QDateTime At = Now();
    const QDate D = At.date();
    const QTime T = At.time();
    const QChar Sep = Platform::TimeSeparator();
    return Platform::TwoDigits(D.day()) + QLatin1Char('.') + Platform::TwoDigits(D.month()) +
           QLatin1Char('.') + QString::number(D.year()).rightJustified(4, QLatin1Char('0')) +
           QLatin1Char(' ') + Platform::TwoDigits(T.hour()) + Sep +
           Platform::TwoDigits(T.minute()) + Sep + Platform::TwoDigits(T.second());
}

QString TLogManager::Normalize(const QString& Message) {
    QString Text = Message;
    Text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    Text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    // One pass from left to right: a run of n spaces becomes ceil(n / 2) spaces.
    Text.replace(QStringLiteral("  "), QStringLiteral(" "));
    // Control characters that are left (and the Unicode line separators) are written as visible
    // escapes: a line never carries terminal escapes or breaks into the file.
    return Platform::EscapeControls(Platform::TrimControls(Text));
}

QString TLogManager::LogDirectory() {
    return Platform::AppFilePath(Platform::TAppFile::Logs);
}

QString TLogManager::NewLogFileName() {
    const QString Dir = LogDirectory();
    if (!QFileInfo::exists(Dir))
        Platform::MakePrivateSubfolder(
            Dir); // a failure shows later, as saves that cannot be written
    static const QRegularExpression Exe(QStringLiteral("\\.exe"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QString Program = Platform::ExecutableFileName().remove(Exe);
    const QDateTime At = Now();
    const QString Time = At.toString(QStringLiteral("yyyy-MM-dd_hh.mm.ss"));
    QMutexLocker Lock(&IssuedNamesMutex);
    QString Name =
        Dir + QLatin1Char('/') + Time + QLatin1Char('_') + Program + QStringLiteral(".log");
    // A name of the same second never overwrites a file that is already there.
    for (int N = 2; Present(Name) || IssuedNames.contains(Name); ++N)
        Name = Dir + QLatin1Char('/') + Time + QLatin1Char('-') + QString::number(N) +
               QLatin1Char('_') + Program + QStringLiteral(".log");
    IssuedNames.insert(Name);
    return Name;
}

QString TLogManager::FallbackFileName() const {
    const QFileInfo Current(LogFileName);
    const QByteArray Guid = QUuid::createUuid().toString(QUuid::WithBraces).toUpper().toUtf8();
    const QString Digits =
        QString::fromLatin1(QCryptographicHash::hash(Guid, QCryptographicHash::Md5).toHex());
    const QString Suffix = Current.suffix();
    return Current.absolutePath() + QLatin1Char('/') + Current.completeBaseName() + Digits +
           (Suffix.isEmpty() ? QString() : QLatin1Char('.') + Suffix);
}

bool TLogManager::AppendLine(const QString& Line) {
    LogStringList.append(Line);
    TextLength += Line.size() + 2;
    if (!Line.isEmpty())
        ++NonEmptyLines;
    return true;
}

void TLogManager::SetLineObserver(TLineObserver Observer) {
    QMutexLocker Lock(&ObserverMutex);
    LineObserver = std::move(Observer);
}

void TLogManager::Observe(const QString& Line, bool IsTech) {
    QMutexLocker Lock(&ObserverMutex);
    if (LineObserver)
        LineObserver(Line, IsTech);
}

void TLogManager::HoldForExit() {
    std::lock_guard Lock(LogMutex);
    Exiting = true;
}

void TLogManager::WriteToLog(const QString& Message, bool IsTech) {
    Write(Message, IsTech);
}

QString TLogManager::Write(const QString& Message, bool IsTech) {
    try {
        if (Message.isEmpty()) {
            std::lock_guard Lock(LogMutex);
            AppendLine(QString());
            Observe(QString(), IsTech);
            return QString();
        }
        QString Line;
        QStringList Extract;
        QStringList RefusedExtract;
        bool RefusedMail = false;
        try {
            Line = Stamp() + QLatin1Char(' ') + Normalize(Message);
            std::lock_guard Lock(LogMutex);
            AppendLine(Line);
            Observe(Line, IsTech);
            if (IsTech)
                Extract = TMailSender::ExtractLinesOf(LogStringList, UpToBrake);
        } catch (...) {
            // The line is dropped; mail, save and rotation still run.
            Line.clear();
            if (IsTech) {
                std::lock_guard Lock(LogMutex);
                Extract = TMailSender::ExtractLinesOf(LogStringList, UpToBrake);
            }
        }
        {
            std::lock_guard Lock(LogMutex);
            SaveAndRotate();
            RefusedMail = std::exchange(RefusalMail, false);
            RefusedExtract = std::move(RefusalExtract);
            RefusalExtract.clear();
        }
        // The line is in the file before its mail is queued; the mail carries the extract of
        // the moment the line was written.
        if (IsTech)
            Mail->Submit(QStringLiteral("требует внимания"), QStringList(), true, Extract, Now());
        if (RefusedMail)
            Mail->Submit(QStringLiteral("требует внимания"), QStringList(), true, RefusedExtract,
                         Now());
        return Line;
    } catch (const std::exception& E) {
        try {
            const QString Line =
                Stamp() + QStringLiteral(" Глобальная ошибка WriteToLog - ") + ExceptionText(E);
            std::lock_guard Lock(LogMutex);
            AppendLine(Line);
        } catch (...) {
        }
    } catch (...) {
    }
    return QString();
}

QByteArray TLogManager::FileContent(qsizetype FirstLine, bool WithHeader, bool Closing) {
    QByteArray Bytes;
    if (WithHeader)
        Bytes += "\xEF\xBB\xBF";
    for (qsizetype I = FirstLine; I < LogStringList.size(); ++I) {
        Bytes += LogStringList[I].toUtf8();
        Bytes += "\r\n";
    }
    Bytes += "\r\n";
    if (Closing) {
        Bytes += (Stamp() + QLatin1Char(' ') + ClosingText).toUtf8();
        Bytes += "\r\n";
    }
    return Bytes;
}

bool TLogManager::SaveIncremental(const QByteArray& Tail) {
    // Only when the file is still exactly what our last save left there, through the descriptor
    // kept open on it since then.
    struct stat Info {};
    if (!FileKnown || LogFd < 0 || !StatPath(LogFileName, Info) || !S_ISREG(Info.st_mode) ||
        Info.st_size != FileSize || static_cast<quint64>(Info.st_ino) != FileInode ||
        static_cast<quint64>(Info.st_dev) != FileDevice || MtimeNs(Info) != FileMtimeNs)
        return false;
    struct stat Held {};
    if (::fstat(LogFd, &Held) != 0 || Held.st_ino != Info.st_ino || Held.st_dev != Info.st_dev)
        return false;
    // A file made read-only is no longer ours to write, though the descriptor still could.
    if (::faccessat(AT_FDCWD, QFile::encodeName(LogFileName).constData(), W_OK, AT_EACCESS) != 0)
        return false;
    const int Fd = LogFd;
    // The file ends with the CR LF of its empty line: the new lines go in its place.
    const off_t End = static_cast<off_t>(FileSize - 2);
    const bool Ok = WriteAll(Fd, Tail, End);
    struct stat After {};
    const bool Stated = Ok && ::fstat(Fd, &After) == 0;
    if (!Ok) {
        // Out of space half-way: put the file back as it was, as far as the disk lets us.
        if (::ftruncate(Fd, End) == 0)
            WriteAll(Fd, QByteArrayLiteral("\r\n"), End);
    }
    if (!Stated || After.st_ino != Info.st_ino) {
        FileKnown = false;
        return false;
    }
    FileSize = After.st_size;
    FileMtimeNs = MtimeNs(After);
    return true;
}

int TLogManager::OpenFile(const QString& Path, int Flags) {
    // Only the user's own regular file, never through a link: the log folder may be shared.
    Platform::TOwnFile File = Platform::OpenOwnFile(Path, Flags);
    if (File.Fd < 0 && (File.Errno == EMFILE || File.Errno == ENFILE) && ReserveFd >= 0) {
        // Every descriptor is taken (a thousand kiosks hanging): the one kept for this.
        ::close(ReserveFd);
        ReserveFd = -1;
        File = Platform::OpenOwnFile(Path, Flags);
    }
    if (File.Refused)
        Refusal = File.Error;
    return File.Fd;
}

void TLogManager::KeepReserve() {
    if (ReserveFd < 0)
        ReserveFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void TLogManager::CloseLogFd() {
    if (LogFd >= 0)
        ::close(LogFd);
    LogFd = -1;
}

bool TLogManager::WriteWholeFile(const QString& FileName, const QByteArray& Content) {
    const QByteArray Target = QFile::encodeName(FileName);
    if (FileName != LogFileName) {
        // A fallback file: made new, beside the current one.
        const int Fd = OpenFile(FileName, O_WRONLY | O_CREAT | O_EXCL);
        if (Fd < 0)
            return false;
        const bool Ok = WriteAll(Fd, Content, 0);
        if (!((::close(Fd) == 0) && Ok)) {
            ::unlink(Target.constData());
            return false;
        }
        return true;
    }
    // Only the user's own regular file is replaced: a link, a fifo, a folder or another user's
    // file in its place is refused (its copy goes to a fallback file), since the folder may be
    // shared. Put there after this look, it is replaced by the rename, never followed.
    struct stat Before {};
    QString Why;
    const Platform::TOwnPlace Place = Platform::LookAtOwnPlace(FileName, Before, Why);
    if (Place == Platform::TOwnPlace::Refused) {
        Refusal = Why;
        return false;
    }
    const bool Exists = Place == Platform::TOwnPlace::Own;
    // The current file keeps its rights: one we may not write is not written, and its copy goes
    // to a fallback file.
    if (Exists && ::faccessat(AT_FDCWD, Target.constData(), W_OK, AT_EACCESS) != 0)
        return false;
    // It is replaced only by a complete new copy (written beside it, then renamed over it), so a
    // full disk never leaves it cut short. The new copy's descriptor stays open for the saves
    // that follow.
    CloseLogFd();
    const QByteArray Written = Target + ".part";
    // A copy a save cut short left there goes first, and so does anything put in its place: the
    // copy is made new (O_EXCL), never opened through a link.
    (void)::unlink(Written.constData());
    const int Fd = OpenFile(QFile::decodeName(Written), O_WRONLY | O_CREAT | O_EXCL);
    if (Fd < 0) {
        // No file can be made beside it (a folder we may not write): rewrite it where it is.
        return Refusal.isEmpty() && Exists && RewriteInPlace(FileName, Content);
    }
    bool Ok = WriteAll(Fd, Content, 0);
    if (Exists)
        Ok = Ok && ::fchmod(Fd, Before.st_mode & 07777) == 0;
    struct stat After {};
    Ok = Ok && ::fstat(Fd, &After) == 0;
    Ok = Ok && ::rename(Written.constData(), Target.constData()) == 0;
    if (!Ok) {
        ::close(Fd);
        ::unlink(Written.constData());
        return false;
    }
    HoldWritten(Fd, After);
    return true;
}

// The file just written whole becomes the current one: held open, and known as it is now.
void TLogManager::HoldWritten(int Fd, const struct stat& After) {
    LogFd = Fd;
    FileKnown = true;
    FileSize = After.st_size;
    FileInode = After.st_ino;
    FileDevice = After.st_dev;
    FileMtimeNs = MtimeNs(After);
}

// The last resort for the current file: the content written over it from its start, then the
// file cut to the content's length. The descriptor stays open for the saves that follow.
bool TLogManager::RewriteInPlace(const QString& Target, const QByteArray& Content) {
    const int Fd = OpenFile(Target, O_WRONLY);
    if (Fd < 0)
        return false;
    bool Ok = WriteAll(Fd, Content, 0);
    Ok = Ok && ::ftruncate(Fd, static_cast<off_t>(Content.size())) == 0;
    struct stat After {};
    Ok = Ok && ::fstat(Fd, &After) == 0;
    if (!Ok) {
        ::close(Fd);
        return false;
    }
    HoldWritten(Fd, After);
    return true;
}

// A file refused by the save that just failed is named in one technical line, once until a save
// works again; the line waits in memory with the others and its mail is queued by Write.
void TLogManager::ReportRefusal() {
    if (Refusal.isEmpty() || Refusal == RefusalLogged)
        return;
    RefusalLogged = Refusal;
    const QString Line = Stamp() + QStringLiteral(" Ошибка записи файла лога - ") + Refusal;
    AppendLine(Line);
    Observe(Line, true);
    RefusalExtract = TMailSender::ExtractLinesOf(LogStringList, UpToBrake);
    RefusalMail = true;
}

// Saves the list (caller holds LogMutex), then closes the file when it is over its limits.
void TLogManager::SaveAndRotate() {
    if (Exiting)
        return; // the process is ending: the file stays as the last save left it
    KeepReserve();
    Refusal.clear();
    const bool Closing = LogStringList.size() > MAX_LOG_SIZE || TextLength > MAX_LOG_LENGTH;
    bool Saved = false;
    try {
        Saved = SaveIncremental(FileContent(SavedLines, false, Closing));
        if (!Saved) {
            FileKnown = false;
            const QByteArray Whole = FileContent(0, true, Closing);
            Saved = WriteWholeFile(LogFileName, Whole);
            // A log directory removed while the program runs is made again.
            const QString Dir = QFileInfo(LogFileName).absolutePath();
            if (!Saved && !QFileInfo::exists(Dir) && Platform::MakePrivateSubfolder(Dir))
                Saved = WriteWholeFile(LogFileName, Whole);
        }
    } catch (...) {
        Saved = false;
    }
    if (Saved) {
        RefusalLogged.clear();
        SavedLines = LogStringList.size();
        if (!InterruptedSince.isEmpty() && !Closing) {
            // Every line held meanwhile is in the file now; one line says there was a gap.
            const QString Notice =
                Stamp() + QStringLiteral(" Запись в файл лога прерывалась с ") + InterruptedSince;
            InterruptedSince.clear();
            AppendLine(Notice);
            Observe(Notice, false);
            try {
                if (SaveIncremental(FileContent(SavedLines, false, false)))
                    SavedLines = LogStringList.size();
            } catch (...) {
            }
        }
    } else {
        if (InterruptedSince.isEmpty())
            InterruptedSince = Stamp();
        FileKnown = false;
        ReportRefusal();
        try {
            WriteWholeFile(FallbackFileName(), FileContent(0, true, Closing));
        } catch (...) {
        }
    }
    if (!Closing)
        return;
    try {
        LogStringList.clear();
        TextLength = 0;
        SavedLines = 0;
        FileKnown = false;
        CloseLogFd();
        LogFileName = NewLogFileName();
    } catch (const std::exception& E) {
        try {
            AppendLine(Stamp() + QStringLiteral(" Ошибка при обращении к LogStringList - ") +
                       ExceptionText(E));
        } catch (...) {
        }
    }
}

QString TLogManager::GetLastLog() {
    std::lock_guard Lock(LogMutex);
    return TMailSender::ExtractText(TMailSender::ExtractLinesOf(LogStringList, UpToBrake),
                                    UpToBrake);
}

void TLogManager::OpenLogFile() {
    QString Name;
    {
        std::lock_guard Lock(LogMutex);
        Name = LogFileName;
    }
    QProcess::startDetached(QStringLiteral("xdg-open"), {Name});
}

QString TLogManager::CurrentLogFileName() {
    std::lock_guard Lock(LogMutex);
    return LogFileName;
}

qint64 TLogManager::LinesLogged() {
    std::lock_guard Lock(LogMutex);
    return NonEmptyLines;
}

QStringList TLogManager::LinesInMemory() {
    std::lock_guard Lock(LogMutex);
    return LogStringList;
}

void TLogManager::InitSMTP() {
    if (Mail)
        Mail->InitSMTP();
}

bool TLogManager::SendByMail(const QString& Subject, const QStringList* Attachments, bool Tech) {
    QStringList Extract;
    {
        std::lock_guard Lock(LogMutex);
        Extract = TMailSender::ExtractLinesOf(LogStringList, UpToBrake);
    }
    return Mail->Submit(Subject, Attachments ? *Attachments : QStringList(), Tech, Extract, Now())
        .get();
}

void TLogManager::SendNotice(const QString& Subject, const QString& Body) {
    if (Mail)
        (void)Mail->SubmitNotice(Subject, Body);
}

void TLogManager::WaitForMail() {
    Mail->WaitIdle();
}

int TLogManager::QueuedMails() const {
    return Mail->QueuedMails();
}

void StringToConsol(const QString& Text) {
    const QByteArray Bytes = Text.toUtf8() + '\n';
    std::fwrite(Bytes.constData(), 1, static_cast<size_t>(Bytes.size()), stdout);
    std::fflush(stdout);
}
