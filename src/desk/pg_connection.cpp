#include "desk/pg_connection.h"

#include <QDeadlineTimer>

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>

namespace {

// Milliseconds on QDeadlineTimer's monotonic clock, so a change of the system time neither
// stretches nor cuts a timeout.
qint64 NowMs() {
    return QDeadlineTimer::current().deadline();
}

// libpq's messages end in a line break and may span several lines; simplified() makes one line of
// them. The text is copied, so it outlives the PQfinish() in Fail.
QString ConnMessage(const PGconn* Conn, const char* Fallback) {
    const char* Text = Conn != nullptr ? PQerrorMessage(Conn) : nullptr;
    QString Message = QString::fromUtf8(Text != nullptr && *Text != '\0' ? Text : Fallback);
    return Message.simplified();
}

} // namespace

TPgConnection::TPgConnection(const std::atomic<bool>* Stop, int WakeFd)
    : Stop(Stop), WakeFd(WakeFd) {}

TPgConnection::~TPgConnection() {
    Close();
}

// Clearing the pointer makes a second call harmless, which the destructor, Open and Fail rely on.
void TPgConnection::Close() {
    if (Conn != nullptr) {
        PQfinish(Conn);
        Conn = nullptr;
    }
}

void TPgConnection::Fail(const QString& Message) {
    Close();
    throw TDeskError(Filter.Apply(Message).toStdString());
}

// Returns once the socket has any event; otherwise it throws through Fail, and the connection is
// gone.
void TPgConnection::Wait(TWaitFor For, qint64 Deadline) {
    for (;;) {
        if (Stop != nullptr && Stop->load()) {
            Fail(QStringLiteral("остановлено"));
        }
        const qint64 Left = Deadline - NowMs();
        if (Left <= 0) {
            Fail(QStringLiteral("сервер не ответил вовремя"));
        }
        pollfd Fds[2] = {};
        // Asked anew because libpq may change sockets while connecting, for instance when it moves
        // on to another host.
        Fds[0].fd = PQsocket(Conn);
        if (Fds[0].fd < 0) {
            Fail(ConnMessage(Conn, "нет соединения"));
        }
        Fds[0].events = static_cast<short>(For == TWaitFor::Read    ? POLLIN
                                           : For == TWaitFor::Write ? POLLOUT
                                                                    : POLLIN | POLLOUT);
        nfds_t Count = 1;
        // A readable WakeFd only cuts the poll short, so that the next turn looks at Stop.
        if (WakeFd >= 0) {
            Fds[1].fd = WakeFd;
            Fds[1].events = POLLIN;
            Count = 2;
        }
        // Short slices, so that a stop is seen even without a wake descriptor.
        const int Slice = static_cast<int>(std::min<qint64>(Left, 200));
        // With 450 ms left and a silent socket the slices are about 200, 200 and 50 ms; the next
        // turn finds no time left and throws.
        const int Ready = poll(Fds, Count, Slice);
        if (Ready < 0 && errno != EINTR) {
            Fail(QStringLiteral("poll: %1").arg(errno));
        }
        // Errors and hang-ups count as events too: the libpq call that follows the wait reports
        // them.
        if (Ready > 0 && Fds[0].revents != 0) {
            return;
        }
    }
}

void TPgConnection::Open(const QString& ConnectionString, int TimeoutMs) {
    const TDeskServer Server = TDeskServer::Check(ConnectionString);
    if (!Server.Valid()) {
        Close();
        throw TDeskServerError(Server.Fault().toStdString());
    }
    Open(Server, TimeoutMs);
}

void TPgConnection::Open(const TDeskServer& Server, int TimeoutMs) {
    Close();
    Filter = Server.Filter();
    const qint64 Deadline = NowMs() + TimeoutMs;
    // The parsed pairs, not the string: nothing is pasted into it, and expand_dbname 0 keeps a
    // dbname holding '=' a name, as it is in the string.
    std::vector<const char*> Keywords, Values;
    for (const auto& [Keyword, Value] : Server.Params()) {
        Keywords.push_back(Keyword.constData());
        Values.push_back(Value.constData());
    }
    Keywords.push_back(nullptr);
    Values.push_back(nullptr);
    Conn = PQconnectStartParams(Keywords.data(), Values.data(), 0);
    if (Conn == nullptr) {
        throw TDeskError("нет памяти для соединения");
    }
    if (PQstatus(Conn) == CONNECTION_BAD) {
        Fail(ConnMessage(Conn, "неверная строка соединения"));
    }
    // The server's notices ("relation already exists, skipping") are not for the terminal.
    PQsetNoticeProcessor(
        Conn, [](void*, const char*) {}, nullptr);
    PostgresPollingStatusType State = PGRES_POLLING_WRITING;
    for (;;) {
        if (State == PGRES_POLLING_OK) {
            break;
        }
        if (State == PGRES_POLLING_FAILED) {
            Fail(ConnMessage(Conn, "соединение не установлено"));
        }
        Wait(State == PGRES_POLLING_READING ? TWaitFor::Read : TWaitFor::Write, Deadline);
        State = PQconnectPoll(Conn);
    }
    if (PQsetnonblocking(Conn, 1) != 0) {
        Fail(ConnMessage(Conn, "неблокирующий режим не включился"));
    }
}

