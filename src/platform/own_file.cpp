#include "own_file.h"

#include "file_locations.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace Platform {

namespace {

QByteArray Native(const QString& Path) {
    return QFile::encodeName(Path);
}

QString ErrnoText(int Code) {
    return QString::fromLocal8Bit(std::strerror(Code));
}

// Empty for the user's own regular file; otherwise what stands there instead.
QString Intruder(const struct stat& Info) {
    if (S_ISLNK(Info.st_mode))
        return QStringLiteral("на месте файла символическая ссылка");
    if (S_ISDIR(Info.st_mode))
        return QStringLiteral("на месте файла папка");
    if (S_ISFIFO(Info.st_mode))
        return QStringLiteral("на месте файла канал (FIFO)");
    if (S_ISCHR(Info.st_mode) || S_ISBLK(Info.st_mode))
        return QStringLiteral("на месте файла устройство");
    if (S_ISSOCK(Info.st_mode))
        return QStringLiteral("на месте файла сокет");
    if (!S_ISREG(Info.st_mode))
        return QStringLiteral("на месте файла не обычный файл");
    if (Info.st_uid != ::geteuid())
        return QStringLiteral("файл принадлежит другому пользователю (uid %1)").arg(Info.st_uid);
    return QString();
}

QString Refusal(const QString& Path, const QString& What) {
    return Path + QStringLiteral(": запись отклонена: ") + What;
}

int OpenNoFollow(const QByteArray& Name, int Flags) {
    // O_NONBLOCK: a fifo without a reader fails at once instead of holding the call up.
    return ::open(Name.constData(), Flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                  PRIVATE_FILE_MODE);
}

TOwnFile Failed(const QString& Path, const QByteArray& Name, int Code) {
    TOwnFile Result;
    Result.Errno = Code;
    // Why the open failed: a link (ELOOP), a folder (EISDIR), a fifo without a reader (ENXIO),
    // or an own file that could not be opened (no rights, a full disk).
    struct stat Info {};
    const QString What = ::lstat(Name.constData(), &Info) == 0 ? Intruder(Info) : QString();
    Result.Refused = !What.isEmpty();
    Result.Error =
        Result.Refused ? Refusal(Path, What) : Path + QStringLiteral(": ") + ErrnoText(Code);
    errno = Code;
    return Result;
}

} // namespace

TOwnFile OpenOwnFile(const QString& Path, int Flags) {
    const QByteArray Name = Native(Path);
    const bool Truncate = (Flags & O_TRUNC) != 0;
    const bool Create = (Flags & O_CREAT) != 0;
    const bool Exclusive = (Flags & O_EXCL) != 0;
    const int Base = Flags & ~(O_TRUNC | O_CREAT | O_EXCL);
    TOwnFile Result;
    int Fd = -1;
    // A file to be made is made with O_EXCL, which never follows a link, so that the call knows
    // it made the file; one that is there is opened next. Removed in between: once more.
    for (int Attempt = 0; Attempt < 3 && Fd < 0; ++Attempt) {
        if (Create) {
            Fd = OpenNoFollow(Name, Base | O_CREAT | O_EXCL);
            if (Fd >= 0) {
                Result.Created = true;
                break;
            }
            if (errno != EEXIST || Exclusive)
                return Failed(Path, Name, errno);
        }
        Fd = OpenNoFollow(Name, Base);
        if (Fd < 0 && (errno != ENOENT || !Create))
            return Failed(Path, Name, errno);
    }
    if (Fd < 0)
        return Failed(Path, Name, ENOENT);
    struct stat Info {};
    if (::fstat(Fd, &Info) != 0) {
        const int Code = errno;
        ::close(Fd);
        return Failed(Path, Name, Code);
    }
    // The descriptor says what was opened, whatever the path shows by now.
    if (const QString What = Intruder(Info); !What.isEmpty()) {
        ::close(Fd);
        Result.Created = false;
        Result.Refused = true;
        Result.Errno = EPERM;
        Result.Error = Refusal(Path, What);
        errno = EPERM;
        return Result;
    }
    // The umask may have taken more than the group's and others' rights.
    if (Result.Created)
        (void)::fchmod(Fd, PRIVATE_FILE_MODE);
    const int Status = ::fcntl(Fd, F_GETFL);
    if (Status >= 0)
        (void)::fcntl(Fd, F_SETFL, Status & ~O_NONBLOCK);
    if (Truncate && ::ftruncate(Fd, 0) != 0) {
        const int Code = errno;
        ::close(Fd);
        return Failed(Path, Name, Code);
    }
    Result.Fd = Fd;
    return Result;
}

TOwnPlace LookAtOwnPlace(const QString& Path, struct stat& Info, QString& Why) {
    Info = {};
    if (::lstat(Native(Path).constData(), &Info) != 0) {
        Info = {};
        return TOwnPlace::Free;
    }
    const QString What = Intruder(Info);
    if (What.isEmpty())
        return TOwnPlace::Own;
    Why = Refusal(Path, What);
    return TOwnPlace::Refused;
}

// --- TOwnSaveFile -----------------------------------------------------------------------------

