#include "log_manager.h"

#include "platform/app_paths.h"
#include "platform/format_settings.h"
#include "platform/ini_file.h"
#include "smtp_client.h"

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
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString ClosingText = QStringLiteral("Закрываем текущий лог, открываем новый");

QString ExceptionText(const std::exception& E) {
    return QString::fromLocal8Bit(E.what());
}

// Delphi-style trim: everything up to and including the space is cut at both ends.
QString TrimControls(const QString& Text) {
    qsizetype Begin = 0, End = Text.size();
    while (Begin < End && Text[Begin].unicode() <= u' ')
        ++Begin;
    while (End > Begin && Text[End - 1].unicode() <= u' ')
        --End;
    return Text.mid(Begin, End - Begin);
}

QString TwoDigits(int Value) {
    return QString::number(Value).rightJustified(2, QLatin1Char('0'));
}

// Names handed out by this process, so that two managers made within one second differ too.
QMutex IssuedNamesMutex;
QSet<QString> IssuedNames;

bool StatPath(const QString& Path, struct stat& Info) {
    return ::stat(QFile::encodeName(Path).constData(), &Info) == 0;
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

TLogManager::TLogManager() : Clock([] { return QDateTime::currentDateTime(); }) {
    IniFileName = Platform::SettingsFilePath();
    UpToBrake = TIniFile(IniFileName)
                    .ReadBool(QStringLiteral("setup"), QStringLiteral("up_to_break"), false);
    InitSMTP();
    LogFileName = NewLogFileName();
}

TLogManager::~TLogManager() = default;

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
    return TwoDigits(D.day()) + QLatin1Char('.') + TwoDigits(D.month()) + QLatin1Char('.') +
           QString::number(D.year()).rightJustified(4, QLatin1Char('0')) + QLatin1Char(' ') +
           TwoDigits(T.hour()) + Sep + TwoDigits(T.minute()) + Sep + TwoDigits(T.second());
}

QString TLogManager::Normalize(const QString& Message) {
    QString Text = Message;
    Text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    Text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    // One pass from left to right: a run of n spaces becomes ceil(n / 2) spaces.
    Text.replace(QStringLiteral("  "), QStringLiteral(" "));
    return TrimControls(Text);
}

QString TLogManager::LogDirectory() {
    return Platform::ExecutableDir() + QStringLiteral("/logs");
}

