#pragma once

#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

// A private PostgreSQL server for tests: its own cluster in a temporary folder, listening on a
// free loopback port (and a socket in the folder), fsync off. Run as the user "nobody" when the
// test runs as root (PostgreSQL refuses root). The cluster gets a role and a database made the
// way docs/desk.md tells a newcomer; connections on loopback are trusted.
//
// Pause stops the server and every backend (SIGSTOP), as a frozen machine would; the destructor
// kills them all.
// The server dies with the thread that made this object (a test killed on its time-out leaves
// no server behind), so make it on a thread that outlives its use.
class TPostgresServer {
public:
    static constexpr const char* ROLE = "tolmar_desk";
    static constexpr const char* DATABASE = "tolmar_desk";

    TPostgresServer();
    ~TPostgresServer();
    TPostgresServer(const TPostgresServer&) = delete;
    TPostgresServer& operator=(const TPostgresServer&) = delete;

    // Empty when the server is up; else what went wrong (tests assert it empty).
    const QString& Problem() const { return Failure; }

    // The libpq connection string of the desk's role and database.
    QString ConnectionString() const;
    // The superuser's, for tests that change the tables by hand.
    QString AdminConnectionString() const;
    int Port() const { return PortNumber; }

    // Fast shutdown, waited for (bounded); Start again on the same folder and port.
    bool Stop();
    bool Start();
    void Pause();
    void Resume();

    // Runs one statement as the superuser in the desk's database; empty on success, else the
    // server's message. First (when given) gets the first value of the first row.
    QString Admin(const QString& Sql, QString* First = nullptr) const;

    // A login role that must give its password (scram-sha-256) over loopback, where every other
    // role is trusted; empty on success, else what went wrong.
    QString AddPasswordRole(const QString& Role, const QString& Password);

private:
    bool RunAsServerUser(const QStringList& Command, QString& Output) const;
    bool WaitReady(int TimeoutMs) const;

    QTemporaryDir Dir;
    QString BinDir;
    QString DataDir;
    QString SocketDir;
    int PortNumber = 0;
    pid_t Pid = -1;
    QString Failure;
};