TPgRows TPgConnection::Collect(qint64 Deadline) {
    // Sends what is left of the statement, then reads until every result is in.
    for (;;) {
        const int Flushed = PQflush(Conn);
        if (Flushed < 0) {
            Fail(ConnMessage(Conn, "отправка не удалась"));
        }
        if (Flushed == 0) {
            break;
        }
        Wait(TWaitFor::Both, Deadline);
        if (PQconsumeInput(Conn) == 0) {
            Fail(ConnMessage(Conn, "чтение не удалось"));
        }
    }
    TPgRows Rows;
    QString Error;
    QByteArray SqlState;
    for (;;) {
        while (PQisBusy(Conn) != 0) {
            Wait(TWaitFor::Read, Deadline);
            if (PQconsumeInput(Conn) == 0) {
                Fail(ConnMessage(Conn, "чтение не удалось"));
            }
        }
        PGresult* Result = PQgetResult(Conn);
        if (Result == nullptr) {
            break;
        }
        const ExecStatusType Status = PQresultStatus(Result);
        if (Status == PGRES_TUPLES_OK || Status == PGRES_COMMAND_OK) {
            Rows = TPgRows();
            const int RowCount = PQntuples(Result), Columns = PQnfields(Result);
            for (int R = 0; R < RowCount; ++R) {
                std::vector<QString> Row;
                Row.reserve(static_cast<size_t>(Columns));
                for (int C = 0; C < Columns; ++C) {
                    Row.push_back(PQgetisnull(Result, R, C) != 0
                                      ? QString()
                                      : QString::fromUtf8(PQgetvalue(Result, R, C),
                                                          PQgetlength(Result, R, C)));
                }
                Rows.Rows.push_back(std::move(Row));
            }
            Rows.Affected = QByteArray(PQcmdTuples(Result)).toLongLong();
        } else if (Error.isEmpty()) {
            const char* Text = PQresultErrorMessage(Result);
            Error = Filter.Apply(
                QString::fromUtf8(Text != nullptr && *Text != '\0' ? Text : PQresStatus(Status))
                    .simplified());
            const char* State = PQresultErrorField(Result, PG_DIAG_SQLSTATE);
            SqlState = QByteArray(State != nullptr ? State : "");
        }
        PQclear(Result);
    }
    if (PQstatus(Conn) == CONNECTION_BAD) {
        Fail(ConnMessage(Conn, "соединение потеряно"));
    }
    if (!Error.isEmpty()) {
        // The connection is sound; only the statement was refused.
        throw TDeskError(Error.toStdString(), SqlState);
    }
    return Rows;
}

TPgRows TPgConnection::Exec(const char* Sql, const QList<QByteArray>& Params, int TimeoutMs) {
    if (Conn == nullptr) {
        throw TDeskError("нет соединения");
    }
    const qint64 Deadline = NowMs() + TimeoutMs;
    std::vector<const char*> Values;
    Values.reserve(static_cast<size_t>(Params.size()));
    for (const QByteArray& P : Params) {
        // A null QByteArray is sent as SQL NULL, an empty one as an empty string. The pointers
        // lead into Params, and with no lengths given a value ends at its first zero byte.
        Values.push_back(P.isNull() ? nullptr : P.constData());
    }
    if (PQsendQueryParams(Conn, Sql, static_cast<int>(Values.size()), nullptr, Values.data(),
                          nullptr, nullptr, 0) == 0) {
        Fail(ConnMessage(Conn, "запрос не отправлен"));
    }
    return Collect(Deadline);
}

TPgRows TPgConnection::ExecScript(const char* Sql, int TimeoutMs) {
    if (Conn == nullptr) {
        throw TDeskError("нет соединения");
    }
    const qint64 Deadline = NowMs() + TimeoutMs;
    // The server runs the string as one transaction unless the script has transaction commands of
    // its own, so a failing statement undoes those before it.
    if (PQsendQuery(Conn, Sql) == 0) {
        Fail(ConnMessage(Conn, "запрос не отправлен"));
    }
    return Collect(Deadline);
}
