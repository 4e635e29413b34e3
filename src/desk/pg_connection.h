#pragma once

#include "desk/desk_server.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

struct pg_conn;
struct pg_result;

// A fault of the desk's server: it could not be reached, it did not answer in time, or it
// refused a statement. What() is libpq's or the server's message with every value of the
// connection string taken out (TDeskServer::Filter).
class TDeskError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // A statement the server refused (the connection stays open): SqlState is its SQLSTATE.
    TDeskError(const std::string& Message, const QByteArray& SqlState)
        : std::runtime_error(Message), SqlState(SqlState) {}
    // True for an error in the statement's data (class 22: a bad jsonb, uuid or date), which
    // the same data would meet again; any other refusal may pass (rights, a full disk, a lock).
    bool IsDataError() const { return SqlState.startsWith("22"); }

    QByteArray SqlState; // empty when the server was not reached or did not answer
};

// The connection string does not parse: What() is TDeskServer::Fault(), never the string.
class TDeskServerError : public TDeskError {
public:
    using TDeskError::TDeskError;
};

// The rows of one statement, every value as text (NULL as a null QString).
struct TPgRows {
    std::vector<std::vector<QString>> Rows;
    qint64 Affected = 0;
};

// One libpq connection whose every round trip is bounded: it connects and speaks through
// libpq's asynchronous calls and waits on the socket with poll(), so a server that stopped
// answering (SIGSTOP, a dead network) makes a call throw after TimeoutMs instead of hanging.
// A call that fails closes the connection; Open() makes a new one. One thread at a time.
class TPgConnection {
public:
    // Stop, when given, is looked at while waiting: once true, a wait ends at once (throwing).
    explicit TPgConnection(const std::atomic<bool>* Stop = nullptr, int WakeFd = -1);
    ~TPgConnection();
    TPgConnection(const TPgConnection&) = delete;
    TPgConnection& operator=(const TPgConnection&) = delete;

    // Connects with the checked string's keyword/value pairs (its own settings and the TLS mode
    // the desk asks for; the password file and every other setting are libpq's). Every message
    // thrown from here on passes through the string's filter.
    void Open(const TDeskServer& Server, int TimeoutMs);
    // Checks ConnectionString first: TDeskServerError when it does not parse.
    void Open(const QString& ConnectionString, int TimeoutMs);
    void Close();
    bool IsOpen() const { return Conn != nullptr; }

    // One statement with parameters (sent apart from the statement's text, never pasted in).
    TPgRows Exec(const char* Sql, const QList<QByteArray>& Params, int TimeoutMs);
    // Statements without parameters, several separated by ';' (the simple protocol); the rows
    // of the last one.
    TPgRows ExecScript(const char* Sql, int TimeoutMs);

private:
    enum class TWaitFor { Read, Write, Both };
    void Wait(TWaitFor For, qint64 Deadline);
    TPgRows Collect(qint64 Deadline);
    [[noreturn]] void Fail(const QString& Message);

    pg_conn* Conn = nullptr;
    TSecretFilter Filter;
    const std::atomic<bool>* Stop;
    int WakeFd;
};
