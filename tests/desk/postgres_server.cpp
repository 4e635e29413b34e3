#include "desk/postgres_server.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

// The newest installed server's programs (Debian keeps each major version apart).
QString FindBinDir() {
    const QDir Root(QStringLiteral("/usr/lib/postgresql"));
    QStringList Versions = Root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(Versions.begin(), Versions.end(),
              [](const QString& A, const QString& B) { return A.toInt() > B.toInt(); });
    for (const QString& Version : Versions) {
        const QString Bin = Root.filePath(Version + QStringLiteral("/bin"));
        if (QFile::exists(Bin + QStringLiteral("/postgres"))) {
            return Bin;
        }
    }
    return QString();
}

// A loopback port nobody listens on now.
int FreePort() {
    const int Fd = socket(AF_INET, SOCK_STREAM, 0);
    if (Fd < 0) {
        return 0;
    }
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof(Address);
    int Port = 0;
    if (bind(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) == 0 &&
        getsockname(Fd, reinterpret_cast<sockaddr*>(&Address), &Length) == 0) {
        Port = ntohs(Address.sin_port);
    }
    close(Fd);
    return Port;
}

struct TServerUser {
    bool Switch = false;
    uid_t Uid = 0;
    gid_t Gid = 0;
};

TServerUser ServerUser() {
    TServerUser User;
    if (geteuid() != 0) {
        return User;
    }
    const passwd* Nobody = getpwnam("nobody");
    if (Nobody != nullptr) {
        User.Switch = true;
        User.Uid = Nobody->pw_uid;
        User.Gid = Nobody->pw_gid;
    }
    return User;
}

// Starts Command (argv) in a process group of its own as the server's user, its output to
// LogPath; the child's id, or -1.
pid_t Spawn(const QStringList& Command, const QString& LogPath) {
    std::vector<QByteArray> Args;
    for (const QString& Arg : Command) {
        Args.push_back(Arg.toLocal8Bit());
    }
    std::vector<char*> Argv;
    for (QByteArray& Arg : Args) {
        Argv.push_back(Arg.data());
    }
    Argv.push_back(nullptr);
    const QByteArray Log = LogPath.toLocal8Bit();
    const TServerUser User = ServerUser();
    const pid_t Child = fork();
    if (Child != 0) {
        return Child;
    }
    // The child: only async-signal-safe calls from here on.
    setpgid(0, 0);
    const int Out = open(Log.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (Out >= 0) {
        dup2(Out, 1);
        dup2(Out, 2);
        close(Out);
    }
    const int In = open("/dev/null", O_RDONLY);
    if (In >= 0) {
        dup2(In, 0);
        close(In);
    }
    if (User.Switch &&
        (setgroups(0, nullptr) != 0 || setgid(User.Gid) != 0 || setuid(User.Uid) != 0)) {
        _exit(126);
    }
    // A test killed on its time-out takes its server along (set after the change of user,
    // which clears it).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    execv(Argv[0], Argv.data());
    _exit(127);
}

bool WaitExit(pid_t Pid, int TimeoutMs, int* Status = nullptr) {
    const QDeadlineTimer Deadline(TimeoutMs);
    while (!Deadline.hasExpired()) {
        int S = 0;
        const pid_t Done = waitpid(Pid, &S, WNOHANG);
        if (Done == Pid) {
            if (Status != nullptr) {
                *Status = S;
            }
            return true;
        }
        QThread::msleep(20);
    }
    return false;
}

// Sends Signal to the server and to every process it started: each backend is a process group
// of its own, so a signal to the server's group would miss them.
void SignalAll(pid_t Server, int Signal) {
    kill(Server, Signal);
    const QStringList Entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& Entry : Entries) {
        bool Number = false;
        const pid_t Pid = Entry.toInt(&Number);
        if (!Number) {
            continue;
        }
        QFile Stat(QStringLiteral("/proc/%1/stat").arg(Pid));
        if (!Stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // "pid (name) state ppid ...": the name may hold spaces, so read after the last ')'.
        const QByteArray Text = Stat.readAll();
        const QList<QByteArray> Fields = Text.mid(Text.lastIndexOf(')') + 2).split(' ');
        if (Fields.size() > 1 && Fields[1].toInt() == Server) {
            kill(Pid, Signal);
        }
    }
}

} // namespace

