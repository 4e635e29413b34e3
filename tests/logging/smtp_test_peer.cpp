/*
 * Runs the Python SMTP server as a child process, prepares certificates for it with openssl and
 * reads back what it recorded. Start launches the script and blocks until it prints its port,
 * which tests then connect to. From there on the two processes exchange results through files in
 * the output directory, and the query methods read those files anew at each call. Stop ends the
 * child, and both the destructor and a repeated Start go through it.
 */
#include "smtp_test_peer.h"

#include "openssl_command.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool WriteText(const QString& Path, const QByteArray& Text) {
    QFile File(Path);
    return File.open(QIODevice::WriteOnly | QIODevice::Truncate) && File.write(Text) == Text.size();
}

QString MakeAuthority(const QString& Dir, const QString& Name) {
    return OpensslCommand::Run(
        Dir,
        QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + OpensslCommand::NewKey(Name) +
            QStringList{
                QStringLiteral("-out"), Name + QStringLiteral(".pem"), QStringLiteral("-days"),
                QStringLiteral("2"), QStringLiteral("-subj"),
                QStringLiteral("/CN=Throwaway test authority ") + Name, QStringLiteral("-addext"),
                QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
}

QString MakeServer(const QString& Dir, const QString& Name, const QString& Authority,
                   const QString& AltName) {
    const QString Extensions = Name + QStringLiteral(".ext");
    if (!WriteText(Dir + QLatin1Char('/') + Extensions,
                   "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=" +
                       AltName.toLatin1() + "\n"))
        return QStringLiteral("cannot write ") + Extensions;
    QString Error = OpensslCommand::Run(
        Dir, QStringList{QStringLiteral("req")} + OpensslCommand::NewKey(Name) +
                 QStringList{QStringLiteral("-out"), Name + QStringLiteral(".csr"),
                             QStringLiteral("-subj"), QStringLiteral("/CN=") + Name});
    if (!Error.isEmpty())
        return Error;
    // With -CAcreateserial openssl makes the authority's serial number file when there is none, so
    // the first signing needs no preparation.
    return OpensslCommand::Run(Dir, {QStringLiteral("x509"), QStringLiteral("-req"),
                                     QStringLiteral("-in"), Name + QStringLiteral(".csr"),
                                     QStringLiteral("-CA"), Authority + QStringLiteral(".pem"),
                                     QStringLiteral("-CAkey"), Authority + QStringLiteral(".key"),
                                     QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                                     Name + QStringLiteral(".pem"), QStringLiteral("-days"),
                                     QStringLiteral("2"), QStringLiteral("-extfile"), Extensions});
}

} // namespace

QString TSmtpTestPeer::MakeCertificates(const QString& Dir) {
    // The braced list is evaluated from left to right and in full before the loop begins. Both
    // authorities therefore exist before the servers they sign, and a failure does not stop the
    // later calls; the first error in the list is the one returned.
    for (const QString& Error :
         {MakeAuthority(Dir, QStringLiteral("ca")), MakeAuthority(Dir, QStringLiteral("other-ca")),
          MakeServer(Dir, QStringLiteral("server"), QStringLiteral("ca"),
                     QStringLiteral("IP:127.0.0.1")),
          MakeServer(Dir, QStringLiteral("untrusted"), QStringLiteral("other-ca"),
                     QStringLiteral("IP:127.0.0.1")),
          MakeServer(Dir, QStringLiteral("wrongname"), QStringLiteral("ca"),
                     QStringLiteral("DNS:mail.example.test"))})
        if (!Error.isEmpty())
            return Error;
    return QString();
}

TSmtpTestPeer::~TSmtpTestPeer() {
    Stop();
}

QString TSmtpTestPeer::Start(const TOptions& Options, const QString& OutDir) {
    // Ends a server left from an earlier Start, so the object owns at most one process.
    Stop();
    Dir = OutDir;
    QDir().mkpath(Dir);
    Process = std::make_unique<QProcess>();
    // Keeps error output apart from the port line; it is read later just to explain a failed
    // start.
    Process->setProcessChannelMode(QProcess::SeparateChannels);
    Process->start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(TEST_SOURCE_DIR "/tests/logging/smtp_test_server.py"),
                    QStringLiteral("--cert"), Options.Certificate, QStringLiteral("--key"),
                    Options.Key, QStringLiteral("--outdir"), Dir, QStringLiteral("--user"),
                    Options.User, QStringLiteral("--password"), Options.Password,
                    QStringLiteral("--drop-first"), QString::number(Options.DropFirst),
                    QStringLiteral("--hold"), Options.Hold, QStringLiteral("--lifetime"),
                    QStringLiteral("120")});
    if (!Process->waitForStarted(10000))
        return QStringLiteral("the SMTP server did not start: ") + Process->errorString();
    QByteArray Output;
    // The port line may arrive in pieces, so output is collected until a line break appears. A
    // hundred rounds of at most 100 ms limit the wait to about ten seconds, and a process that has
    // ended stops it early.
    for (int Round = 0; Round < 100 && !Output.contains('\n'); ++Round) {
        if (Process->state() != QProcess::Running)
            break;
        Process->waitForReadyRead(100);
        Output += Process->readAllStandardOutput();
    }
    // "PORT 40123" and a line break give 40123 below. Without a line break indexOf returns -1,
    // Line is empty and the start counts as failed.
    const QByteArray Line = Output.left(Output.indexOf('\n')).trimmed();
    if (!Line.startsWith("PORT "))
        return QStringLiteral("the SMTP server did not report its port: ") +
               QString::fromLocal8Bit(Output + Process->readAllStandardError());
    ServerPort = Line.mid(5).toInt();
    // toInt gives 0 for text that is not a number, so 0 stands for an unreadable port here.
    return ServerPort > 0 ? QString() : QStringLiteral("bad port line");
}

