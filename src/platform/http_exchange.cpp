#include "platform/http_exchange.h"

#include <QFile>
#include <QRegularExpression>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include <sys/socket.h>

namespace Platform {

namespace {

// Times in libcurl's messages ("after 3 ms", "after 60001 milliseconds") differ from one
// attempt to the next; without them the same failure always reads the same.
QString StableErrorText(CURLcode Code, const char* Buffer) {
    QString Detail = QString::fromUtf8(Buffer).trimmed();
    // Never destroyed: polling threads may still fail requests while the process exits.
    static const QRegularExpression* const Times = new QRegularExpression(QStringLiteral(
        " after \\d+ (ms|milliseconds)( with \\d+ (out of -?\\d+ )?bytes received)?"));
    if (Detail.contains(QStringLiteral(" after ")))
        Detail.remove(*Times);
    if (Detail.isEmpty())
        Detail = QString::fromUtf8(curl_easy_strerror(Code));
    return QStringLiteral("(%1) %2").arg(static_cast<int>(Code)).arg(Detail);
}

// The locks of the shared data, one per kind of data libcurl asks for.
std::array<std::mutex, CURL_LOCK_DATA_LAST> ShareLocks;

void LockShare(CURL*, curl_lock_data Data, curl_lock_access, void*) {
    ShareLocks[static_cast<size_t>(Data) % ShareLocks.size()].lock();
}

void UnlockShare(CURL*, curl_lock_data Data, void*) {
    ShareLocks[static_cast<size_t>(Data) % ShareLocks.size()].unlock();
}

// What every connection to a kiosk is made with: the trust store and the proxy. Generation
// changes with either, so that connections kept from before are not used again.
struct TTrustStore {
    std::mutex Mutex;
    X509_STORE* Store = nullptr;
    bool Made = false;
    QByteArray Proxy;
    // Read without the lock for every request; written under it.
    std::atomic<quint64> Generation{0};
};

TTrustStore& KioskTrust() {
    static TTrustStore* Trust = new TTrustStore; // used until the process ends
    return *Trust;
}

// The system's authorities and, when CaFile is not empty, those of the file. Null with Error set
// when the file cannot be loaded.
X509_STORE* MakeStore(const QString& CaFile, QString& Error) {
    X509_STORE* Store = X509_STORE_new();
    if (!Store) {
        Error = QStringLiteral("нет памяти");
        return nullptr;
    }
    X509_STORE_set_default_paths(Store);
    ERR_clear_error();
    if (!CaFile.isEmpty()) {
        const QByteArray Path = QFile::encodeName(CaFile);
        if (X509_STORE_load_file(Store, Path.constData()) != 1) {
            char Buffer[256] = {0};
            ERR_error_string_n(ERR_peek_last_error(), Buffer, sizeof(Buffer));
            ERR_clear_error();
            Error = QString::fromUtf8(Buffer);
            X509_STORE_free(Store);
            return nullptr;
        }
    }
    return Store;
}

// Hands the shared store to a new TLS context instead of the authorities libcurl would load
// for every connection.
CURLcode UseTrustStore(CURL*, void* SslContext, void* User) {
    auto* Store = static_cast<X509_STORE*>(User);
    if (Store && X509_STORE_up_ref(Store) == 1)
        SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(SslContext), Store);
    return CURLE_OK;
}

} // namespace

QString THttpClient::SetKioskCaFile(const QString& CaFile) {
    QString Error;
    X509_STORE* Store = MakeStore(CaFile, Error);
    if (!Store && !CaFile.isEmpty()) {
        // The system's authorities still hold.
        QString Ignored;
        Store = MakeStore(QString(), Ignored);
    }
    X509_STORE* Old = nullptr;
    {
        TTrustStore& Trust = KioskTrust();
        std::lock_guard Lock(Trust.Mutex);
        Old = Trust.Store;
        Trust.Store = Store;
        Trust.Made = true;
        Trust.Generation.fetch_add(1, std::memory_order_acq_rel);
    }
    if (Old)
        X509_STORE_free(Old);
    return Error;
}

quint64 THttpClient::KioskTrustGeneration() {
    return KioskTrust().Generation.load(std::memory_order_acquire);
}

void THttpClient::SetKioskProxy(const QString& Proxy) {
    TTrustStore& Trust = KioskTrust();
    std::lock_guard Lock(Trust.Mutex);
    const QByteArray Bytes = Proxy.trimmed().toUtf8();
    if (Bytes == Trust.Proxy)
        return;
    Trust.Proxy = Bytes;
    Trust.Generation.fetch_add(1, std::memory_order_acq_rel);
}