QString TLogManager::NewLogFileName() {
    const QString Dir = LogDirectory();
    if (!QFileInfo::exists(Dir))
        QDir().mkdir(Dir); // a failure shows later, as saves that cannot be written
    static const QRegularExpression Exe(QStringLiteral("\\.exe"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QString Program = Platform::ExecutableFileName().remove(Exe);
    const QDateTime At = Now();
    const QString Time = At.toString(QStringLiteral("yyyy-MM-dd_hh.mm.ss"));
    QMutexLocker Lock(&IssuedNamesMutex);
    QString Name =
        Dir + QLatin1Char('/') + Time + QLatin1Char('_') + Program + QStringLiteral(".log");
    // A name of the same second never overwrites a file that is already there.
    for (int N = 2; QFileInfo::exists(Name) || IssuedNames.contains(Name); ++N)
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
    return true;
}

void TLogManager::WriteToLog(const QString& Message, bool IsTech) {
    try {
        if (Message.isEmpty()) {
            std::lock_guard Lock(LogMutex);
            AppendLine(QString());
            return;
        }
        try {
            const QString Line = Stamp() + QLatin1Char(' ') + Normalize(Message);
            std::lock_guard Lock(LogMutex);
            AppendLine(Line);
        } catch (...) {
            // The line is dropped; mail, save and rotation still run.
        }
        if (IsTech)
            SendByMail(QStringLiteral("требует внимания"), nullptr, true);
        std::lock_guard Lock(LogMutex);
        SaveAndRotate();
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
    // Only when the file is still exactly what our last save left there.
    struct stat Info {};
    if (!FileKnown || !StatPath(LogFileName, Info) || !S_ISREG(Info.st_mode) ||
        Info.st_size != FileSize || static_cast<quint64>(Info.st_ino) != FileInode ||
        static_cast<quint64>(Info.st_dev) != FileDevice ||
        static_cast<qint64>(Info.st_mtim.tv_sec) * 1000000000 + Info.st_mtim.tv_nsec != FileMtimeNs)
        return false;
    const int Fd = ::open(QFile::encodeName(LogFileName).constData(), O_WRONLY | O_CLOEXEC);
    if (Fd < 0)
        return false;
    // The file ends with the CR LF of its empty line: the new lines go in its place.
    const bool Ok = WriteAll(Fd, Tail, static_cast<off_t>(FileSize - 2));
    struct stat After {};
    const bool Stated = Ok && ::fstat(Fd, &After) == 0;
    ::close(Fd);
    if (!Stated || After.st_ino != Info.st_ino) {
        FileKnown = false;
        return false;
    }
    FileSize = After.st_size;
    FileMtimeNs = static_cast<qint64>(After.st_mtim.tv_sec) * 1000000000 + After.st_mtim.tv_nsec;
    return true;
}

bool TLogManager::WriteWholeFile(const QString& FileName, const QByteArray& Content) {
    const int Fd = ::open(QFile::encodeName(FileName).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (Fd < 0)
        return false;
    bool Ok = WriteAll(Fd, Content, 0);
    struct stat After {};
    Ok = Ok && ::fstat(Fd, &After) == 0;
    Ok = (::close(Fd) == 0) && Ok;
    if (Ok && FileName == LogFileName) {
        FileKnown = true;
        FileSize = After.st_size;
        FileInode = After.st_ino;
        FileDevice = After.st_dev;
        FileMtimeNs =
            static_cast<qint64>(After.st_mtim.tv_sec) * 1000000000 + After.st_mtim.tv_nsec;
    }
    return Ok;
}

// Saves the list (caller holds LogMutex), then closes the file when it is over its limits.
void TLogManager::SaveAndRotate() {
    const bool Closing = LogStringList.size() > MaxLogSize || TextLength > MaxLogLength;
    bool Saved = false;
    try {
        Saved = SaveIncremental(FileContent(SavedLines, false, Closing));
        if (!Saved) {
            FileKnown = false;
            Saved = WriteWholeFile(LogFileName, FileContent(0, true, Closing));
        }
    } catch (...) {
        Saved = false;
    }
    if (Saved) {
        SavedLines = LogStringList.size();
    } else {
        FileKnown = false;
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
    QStringList Taken;
    for (qsizetype I = LogStringList.size() - 1; I >= 0; --I) {
        if (TrimControls(LogStringList[I]).isEmpty())
            break;
        Taken.prepend(LogStringList[I]);
        if (!UpToBrake && Taken.size() >= 21)
            break;
    }
    QString Extract;
    for (const QString& Line : Taken)
        Extract += Line + QStringLiteral("\r\n");
    if (Extract.size() > MAX_LENGTH)
        Extract = Extract.right(MAX_LENGTH);
    return Extract;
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

QStringList TLogManager::LinesInMemory() {
    std::lock_guard Lock(LogMutex);
    return LogStringList;
}

void TLogManager::InitSMTP() {
    const TIniFile Ini(IniFileName);
    auto Client = std::make_unique<TSmtpClient>();
    Client->Host = Ini.ReadString(QStringLiteral("mail"), QStringLiteral("host"), QString());
    Client->Port = Ini.ReadInteger(QStringLiteral("mail"), QStringLiteral("port"), 25);
    Client->Username =
        Ini.ReadString(QStringLiteral("mail"), QStringLiteral("username"), QString());
    Client->Password =
        Ini.ReadString(QStringLiteral("mail"), QStringLiteral("password"), QString());
    MailFrom = Ini.ReadString(QStringLiteral("mail"), QStringLiteral("mailfrom"), Client->Username);
    TerminalShortName =
        Ini.ReadString(QStringLiteral("terminal"), QStringLiteral("short_name"), QString());
    IdSMTP = std::move(Client);
}

bool TLogManager::SendByMail(const QString& Subject, const QStringList* Attachments, bool Tech) {
    Q_UNUSED(Subject);
    Q_UNUSED(Attachments);
    Q_UNUSED(Tech);
    std::lock_guard Lock(MailMutex);
    if (!IdSMTP || IdSMTP->Host.isEmpty())
        return false;
    return false; // no mail transport yet
}

void StringToConsol(const QString& Text) {
    const QByteArray Bytes = Text.toUtf8() + '\n';
    std::fwrite(Bytes.constData(), 1, static_cast<size_t>(Bytes.size()), stdout);
    std::fflush(stdout);
}
