#include "http_client.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include <sys/resource.h>

namespace Platform {

namespace {

struct TBodySink {
    QByteArray* Body;
    qint64 Limit;
    bool TooLarge = false;
};

size_t WriteBody(char* Data, size_t Size, size_t Count, void* User) {
    auto* Sink = static_cast<TBodySink*>(User);
    const qint64 Bytes = static_cast<qint64>(Size * Count);
    if (Sink->Body->size() + Bytes > Sink->Limit) {
        Sink->TooLarge = true;
        return 0; // libcurl ends the transfer
    }
    Sink->Body->append(Data, static_cast<qsizetype>(Bytes));
    return Size * Count;
}

// Times in libcurl's messages ("after 3 ms", "after 60001 milliseconds") differ from one
// attempt to the next; without them the same failure always reads the same.
QString StableErrorText(CURLcode Code, const char* Buffer) {
    QString Detail = QString::fromUtf8(Buffer).trimmed();
    static const QRegularExpression Times(QStringLiteral(
        " after \\d+ (ms|milliseconds)( with \\d+ (out of -?\\d+ )?bytes received)?"));
    Detail.remove(Times);
    if (Detail.isEmpty())
        Detail = QString::fromUtf8(curl_easy_strerror(Code));
    return QStringLiteral("(%1) %2").arg(static_cast<int>(Code)).arg(Detail);
}

struct TEasy {
    CURL* Handle = curl_easy_init();
    curl_slist* Headers = nullptr;
    ~TEasy() {
        if (Headers)
            curl_slist_free_all(Headers);
        if (Handle)
            curl_easy_cleanup(Handle);
    }
};

} // namespace

QByteArray THttpResult::Charset() const {
    // Content-Type: type/subtype; param=value; charset="name"
    const QList<QByteArray> Parts = ContentType.split(';');
    for (qsizetype I = 1; I < Parts.size(); ++I) {
        const QByteArray Part = Parts[I].trimmed();
        const qsizetype Eq = Part.indexOf('=');
        if (Eq < 0 || Part.left(Eq).trimmed().toLower() != "charset")
            continue;
        QByteArray Name = Part.mid(Eq + 1).trimmed();
        if (Name.size() >= 2 && Name.startsWith('"') && Name.endsWith('"'))
            Name = Name.mid(1, Name.size() - 2).trimmed();
        return Name.toLower();
    }
    return QByteArray();
}

QString THttpResult::Text() const {
    const QByteArray Name = Charset();
    if (!Name.isEmpty() && Name != "utf-8" && Name != "utf8") {
        QStringDecoder Decoder(Name.constData(), QStringDecoder::Flag::Stateless);
        if (Decoder.isValid())
            return Decoder.decode(Body);
    }
    QStringDecoder Utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    return Utf8.decode(Body);
}

void THttpClient::GlobalInit() {
    static std::once_flag Once;
    std::call_once(Once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

THttpLimits THttpLimits::For(THttpKind Kind) {
    const int T = THttpClient::DEFAULT_TIMEOUT_MS;
    switch (Kind) {
    case THttpKind::KioskStatus:
        return {THttpClient::MAX_STATUS_ANSWER_BYTES, T, T, THttpClient::MAX_REQUEST_MS};
    case THttpKind::KioskTask:
        return {THttpClient::MAX_TASK_ANSWER_BYTES, T, T, THttpClient::MAX_REQUEST_MS};
    case THttpKind::KioskDecision:
        return {THttpClient::MAX_DECISION_ANSWER_BYTES, T, T, THttpClient::MAX_DECISION_MS};
    case THttpKind::General:
        break;
    }
    return {THttpClient::MAX_ANSWER_BYTES, T, T, THttpClient::MAX_REQUEST_MS};
}

THttpClient::THttpClient(THttpKind Kind) : Limits(THttpLimits::For(Kind)) {
    GlobalInit();
}

void THttpClient::RaiseOpenFileLimit() {
    rlimit Limit{};
    if (::getrlimit(RLIMIT_NOFILE, &Limit) == 0 && Limit.rlim_cur < Limit.rlim_max) {
        Limit.rlim_cur = Limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &Limit);
    }
}

int THttpClient::MaxConcurrentRequests() {
    rlimit Limit{};
    if (::getrlimit(RLIMIT_NOFILE, &Limit) != 0 || Limit.rlim_cur == RLIM_INFINITY)
        return 4096;
    const long long Free = static_cast<long long>(Limit.rlim_cur) - RESERVED_DESCRIPTORS;
    return static_cast<int>(std::clamp<long long>(Free / DESCRIPTORS_PER_REQUEST, 1, 4096));
}

THttpResult THttpClient::Get(const QString& Url) const {
    return Perform(Url, nullptr);
}

THttpResult THttpClient::Post(const QString& Url, const QByteArray& Body) const {
    return Perform(Url, &Body);
}

THttpResult THttpClient::Perform(const QString& Url, const QByteArray* PostBody) const {
    THttpResult Result;
    TEasy Easy;
    if (!Easy.Handle) {
        Result.CurlCode = CURLE_FAILED_INIT;
        Result.ErrorText = StableErrorText(CURLE_FAILED_INIT, "");
        return Result;
    }
    CURL* H = Easy.Handle;
    char ErrorBuffer[CURL_ERROR_SIZE] = {0};
    const QByteArray UrlBytes = Url.toUtf8();
    curl_easy_setopt(H, CURLOPT_URL, UrlBytes.constData());
    curl_easy_setopt(H, CURLOPT_ERRORBUFFER, ErrorBuffer);
    // Request threads must not receive signals; name resolution then runs without alarms.
    curl_easy_setopt(H, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(H, CURLOPT_PROTOCOLS_STR, "http,https");
    // Connecting, then the answer: a peer that sends nothing for the response time-out fails
    // then (under one byte a second that long), and one that trickles fails at the overall cap.
    curl_easy_setopt(H, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(Limits.ConnectTimeoutMs));
    curl_easy_setopt(H, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(H, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::max(1, (Limits.ResponseTimeoutMs + 999) / 1000)));
    curl_easy_setopt(H, CURLOPT_TIMEOUT_MS, static_cast<long>(Limits.TotalTimeoutMs));
    // An answer larger than the limit is a failed request: nothing of it is kept.
    const qint64 MaxAnswerBytes = Limits.MaxAnswerBytes;
    TBodySink Sink{&Result.Body, MaxAnswerBytes};
    curl_easy_setopt(H, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MaxAnswerBytes));
    curl_easy_setopt(H, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(H, CURLOPT_WRITEDATA, &Sink);
    if (PostBody) {
        curl_easy_setopt(H, CURLOPT_POST, 1L);
        curl_easy_setopt(H, CURLOPT_POSTFIELDS, PostBody->constData());
        curl_easy_setopt(H, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(PostBody->size()));
        // No "Expect: 100-continue" round trip for large bodies.
        Easy.Headers = curl_slist_append(Easy.Headers, "Expect:");
        if (!ContentType.isEmpty())
            Easy.Headers = curl_slist_append(
                Easy.Headers, QByteArray("Content-Type: " + ContentType.toUtf8()).constData());
        else
            Easy.Headers = curl_slist_append(Easy.Headers, "Content-Type:");
        curl_easy_setopt(H, CURLOPT_HTTPHEADER, Easy.Headers);
    }

    const CURLcode Code = curl_easy_perform(H);
    Result.CurlCode = static_cast<int>(Code);
    if (Code != CURLE_OK) {
        Result.TimedOut = Code == CURLE_OPERATION_TIMEDOUT;
        Result.ErrorText = StableErrorText(Code, ErrorBuffer);
        if (Sink.TooLarge || Code == CURLE_FILESIZE_EXCEEDED)
            Result.ErrorText = QStringLiteral("(%1) Ответ больше %2 байт")
                                   .arg(static_cast<int>(Code))
                                   .arg(MaxAnswerBytes);
        Result.Body.clear();
        Result.Body.squeeze();
        return Result;
    }
    Result.Ok = true;
    curl_easy_getinfo(H, CURLINFO_RESPONSE_CODE, &Result.StatusCode);
    char* Type = nullptr;
    if (curl_easy_getinfo(H, CURLINFO_CONTENT_TYPE, &Type) == CURLE_OK && Type)
        Result.ContentType = QByteArray(Type);
    return Result;
}

THttpError::THttpError(const THttpResult& Result)
    : Message(Result.ErrorText.toUtf8()), WasTimedOut(Result.TimedOut) {}

} // namespace Platform
