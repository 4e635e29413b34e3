#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// HTTP client on libcurl, one easy handle per request, so that any number of threads may each
// use a client of their own. A client is not shared between threads.
namespace Platform {

// What one request brought back.
struct THttpResult {
    // The request reached the server and an answer (of any status) was read.
    bool Ok = false;
    // The request failed because a time-out ran out (connecting or waiting for the answer).
    bool TimedOut = false;
    // libcurl's result code (0 when Ok).
    int CurlCode = 0;
    // HTTP status of the answer (0 when there was none). Callers may ignore it.
    long StatusCode = 0;
    // The value of the answer's Content-Type header, as sent.
    QByteArray ContentType;
    // The answer's body bytes, as sent.
    QByteArray Body;
    // The transport failure, stable for one kind of failure (no varying times in it), e.g.
    // "(7) Failed to connect to 127.0.0.1 port 9: Couldn't connect to server". Empty when Ok.
    QString ErrorText;

    // The body decoded by the charset named in Content-Type; UTF-8 when none is named or the
    // named one is unknown. Invalid bytes become U+FFFD.
    QString Text() const;
    // The charset named in Content-Type, lower case, or empty.
    QByteArray Charset() const;
};

class THttpClient {
public:
    static constexpr int DEFAULT_TIMEOUT_MS = 60000;
    // The largest answer body taken; a larger one fails the request.
    static constexpr qint64 MAX_ANSWER_BYTES = 64LL * 1024 * 1024;

    THttpClient();

    // Initialises libcurl (and the TLS library under it) once for the process. Clients do it
    // themselves, but it belongs on the main thread before other threads start: that thread
    // also runs the library's clean-up at exit.
    static void GlobalInit();

    // Content type sent with a POST ("Content-Type" header); nothing is sent when empty.
    void SetContentType(const QString& Value) { ContentType = Value; }
    const QString& GetContentType() const { return ContentType; }

    // Time allowed for connecting, and for the answer once connected (the whole request is
    // bounded by their sum). Defaults: 60000 ms each.
    void SetConnectTimeoutMs(int Value) { ConnectTimeoutMs = Value; }
    void SetResponseTimeoutMs(int Value) { ResponseTimeoutMs = Value; }
    int GetConnectTimeoutMs() const { return ConnectTimeoutMs; }
    int GetResponseTimeoutMs() const { return ResponseTimeoutMs; }

    void SetMaxAnswerBytes(qint64 Value) { MaxAnswerBytes = Value; }

    THttpResult Get(const QString& Url) const;
    THttpResult Post(const QString& Url, const QByteArray& Body) const;

private:
    THttpResult Perform(const QString& Url, const QByteArray* PostBody) const;

    QString ContentType;
    int ConnectTimeoutMs = DEFAULT_TIMEOUT_MS;
    int ResponseTimeoutMs = DEFAULT_TIMEOUT_MS;
    qint64 MaxAnswerBytes = MAX_ANSWER_BYTES;
};

// Raised by callers that turn a failed THttpResult into an exception.
class THttpError : public std::exception {
public:
    explicit THttpError(const THttpResult& Result);
    const char* what() const noexcept override { return Message.constData(); }
    QString Text() const { return QString::fromUtf8(Message); }
    bool TimedOut() const { return WasTimedOut; }

private:
    QByteArray Message;
    bool WasTimedOut = false;
};

} // namespace Platform