TOwnSaveFile::TOwnSaveFile(const QString& APath) : Path(APath) {}

TOwnSaveFile::~TOwnSaveFile() {
    Cancel();
}

bool TOwnSaveFile::Fail(const QString& Text, bool Refusal) {
    Why = Text;
    WasRefused = Refusal;
    Cancel();
    return false;
}

// A call after one that failed keeps that one's error.
bool TOwnSaveFile::NotOpen() {
    if (Why.isEmpty())
        Why = Path + QStringLiteral(": файл не открыт");
    return false;
}

bool TOwnSaveFile::Open(bool InPlace) {
    Cancel();
    Why.clear();
    WasRefused = false;
    struct stat Info {};
    QString Refused;
    const TOwnPlace Place = LookAtOwnPlace(Path, Info, Refused);
    if (Place == TOwnPlace::Refused)
        return Fail(Refused, true);
    // A new name beside the file; O_EXCL never opens what is there already, a link neither.
    TOwnFile New;
    for (int Attempt = 0; Attempt < 16; ++Attempt) {
        const QString Name =
            Path + QLatin1Char('.') +
            QString::number(QRandomGenerator::global()->generate64() % 2176782336ULL, 36)
                .rightJustified(6, QLatin1Char('0'));
        New = OpenOwnFile(Name, O_WRONLY | O_CREAT | O_EXCL);
        if (New.Fd >= 0) {
            Temporary = Name;
            Fd = New.Fd;
            return true;
        }
        if (New.Errno != EEXIST)
            break;
    }
    if (!InPlace || Place != TOwnPlace::Own || New.Errno == EEXIST)
        return Fail(New.Error, New.Refused);
    // No file can be made beside it (a folder the user may not write): the file itself.
    const TOwnFile Own = OpenOwnFile(Path, O_WRONLY);
    if (Own.Fd < 0)
        return Fail(Own.Error, Own.Refused);
    Fd = Own.Fd;
    InPlaceWrite = true;
    return true;
}

bool TOwnSaveFile::Write(const QByteArray& Bytes) {
    if (Fd < 0)
        return NotOpen();
    const char* Data = Bytes.constData();
    qsizetype Left = Bytes.size();
    while (Left > 0) {
        const ssize_t Done = InPlaceWrite ? ::pwrite(Fd, Data, static_cast<size_t>(Left), Written)
                                          : ::write(Fd, Data, static_cast<size_t>(Left));
        if (Done < 0) {
            if (errno == EINTR)
                continue;
            return Fail(Path + QStringLiteral(": ") + ErrnoText(errno));
        }
        Data += Done;
        Left -= Done;
        Written += Done;
    }
    return true;
}

bool TOwnSaveFile::Sync() {
    if (Fd < 0)
        return NotOpen();
    if (::fsync(Fd) != 0)
        return Fail(Path + QStringLiteral(": ") + ErrnoText(errno));
    return true;
}

bool TOwnSaveFile::Commit() {
    if (Fd < 0)
        return NotOpen();
    if (InPlaceWrite) {
        if (::ftruncate(Fd, static_cast<off_t>(Written)) != 0 || ::fsync(Fd) != 0)
            return Fail(Path + QStringLiteral(": ") + ErrnoText(errno));
        const int Closed = ::close(Fd);
        Fd = -1;
        InPlaceWrite = false;
        if (Closed != 0)
            return Fail(Path + QStringLiteral(": ") + ErrnoText(errno));
        return true;
    }
    if (::fsync(Fd) != 0)
        return Fail(Path + QStringLiteral(": ") + ErrnoText(errno));
    // Looked at again: what was put in the file's place meanwhile is refused all the same.
    struct stat Info {};
    QString Refused;
    const TOwnPlace Place = LookAtOwnPlace(Path, Info, Refused);
    if (Place == TOwnPlace::Refused)
        return Fail(Refused, true);
    if (Place == TOwnPlace::Own && ::fchmod(Fd, Info.st_mode & 07777) != 0)
        return Fail(Path + QStringLiteral(": ") + ErrnoText(errno));
    if (::close(Fd) != 0) {
        Fd = -1;
        return Fail(Path + QStringLiteral(": ") + ErrnoText(errno));
    }
    Fd = -1;
    // rename(2) replaces whatever the last level names, a link too, and never follows it.
    if (::rename(Native(Temporary).constData(), Native(Path).constData()) != 0)
        return Fail(Path + QStringLiteral(": ") + ErrnoText(errno));
    Temporary.clear();
    return true;
}

void TOwnSaveFile::Cancel() {
    if (Fd >= 0)
        ::close(Fd);
    Fd = -1;
    if (!Temporary.isEmpty())
        ::unlink(Native(Temporary).constData());
    Temporary.clear();
    InPlaceWrite = false;
    Written = 0;
}

bool SaveOwnFile(const QString& Path, const QByteArray& Bytes, bool InPlace, QString& Error) {
    TOwnSaveFile File(Path);
    if (File.Open(InPlace) && File.Write(Bytes) && File.Commit())
        return true;
    Error = File.Error();
    return false;
}

} // namespace Platform
