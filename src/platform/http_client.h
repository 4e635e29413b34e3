#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// HTTP client on libcurl. A client is made for one exchange and is not shared between threads;
// any number of threads may each use clients of their own. The connection outlives the client:
// libcurl handles, each with its open connection, are kept per server after a request and taken
// by the next client that asks the same server, so that a kiosk asked twice a poll is connected
// to once (HTTP/1.1 keep-alive) and an HTTPS kiosk sees one handshake, not one per request.
// TLS sessions and resolved names are shared between all handles.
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
    // The answer was larger than its kind's cap and the kind keeps a cut answer
    // (THttpLimits::CutAtCap): Body holds the first bytes up to the cap, ReceivedBytes what had
    // arrived when reading stopped.
    bool Truncated = false;
    qint64 ReceivedBytes = 0;

    // The body decoded by the charset named in Content-Type; UTF-8 when none is named or the
    // named one is unknown. Invalid bytes become U+FFFD.
    QString Text() const;
    // The charset named in Content-Type, lower case, or empty.
    QByteArray Charset() const;
};

// What a request is for. Each kind has its own answer cap and time-outs, all set here in one
// table (THttpLimits::For), so that whoever makes a client only names the kind.
enum class THttpKind {
    General,       // the face-match service and anything without a kind of its own
    KioskStatus,   // a kiosk's status check: a few bytes of JSON
    KioskTask,     // a kiosk's task fetch: a task with two photos
    KioskDecision, // the operator's decision posted to a kiosk (the window's or the poster's
                   // thread)
};

struct THttpLimits {
    // The largest answer body taken; a larger one fails the request, unless CutAtCap.
    qint64 MaxAnswerBytes = 0;
    // Time allowed for connecting.
    int ConnectTimeoutMs = 0;
    // Time allowed without a byte arriving once connected (libcurl's low-speed limit: under one
    // byte a second for this long; whole seconds, at least one).
    int ResponseTimeoutMs = 0;
    // The whole request at most, for a peer that trickles a byte at a time.
    int TotalTimeoutMs = 0;
    // A larger answer is read up to the cap and kept, cut (THttpResult::Truncated), instead of
    // failing the request: a status check whose answer is a large error page still has an
    // answer to show.
    bool CutAtCap = false;

    static THttpLimits For(THttpKind Kind);
};

class THttpClient {
public:
    static constexpr int DEFAULT_TIMEOUT_MS = 60000;
    // The largest answer body taken by a General client; a larger one fails the request.
    static constexpr qint64 MAX_ANSWER_BYTES = 64LL * 1024 * 1024;
    // Caps of the kiosk answers: a status or decision answer is a few bytes of JSON, a task
    // carries two photos. A decision's answer beyond its cap is cut, not failed: the kiosk
    // took the decision, and its status says so.
    static constexpr qint64 MAX_STATUS_ANSWER_BYTES = 64LL * 1024;
    static constexpr qint64 MAX_DECISION_ANSWER_BYTES = 64LL * 1024;
    // A task's two photos as JPEG, a camera photo of up to 8 MiB (a 12 MP frame at the highest
    // quality) and a passport scan of up to 6 MiB (a page at 600 dpi in colour), are 18.7 MiB of
    // Base64 (a third more than the pictures); with the escapes a kiosk may write ("\/") and the
    // task's other members, under 20 MiB. A larger task answer fails the request.
    static constexpr qint64 MAX_TASK_ANSWER_BYTES = 20LL * 1024 * 1024;
    // Overall caps: a poll request at most 10 minutes, the decision post (which holds the
    // window) at most 2.
    static constexpr int MAX_REQUEST_MS = 10 * 60 * 1000;
    static constexpr int MAX_DECISION_MS = 2 * 60 * 1000;

    // Descriptors one request may hold at once (its socket, and the resolver's pair when a
    // host name is looked up), and those kept free for everything else (log, window, mail).
    static constexpr int DESCRIPTORS_PER_REQUEST = 3;
    static constexpr int RESERVED_DESCRIPTORS = 128;

    explicit THttpClient(THttpKind Kind = THttpKind::General);

    // Raises the soft limit on open descriptors to the hard limit (once, at start).
    static void RaiseOpenFileLimit();
    // Descriptors that requests and kept connections may hold together: the soft limit less
    // RESERVED_DESCRIPTORS (4 * MAX_CONCURRENT_REQUESTS when there is no limit).
    static int DescriptorBudget();
    // How many requests may be under way at once within the process's descriptor limit.
    static int MaxConcurrentRequests();
    // Descriptors a kiosk at Url holds at most while it is polled with its connection kept
    // open: the socket, and the resolver's pair while a host name is looked up. A host given
    // as an address (and no proxy) is never looked up, so such a kiosk holds its socket alone.
    static int DescriptorsPerKiosk(const QString& Url);
    static constexpr int MAX_CONCURRENT_REQUESTS = 4096;

    // The proxy of every kiosk request and decision ("http://host:port", as libcurl takes it);
    // empty: none. The environment's proxy variables never apply to kiosks. Set at start, on
    // the main thread; connections kept from before are not used again.
    static void SetKioskProxy(const QString& Proxy);
    static QByteArray KioskProxy();

    // Initialises libcurl (and the TLS library under it) once for the process. Clients do it
    // themselves, but it belongs on the main thread before other threads start: that thread
    // also runs the library's clean-up at exit.
    static void GlobalInit();

    // Authorities trusted for HTTPS kiosks (status checks, task fetches, decisions): the
    // system's, plus those of the PEM file CaFile when it is not empty. Loaded once here and
    // shared by every connection made afterwards; connections kept from before are closed.
    // Returns the reason when the file cannot be loaded (the system's authorities then hold
    // alone), or an empty text.
    static QString SetKioskCaFile(const QString& CaFile);
    // Changes with every SetKioskCaFile (handles kept under an older store are not reused).
    static quint64 KioskTrustGeneration();
    // Closes every kept connection (for tests and after a change of trusted authorities).
    static void CloseKeptConnections();

    // Content type sent with a POST ("Content-Type" header); nothing is sent when empty.
    void SetContentType(const QString& Value) { ContentType = Value; }
    const QString& GetContentType() const { return ContentType; }

    // Time allowed for connecting, without a byte arriving once connected, and for the whole
    // request (see THttpLimits). Defaults: those of the client's kind.
    void SetConnectTimeoutMs(int Value) { Limits.ConnectTimeoutMs = Value; }
    void SetResponseTimeoutMs(int Value) { Limits.ResponseTimeoutMs = Value; }
    void SetTotalTimeoutMs(int Value) { Limits.TotalTimeoutMs = Value; }
    int GetConnectTimeoutMs() const { return Limits.ConnectTimeoutMs; }
    int GetResponseTimeoutMs() const { return Limits.ResponseTimeoutMs; }
    int GetTotalTimeoutMs() const { return Limits.TotalTimeoutMs; }

    void SetMaxAnswerBytes(qint64 Value) { Limits.MaxAnswerBytes = Value; }
    qint64 GetMaxAnswerBytes() const { return Limits.MaxAnswerBytes; }

    THttpResult Get(const QString& Url) const;
    THttpResult Post(const QString& Url, const QByteArray& Body) const;

private:
    friend class THttpMulti;

    THttpResult Perform(const QString& Url, const QByteArray* PostBody) const;
    // True for the kinds that talk to kiosks (they trust the kiosks' authorities).
    bool ForKiosk() const { return Kind != THttpKind::General; }

    QString ContentType;
    THttpKind Kind = THttpKind::General;
    THttpLimits Limits;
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
