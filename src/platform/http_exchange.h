#pragma once

// Inside the HTTP client: what the blocking client (THttpClient) and the many-kiosk driver
// (THttpMulti) share about one request on a libcurl easy handle. Not for use outside
// src/platform.

#include "platform/http_client.h"

#include <QByteArray>
#include <QString>

#include <curl/curl.h>
#include <openssl/x509.h>

namespace Platform::Internal {

// The process's shared libcurl data for blocking clients: TLS sessions and resolved names,
// each kind under its own lock.
CURLSH* SharedData();

// The authorities trusted for HTTPS kiosks (the system's, plus the configured file), loaded
// once and shared by every connection; each caller gets a reference of its own (release it with
// X509_STORE_free). Null when no store could be made: libcurl's own defaults then apply.
X509_STORE* AcquireKioskTrustStore();

// libcurl's socket opener for every request: the socket is closed on exec, so that a program
// the console starts (the log opened in an editor) holds none of its connections.
curl_socket_t OpenSocket(void* User, curlsocktype Purpose, struct curl_sockaddr* Address);

// One request on one easy handle: the options it sets and the buffers libcurl writes into.
// Lives as long as libcurl works on the request.
class TExchange {
public:
    TExchange() = default;
    ~TExchange();
    TExchange(const TExchange&) = delete;
    TExchange& operator=(const TExchange&) = delete;

    // Sets every option of the request on Handle (options of an earlier request on the same
    // handle are overwritten). PostBody null: a GET. TrustStore null: libcurl's default
    // authorities. Proxy null: libcurl's own choice (the environment's); empty: none. Fresh: a
    // new connection even if one is kept. False when an option cannot be set (then Complete
    // reports the failure).
    bool SetUp(CURL* Handle, const THttpLimits& Limits, const QString& Url,
               const QByteArray* PostBody, const QString& ContentType, X509_STORE* TrustStore,
               const QByteArray* Proxy, bool Fresh);
    // The result of the request that ended with Code.
    THttpResult Complete(CURL* Handle, CURLcode Code);
    // True when the request failed on a kept connection that the server had closed, before
    // anything of the answer arrived and before a byte of a posted body was handed over: it
    // may go again on a new connection without anything reaching the server twice.
    bool BrokenKeptConnection(CURL* Handle, CURLcode Code) const;

private:
    static size_t WriteBody(char* Data, size_t Size, size_t Count, void* User);
    static size_t ReadBody(char* Data, size_t Size, size_t Count, void* User);

    QByteArray UrlBytes;
    char ErrorBuffer[CURL_ERROR_SIZE] = {0};
    QByteArray Body;
    qint64 MaxAnswerBytes = 0;
    bool CutAtCap = false;
    bool TooLarge = false;
    qint64 Received = 0; // bytes that had arrived when an answer over the cap was stopped
    const QByteArray* PostBody = nullptr;
    qint64 PostSent = 0;
    curl_slist* Headers = nullptr;
};

} // namespace Platform::Internal