QByteArray THttpClient::KioskProxy() {
    TTrustStore& Trust = KioskTrust();
    std::lock_guard Lock(Trust.Mutex);
    return Trust.Proxy;
}

namespace Internal {

CURLSH* SharedData() {
    static CURLSH* Share = [] {
        CURLSH* S = curl_share_init();
        if (S) {
            curl_share_setopt(S, CURLSHOPT_LOCKFUNC, &LockShare);
            curl_share_setopt(S, CURLSHOPT_UNLOCKFUNC, &UnlockShare);
            curl_share_setopt(S, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl_share_setopt(S, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        }
        return S;
    }();
    return Share;
}

X509_STORE* AcquireKioskTrustStore() {
    TTrustStore& Trust = KioskTrust();
    std::lock_guard Lock(Trust.Mutex);
    if (!Trust.Made) {
        QString Ignored;
        Trust.Store = MakeStore(QString(), Ignored);
        Trust.Made = true;
    }
    if (Trust.Store && X509_STORE_up_ref(Trust.Store) == 1)
        return Trust.Store;
    return nullptr;
}

TExchange::~TExchange() {
    if (Headers)
        curl_slist_free_all(Headers);
}

size_t TExchange::WriteBody(char* Data, size_t Size, size_t Count, void* User) {
    auto* Exchange = static_cast<TExchange*>(User);
    const qint64 Bytes = static_cast<qint64>(Size * Count);
    if (Exchange->Body.size() + Bytes > Exchange->MaxAnswerBytes) {
        Exchange->TooLarge = true;
        Exchange->Received = Exchange->Body.size() + Bytes;
        if (Exchange->CutAtCap)
            Exchange->Body.append(
                Data, static_cast<qsizetype>(Exchange->MaxAnswerBytes - Exchange->Body.size()));
        return 0; // libcurl ends the transfer
    }
    Exchange->Body.append(Data, static_cast<qsizetype>(Bytes));
    return Size * Count;
}

// The posted body goes out through a read function with no way back: libcurl cannot rewind it,
// so it never sends a body a second time on its own (a decision is posted once at most).
size_t TExchange::ReadBody(char* Data, size_t Size, size_t Count, void* User) {
    auto* Exchange = static_cast<TExchange*>(User);
    const qint64 Left = Exchange->PostBody ? Exchange->PostBody->size() - Exchange->PostSent : 0;
    const qint64 Bytes = std::min<qint64>(Left, static_cast<qint64>(Size * Count));
    if (Bytes <= 0)
        return 0;
    std::copy_n(Exchange->PostBody->constData() + Exchange->PostSent, Bytes, Data);
    Exchange->PostSent += Bytes;
    return static_cast<size_t>(Bytes);
}

curl_socket_t OpenSocket(void*, curlsocktype, struct curl_sockaddr* Address) {
    const int Socket =
        ::socket(Address->family, Address->socktype | SOCK_CLOEXEC, Address->protocol);
    return Socket >= 0 ? Socket : CURL_SOCKET_BAD;
}

bool TExchange::SetUp(CURL* H, const THttpLimits& Limits, const QString& Url,
                      const QByteArray* APostBody, const QString& ContentType,
                      X509_STORE* TrustStore, const QByteArray* Proxy, bool Fresh) {
    UrlBytes = Url.toUtf8();
    ErrorBuffer[0] = 0;
    Body.clear();
    MaxAnswerBytes = Limits.MaxAnswerBytes;
    CutAtCap = Limits.CutAtCap;
    TooLarge = false;
    Received = 0;
    PostBody = APostBody;
    PostSent = 0;
    if (Headers) {
        curl_slist_free_all(Headers);
        Headers = nullptr;
    }
    bool Ok = true;
    const auto Set = [&Ok](CURLcode Code) { Ok = Ok && Code == CURLE_OK; };
    Set(curl_easy_setopt(H, CURLOPT_URL, UrlBytes.constData()));
    Set(curl_easy_setopt(H, CURLOPT_ERRORBUFFER, ErrorBuffer));
    // Request threads must not receive signals; name resolution then runs without alarms.
    Set(curl_easy_setopt(H, CURLOPT_NOSIGNAL, 1L));
    Set(curl_easy_setopt(H, CURLOPT_PROTOCOLS_STR, "http,https"));
    // Connecting, then the answer: a peer that sends nothing for the response time-out fails
    // then (under one byte a second that long), and one that trickles fails at the overall cap.
    Set(curl_easy_setopt(H, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(Limits.ConnectTimeoutMs)));
    Set(curl_easy_setopt(H, CURLOPT_LOW_SPEED_LIMIT, 1L));
    Set(curl_easy_setopt(H, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(std::max(1, (Limits.ResponseTimeoutMs + 999) / 1000))));
    Set(curl_easy_setopt(H, CURLOPT_TIMEOUT_MS, static_cast<long>(Limits.TotalTimeoutMs)));
    // An answer larger than the limit is a failed request: nothing of it is kept. A kind that
    // keeps a cut answer reads it up to the cap whatever length it announces.
    Set(curl_easy_setopt(H, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(CutAtCap ? 0 : MaxAnswerBytes)));
    Set(curl_easy_setopt(H, CURLOPT_WRITEFUNCTION, &TExchange::WriteBody));
    Set(curl_easy_setopt(H, CURLOPT_WRITEDATA, this));
    Set(curl_easy_setopt(H, CURLOPT_FRESH_CONNECT, Fresh ? 1L : 0L));
    // Kiosks are reached through the configured proxy or directly: an empty text keeps libcurl
    // from taking one from the environment (http_proxy, https_proxy, all_proxy).
    Set(curl_easy_setopt(H, CURLOPT_PROXY, Proxy ? Proxy->constData() : nullptr));
    if (TrustStore) {
        // The shared store replaces the authorities libcurl would read for each connection.
        Set(curl_easy_setopt(H, CURLOPT_CAINFO, nullptr));
        Set(curl_easy_setopt(H, CURLOPT_CAPATH, nullptr));
        Set(curl_easy_setopt(H, CURLOPT_SSL_CTX_FUNCTION, &UseTrustStore));
        Set(curl_easy_setopt(H, CURLOPT_SSL_CTX_DATA, TrustStore));
    }
    if (PostBody) {
        Set(curl_easy_setopt(H, CURLOPT_POST, 1L));
        Set(curl_easy_setopt(H, CURLOPT_READFUNCTION, &TExchange::ReadBody));
        Set(curl_easy_setopt(H, CURLOPT_READDATA, this));
        Set(curl_easy_setopt(H, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(PostBody->size())));
        // No "Expect: 100-continue" round trip for large bodies.
        Headers = curl_slist_append(Headers, "Expect:");
        if (!ContentType.isEmpty())
            Headers = curl_slist_append(
                Headers, QByteArray("Content-Type: " + ContentType.toUtf8()).constData());
        else
            Headers = curl_slist_append(Headers, "Content-Type:");
        Set(curl_easy_setopt(H, CURLOPT_HTTPHEADER, Headers));
    } else {
        Set(curl_easy_setopt(H, CURLOPT_HTTPGET, 1L));
        Set(curl_easy_setopt(H, CURLOPT_HTTPHEADER, nullptr));
    }
    return Ok;
}

THttpResult TExchange::Complete(CURL* H, CURLcode Code) {
    THttpResult Result;
    Result.CurlCode = static_cast<int>(Code);
    if (TooLarge && CutAtCap && Code == CURLE_WRITE_ERROR) {
        Result.Truncated = true;
        Result.ReceivedBytes = Received;
        Code = CURLE_OK;
    } else if (Code != CURLE_OK) {
        Result.TimedOut = Code == CURLE_OPERATION_TIMEDOUT;
        Result.ErrorText = StableErrorText(Code, ErrorBuffer);
        if (TooLarge || Code == CURLE_FILESIZE_EXCEEDED)
            Result.ErrorText = QStringLiteral("(%1) Ответ больше %2 байт")
                                   .arg(static_cast<int>(Code))
                                   .arg(MaxAnswerBytes);
        Body = QByteArray();
        return Result;
    }
    Result.Ok = true;
    Result.CurlCode = 0;
    Result.Body = std::move(Body);
    Body = QByteArray();
    curl_easy_getinfo(H, CURLINFO_RESPONSE_CODE, &Result.StatusCode);
    char* Type = nullptr;
    if (curl_easy_getinfo(H, CURLINFO_CONTENT_TYPE, &Type) == CURLE_OK && Type)
        Result.ContentType = QByteArray(Type);
    return Result;
}

bool TExchange::BrokenKeptConnection(CURL* H, CURLcode Code) const {
    switch (Code) {
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_FAIL_REWIND:
        break;
    default:
        return false;
    }
    long NewConnections = -1;
    long HeaderBytes = -1;
    if (curl_easy_getinfo(H, CURLINFO_NUM_CONNECTS, &NewConnections) != CURLE_OK ||
        curl_easy_getinfo(H, CURLINFO_HEADER_SIZE, &HeaderBytes) != CURLE_OK)
        return false;
    return NewConnections == 0 && HeaderBytes == 0 && Body.isEmpty() && PostSent == 0;
}

} // namespace Internal

} // namespace Platform