void TSmtpTestPeer::Stop() {
    if (!Process)
        return;
    // End of input is the server's signal to finish. If it is still running after five seconds it
    // is killed, and the second wait lets the process go before its QProcess is destroyed. Dir and
    // ServerPort keep their values, so the recorded files can still be read after Stop.
    Process->closeWriteChannel();
    if (!Process->waitForFinished(5000)) {
        Process->kill();
        Process->waitForFinished(5000);
    }
    Process.reset();
}

// A file that does not exist yet gives an empty list, so the counts start at zero. Empty parts are
// skipped because the line break at the end would otherwise count as one more line.
QStringList TSmtpTestPeer::ReadLines(const QString& Name) const {
    QFile File(Dir + QLatin1Char('/') + Name);
    if (!File.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(File.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QList<QJsonObject> TSmtpTestPeer::Mails() const {
    QList<QJsonObject> Result;
    // Sorted by file name, so an index into the result does not depend on the order in which the
    // file system lists the directory.
    const QStringList Names =
        QDir(Dir).entryList({QStringLiteral("mail-*.json")}, QDir::Files, QDir::Name);
    for (const QString& Name : Names) {
        QFile File(Dir + QLatin1Char('/') + Name);
        // A file that cannot be opened is left out, while one that is not valid JSON still adds an
        // empty object.
        if (File.open(QIODevice::ReadOnly))
            Result.append(QJsonDocument::fromJson(File.readAll()).object());
    }
    return Result;
}

int TSmtpTestPeer::Connections() const {
    return static_cast<int>(ReadLines(QStringLiteral("connections.log")).size());
}

int TSmtpTestPeer::MailsArrived() const {
    return static_cast<int>(ReadLines(QStringLiteral("data.log")).size());
}

QStringList TSmtpTestPeer::Logins() const {
    return ReadLines(QStringLiteral("auth.log"));
}

// Binding to port 0 lets the system choose a free port, and getsockname tells which one it was.
// The socket never listens and is closed at once, so the port is not reserved for the caller.
// Returns 0 when any step fails.
int FreeLoopbackPort() {
    const int Socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (Socket < 0)
        return 0;
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Address.sin_port = 0;
    socklen_t Length = sizeof(Address);
    int Port = 0;
    if (::bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) == 0 &&
        ::getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length) == 0)
        Port = ntohs(Address.sin_port);
    ::close(Socket);
    return Port;
}