TPostgresServer::TPostgresServer() {
    BinDir = FindBinDir();
    if (BinDir.isEmpty() || !Dir.isValid()) {
        Failure = QStringLiteral("PostgreSQL not installed, or no temporary folder");
        return;
    }
    DataDir = Dir.filePath(QStringLiteral("data"));
    SocketDir = Dir.filePath(QStringLiteral("socket"));
    QDir().mkpath(SocketDir);
    const TServerUser User = ServerUser();
    if (User.Switch) {
        for (const QString& Path : {Dir.path(), SocketDir}) {
            if (chown(Path.toLocal8Bit().constData(), User.Uid, User.Gid) != 0) {
                Failure = QStringLiteral("chown failed: ") + Path;
                return;
            }
        }
    }
    QString Output;
    if (!RunAsServerUser({BinDir + QStringLiteral("/initdb"), QStringLiteral("-D"), DataDir,
                          QStringLiteral("-U"), QStringLiteral("postgres"),
                          QStringLiteral("--auth=trust"), QStringLiteral("-E"),
                          QStringLiteral("UTF8"), QStringLiteral("--locale=C"),
                          QStringLiteral("--no-sync")},
                         Output)) {
        Failure = QStringLiteral("initdb failed: ") + Output;
        return;
    }
    PortNumber = FreePort();
    if (!Start()) {
        return;
    }
    // What docs/desk.md tells a newcomer to do as the server's superuser.
    const QString Role = QString::fromLatin1(ROLE);
    for (const QString& Sql :
         {QStringLiteral("CREATE ROLE %1 LOGIN").arg(Role),
          QStringLiteral("CREATE DATABASE %1 OWNER %2").arg(QString::fromLatin1(DATABASE), Role)}) {
        PGconn* Conn = PQconnectdb(QStringLiteral("host=%1 port=%2 dbname=postgres user=postgres")
                                       .arg(SocketDir)
                                       .arg(PortNumber)
                                       .toUtf8()
                                       .constData());
        PGresult* Result = PQexec(Conn, Sql.toUtf8().constData());
        if (PQresultStatus(Result) != PGRES_COMMAND_OK) {
            Failure = QString::fromUtf8(PQerrorMessage(Conn));
        }
        PQclear(Result);
        PQfinish(Conn);
        if (!Failure.isEmpty()) {
            return;
        }
    }
}

TPostgresServer::~TPostgresServer() {
    if (Pid > 0) {
        SignalAll(Pid, SIGCONT);
        SignalAll(Pid, SIGKILL);
        WaitExit(Pid, 5000);
    }
}

