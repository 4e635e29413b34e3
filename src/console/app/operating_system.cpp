/*
 * Wraps the Linux calls the console relies on: an abstract socket used as a lock, /proc, peer
 * credentials, allocator tuning and the account database. The functions share no state; a
 * descriptor from TakeMachineLock belongs to the caller until ReleaseMachineLock closes it.
 * Failures come back as plain values such as -1, false or an empty result.
 */
#include "console/app/operating_system.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <malloc.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace OperatingSystem {
namespace {

QString ProcessFileName(const QString& ProcDir) {
    QString Target = QFile::symLinkTarget(ProcDir + QStringLiteral("/exe"));
    if (!Target.isEmpty()) {
        // The kernel adds this ending when the executable was removed or replaced while running;
        // without the cut such a process would no longer match by name.
        Target.remove(QRegularExpression(QStringLiteral(" \\(deleted\\)$")));
        return QFileInfo(Target).fileName();
    }
    QFile Cmdline(ProcDir + QStringLiteral("/cmdline"));
    if (!Cmdline.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray Args = Cmdline.read(4096);
    // Arguments in cmdline end with a zero byte, so this is the first one. Kernel threads have an
    // empty cmdline and get an empty name.
    const QByteArray First = Args.left(Args.indexOf('\0'));
    return QFileInfo(QString::fromLocal8Bit(First)).fileName();
}

} // namespace

qintptr TakeMachineLock(const QString& Name, bool& AlreadyHeld) {
    AlreadyHeld = false;
    // Close-on-exec keeps programs started from here from inheriting the descriptor, which would
    // hold the lock after the console ends.
    const int Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Fd < 0) {
        return -1;
    }
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    // An abstract name: a leading zero byte, then the name; nothing on disk to clean up.
    const QByteArray Bytes = Name.toUtf8().left(sizeof(Address.sun_path) - 1);
    std::memcpy(Address.sun_path + 1, Bytes.constData(), static_cast<size_t>(Bytes.size()));
    // Only the bytes in use are counted, as trailing zeros would become part of an abstract name:
    // a 10-byte name gives 2 + 1 + 10 = 13.
    const socklen_t Length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + Bytes.size());
    if (::bind(Fd, reinterpret_cast<sockaddr*>(&Address), Length) != 0) {
        // Saved first, because close may change errno.
        const int Error = errno;
        ::close(Fd);
        AlreadyHeld = Error == EADDRINUSE;
        return -1;
    }
    return Fd;
}

void ReleaseMachineLock(qintptr Lock) {
    if (Lock != -1) {
        ::close(static_cast<int>(Lock));
    }
}

QList<TProcess> RunningProcesses() {
    QDir Proc(QStringLiteral("/proc"));
    if (!Proc.exists()) {
        return {};
    }
    QList<quint32> Pids;
    for (const QString& Entry : Proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool IsNumber = false;
        const quint32 Pid = Entry.toUInt(&IsNumber);
        if (IsNumber) {
            Pids.append(Pid);
        }
    }
    // The listing is ordered as text, with 10 before 9, hence the numeric sort.
    std::sort(Pids.begin(), Pids.end());
    QList<TProcess> Processes;
    for (quint32 Pid : Pids) {
        // A process that ended since the listing stays in the result with an empty name.
        Processes.append({Pid, ProcessFileName(QStringLiteral("/proc/%1").arg(Pid))});
    }
    return Processes;
}

bool PeerIsSameUser(qintptr SocketDescriptor) {
    struct ucred Credentials {};
    socklen_t Length = sizeof(Credentials);
    if (getsockopt(static_cast<int>(SocketDescriptor), SOL_SOCKET, SO_PEERCRED, &Credentials,
                   &Length) != 0) {
        return false;
    }
    return Credentials.uid == getuid();
}

void KeepLargeBlocksOutOfTheHeap() {
    ::mallopt(M_MMAP_THRESHOLD, LARGE_BLOCK_BYTES);
}

QString LoginUserName() {
    // A variable that is set but empty still wins and gives an empty name.
    if (qEnvironmentVariableIsSet("USERNAME")) {
        return qEnvironmentVariable("USERNAME");
    }
    // The entry is in static storage that a later call may overwrite, so the name is copied at
    // once.
    if (const passwd* Entry = getpwuid(getuid())) {
        return QString::fromLocal8Bit(Entry->pw_name);
    }
    return qEnvironmentVariable("USER");
}

QString LoginDomain() {
    if (qEnvironmentVariableIsSet("USERDOMAIN")) {
        return qEnvironmentVariable("USERDOMAIN");
    }
    return QHostInfo::localDomainName();
}

} // namespace OperatingSystem