bool TPostgresServer::RunAsServerUser(const QStringList& Command, QString& Output) const {
    const QString LogPath = Dir.filePath(QStringLiteral("command.log"));
    QFile::remove(LogPath);
    const pid_t Child = Spawn(Command, LogPath);
    int Status = 0;
    const bool Ended = Child > 0 && WaitExit(Child, 120000, &Status);
    QFile Log(LogPath);
    if (Log.open(QIODevice::ReadOnly)) {
        Output = QString::fromLocal8Bit(Log.readAll());
    }
    if (!Ended && Child > 0) {
        kill(Child, SIGKILL);
        WaitExit(Child, 5000);
    }
    return Ended && WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

bool TPostgresServer::Start() {
    if (Pid > 0) {
        return true;
    }
    Pid = Spawn({BinDir + QStringLiteral("/postgres"), QStringLiteral("-D"), DataDir,
                 QStringLiteral("-k"), SocketDir, QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                 QStringLiteral("-p"), QString::number(PortNumber), QStringLiteral("-F"),
                 QStringLiteral("-c"), QStringLiteral("max_connections=30"), QStringLiteral("-c"),
                 QStringLiteral("shared_buffers=16MB")},
                Dir.filePath(QStringLiteral("postgres.log")));
    if (Pid <= 0 || !WaitReady(30000)) {
        QFile Log(Dir.filePath(QStringLiteral("postgres.log")));
        Log.open(QIODevice::ReadOnly);
        Failure =
            QStringLiteral("postgres did not start: ") + QString::fromLocal8Bit(Log.readAll());
        return false;
    }
    return true;
}

bool TPostgresServer::WaitReady(int TimeoutMs) const {
    const QDeadlineTimer Deadline(TimeoutMs);
    const QByteArray Info = AdminConnectionString().toUtf8() + " connect_timeout=2";
    while (!Deadline.hasExpired()) {
        if (PQping(Info.constData()) == PQPING_OK) {
            return true;
        }
        int Status = 0;
        if (waitpid(Pid, &Status, WNOHANG) == Pid) {
            return false; // the server ended
        }
        QThread::msleep(50);
    }
    return false;
}

bool TPostgresServer::Stop() {
    if (Pid <= 0) {
        return true;
    }
    SignalAll(Pid, SIGCONT);
    kill(Pid, SIGINT); // fast shutdown: connections are cut, the cluster stays sound
    bool Ended = WaitExit(Pid, 15000);
    if (!Ended) {
        SignalAll(Pid, SIGKILL);
        Ended = WaitExit(Pid, 5000);
    }
    Pid = -1;
    return Ended;
}

void TPostgresServer::Pause() {
    if (Pid > 0) {
        SignalAll(Pid, SIGSTOP);
    }
}

void TPostgresServer::Resume() {
    if (Pid > 0) {
        SignalAll(Pid, SIGCONT);
    }
}

QString TPostgresServer::ConnectionString() const {
    return QStringLiteral("host=127.0.0.1 port=%1 dbname=%2 user=%3")
        .arg(PortNumber)
        .arg(QString::fromLatin1(DATABASE), QString::fromLatin1(ROLE));
}

QString TPostgresServer::AdminConnectionString() const {
    return QStringLiteral("host=127.0.0.1 port=%1 dbname=%2 user=postgres")
        .arg(PortNumber)
        .arg(QString::fromLatin1(DATABASE));
}

QString TPostgresServer::Admin(const QString& Sql, QString* First) const {
    PGconn* Conn = PQconnectdb(
        (AdminConnectionString() + QStringLiteral(" connect_timeout=5")).toUtf8().constData());
    QString Problem;
    if (PQstatus(Conn) != CONNECTION_OK) {
        Problem = QString::fromUtf8(PQerrorMessage(Conn));
    } else {
        PGresult* Result = PQexec(Conn, Sql.toUtf8().constData());
        const ExecStatusType Status = PQresultStatus(Result);
        if (Status != PGRES_COMMAND_OK && Status != PGRES_TUPLES_OK) {
            Problem = QString::fromUtf8(PQresultErrorMessage(Result));
        } else if (First != nullptr && PQntuples(Result) > 0 && PQnfields(Result) > 0) {
            *First = QString::fromUtf8(PQgetvalue(Result, 0, 0));
        }
        PQclear(Result);
    }
    PQfinish(Conn);
    return Problem;
}

QString TPostgresServer::AddPasswordRole(const QString& Role, const QString& Password) {
    const QString Quoted = QStringLiteral("\"%1\"").arg(Role);
    QString Problem =
        Admin(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(Quoted, Password));
    if (!Problem.isEmpty()) {
        return Problem;
    }
    // The first line that matches decides: this one goes before the trusting ones.
    QFile Hba(DataDir + QStringLiteral("/pg_hba.conf"));
    if (!Hba.open(QIODevice::ReadWrite)) {
        return Hba.errorString();
    }
    const QByteArray Rest = Hba.readAll();
    Hba.seek(0);
    Hba.write(QStringLiteral("host all %1 127.0.0.1/32 scram-sha-256\n").arg(Quoted).toUtf8() +
              Rest);
    Hba.close();
    Problem = Admin(QStringLiteral("SELECT pg_reload_conf()"));
    if (!Problem.isEmpty()) {
        return Problem;
    }
    // The server reloads its rules a moment later: until then a wrong password still gets in.
    const QByteArray Probe = QStringLiteral("host=127.0.0.1 port=%1 dbname=%2 user='%3' "
                                            "password=not-%4 connect_timeout=2")
                                 .arg(PortNumber)
                                 .arg(QString::fromLatin1(DATABASE), Role, Password)
                                 .toUtf8();
    const QDeadlineTimer Deadline(10000);
    while (!Deadline.hasExpired()) {
        PGconn* Conn = PQconnectdb(Probe.constData());
        const bool Refused = PQstatus(Conn) != CONNECTION_OK;
        PQfinish(Conn);
        if (Refused) {
            return QString();
        }
        QThread::msleep(20);
    }
    return QStringLiteral("the server did not take the password rule");
}
