#include "http_client.h"

#include "platform/http_exchange.h"

#include <QList>
#include <QStringDecoder>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include <arpa/inet.h>
#include <sys/resource.h>

namespace Platform {

namespace {

// Easy handles kept after their request, each with the connection it left open, by server
// ("scheme://host:port"). A handle is taken by one request at a time and given back after it.
class THandleCache {
public:
    // Handles kept in all, and per server (a kiosk is asked by one request thread and by the
    // window at most at once); beyond that a handle and its connection are closed.
    static constexpr int MAX_KEPT = 2048;
    static constexpr size_t MAX_KEPT_PER_SERVER = 4;

    static THandleCache& Instance() {
        static THandleCache* Cache = new THandleCache; // used until the process ends
        return *Cache;
    }

    // A kept handle for Server made under trust store Generation, or a new one; null when none
    // can be made.
    CURL* Take(const QByteArray& Server, quint64 Generation) {
        {
            std::lock_guard Lock(Mutex);
            const auto Found = Idle.find(Server);
            if (Found != Idle.end() && !Found->second.empty()) {
                const TKept Kept = Found->second.back();
                Found->second.pop_back();
                if (Found->second.empty())
                    Idle.erase(Found);
                --Count;
                if (Kept.Generation == Generation)
                    return Kept.Handle;
                curl_easy_cleanup(Kept.Handle);
            }
        }
        CURL* Handle = curl_easy_init();
        if (Handle) {
            if (CURLSH* Share = Internal::SharedData())
                curl_easy_setopt(Handle, CURLOPT_SHARE, Share);
            curl_easy_setopt(Handle, CURLOPT_OPENSOCKETFUNCTION, &Internal::OpenSocket);
        }
        return Handle;
    }

    // Keeps Handle for the next request to Server, or closes it when enough are kept: kept
    // connections and the requests under way (DESCRIPTORS_PER_REQUEST each) stay within the
    // descriptor budget, so that a kept connection never costs a request its socket.
    void Give(const QByteArray& Server, quint64 Generation, CURL* Handle) {
        {
            std::lock_guard Lock(Mutex);
            const int Room = Budget - THttpClient::DESCRIPTORS_PER_REQUEST * UnderWay;
            std::vector<TKept>& List = Idle[Server];
            if (Count < std::min(MAX_KEPT, Room) && List.size() < MAX_KEPT_PER_SERVER) {
                List.push_back({Handle, Generation});
                ++Count;
                return;
            }
            if (List.empty())
                Idle.erase(Server);
        }
        curl_easy_cleanup(Handle);
    }

    // A request begins or ends (it holds its own descriptors meanwhile).
    void Begin() {
        std::lock_guard Lock(Mutex);
        ++UnderWay;
    }
    void End() {
        std::lock_guard Lock(Mutex);
        --UnderWay;
    }
    void SetBudget(int Descriptors) {
        std::lock_guard Lock(Mutex);
        Budget = Descriptors;
    }

    void Clear() {
        std::map<QByteArray, std::vector<TKept>> All;
        {
            std::lock_guard Lock(Mutex);
            All.swap(Idle);
            Count = 0;
        }
        for (const auto& [Server, List] : All)
            for (const TKept& Kept : List)
                curl_easy_cleanup(Kept.Handle);
    }

private:
    struct TKept {
        CURL* Handle;
        quint64 Generation;
    };
    std::mutex Mutex;
    std::map<QByteArray, std::vector<TKept>> Idle;
    int Count = 0;
    int UnderWay = 0;
    int Budget = THttpClient::DescriptorBudget();
};

// "scheme://host:port" of Url, in small letters (the part before the path); Url itself when it
// has no scheme.
QByteArray ServerOf(const QByteArray& Url) {
    const qsizetype Scheme = Url.indexOf("://");
    if (Scheme < 0)
        return Url;
    qsizetype End = Scheme + 3;
    while (End < Url.size() && Url[End] != '/' && Url[End] != '?' && Url[End] != '#')
        ++End;
    return Url.left(End).toLower();
}

// A handle taken from the cache for one request, given back (or closed) afterwards.
class TKeptHandle {
public:
    TKeptHandle(QByteArray AServer, quint64 AGeneration)
        : Server(std::move(AServer)), Generation(AGeneration),
          Handle(THandleCache::Instance().Take(Server, Generation)) {
        THandleCache::Instance().Begin();
    }
    ~TKeptHandle() {
        THandleCache::Instance().End();
        if (Handle)
            THandleCache::Instance().Give(Server, Generation, Handle);
    }
    TKeptHandle(const TKeptHandle&) = delete;
    TKeptHandle& operator=(const TKeptHandle&) = delete;
    CURL* Get() const { return Handle; }

private:
    QByteArray Server;
    quint64 Generation;
    CURL* Handle;
};

// A reference to the kiosks' trust store for the time of one request.
class TStoreRef {
public:
    explicit TStoreRef(bool Wanted)
        : Store(Wanted ? Internal::AcquireKioskTrustStore() : nullptr) {}
    ~TStoreRef() {
        if (Store)
            X509_STORE_free(Store);
    }
    TStoreRef(const TStoreRef&) = delete;
    TStoreRef& operator=(const TStoreRef&) = delete;
    X509_STORE* Get() const { return Store; }

private:
    X509_STORE* Store;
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
        return {THttpClient::MAX_STATUS_ANSWER_BYTES, T, T, THttpClient::MAX_REQUEST_MS, true};
    case THttpKind::KioskTask:
        return {THttpClient::MAX_TASK_ANSWER_BYTES, T, T, THttpClient::MAX_REQUEST_MS};
    case THttpKind::KioskDecision:
        return {THttpClient::MAX_DECISION_ANSWER_BYTES, T, T, THttpClient::MAX_DECISION_MS, true};
    case THttpKind::General:
        break;
    }
    return {THttpClient::MAX_ANSWER_BYTES, T, T, THttpClient::MAX_REQUEST_MS};
}

THttpClient::THttpClient(THttpKind AKind) : Kind(AKind), Limits(THttpLimits::For(AKind)) {
    GlobalInit();
}

void THttpClient::RaiseOpenFileLimit() {
    rlimit Limit{};
    if (::getrlimit(RLIMIT_NOFILE, &Limit) == 0 && Limit.rlim_cur < Limit.rlim_max) {
        Limit.rlim_cur = Limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &Limit);
    }
    THandleCache::Instance().SetBudget(DescriptorBudget());
}

int THttpClient::DescriptorBudget() {
    constexpr long long MOST = 4LL * MAX_CONCURRENT_REQUESTS * DESCRIPTORS_PER_REQUEST;
    rlimit Limit{};
    if (::getrlimit(RLIMIT_NOFILE, &Limit) != 0 || Limit.rlim_cur == RLIM_INFINITY)
        return static_cast<int>(MOST);
    const long long Free = static_cast<long long>(Limit.rlim_cur) - RESERVED_DESCRIPTORS;
    return static_cast<int>(std::clamp<long long>(Free, DESCRIPTORS_PER_REQUEST, MOST));
}

int THttpClient::MaxConcurrentRequests() {
    return std::clamp(DescriptorBudget() / DESCRIPTORS_PER_REQUEST, 1, MAX_CONCURRENT_REQUESTS);
}

int THttpClient::DescriptorsPerKiosk(const QString& Url) {
    if (!KioskProxy().isEmpty())
        return DESCRIPTORS_PER_REQUEST;
    const QByteArray Host = QUrl(Url).host().toLatin1();
    unsigned char Address[sizeof(in6_addr)];
    if (::inet_pton(AF_INET, Host.constData(), Address) == 1 ||
        ::inet_pton(AF_INET6, Host.constData(), Address) == 1)
        return 1;
    return DESCRIPTORS_PER_REQUEST;
}

THttpResult THttpClient::Get(const QString& Url) const {
    return Perform(Url, nullptr);
}

THttpResult THttpClient::Post(const QString& Url, const QByteArray& Body) const {
    return Perform(Url, &Body);
}

void THttpClient::CloseKeptConnections() {
    THandleCache::Instance().Clear();
}

THttpResult THttpClient::Perform(const QString& Url, const QByteArray* PostBody) const {
    const QByteArray UrlBytes = Url.toUtf8();
    const quint64 Generation = KioskTrustGeneration();
    const TStoreRef Store(ForKiosk());
    const QByteArray Proxy = ForKiosk() ? KioskProxy() : QByteArray();
    TKeptHandle Kept(ServerOf(UrlBytes), Generation);
    Internal::TExchange Exchange;
    if (!Kept.Get())
        return Exchange.Complete(nullptr, CURLE_FAILED_INIT);
    CURL* H = Kept.Get();
    // A kept connection that the server has closed in the meantime gets one more try on a new
    // connection, when nothing can have reached the server twice (see BrokenKeptConnection).
    for (int Attempt = 0;; ++Attempt) {
        const bool Fresh = Attempt > 0;
        if (!Exchange.SetUp(H, Limits, Url, PostBody, ContentType, Store.Get(),
                            ForKiosk() ? &Proxy : nullptr, Fresh))
            return Exchange.Complete(H, CURLE_BAD_FUNCTION_ARGUMENT);
        const CURLcode Code = curl_easy_perform(H);
        if (Attempt == 0 && Exchange.BrokenKeptConnection(H, Code))
            continue;
        return Exchange.Complete(H, Code);
    }
}

THttpError::THttpError(const THttpResult& Result)
    : Message(Result.ErrorText.toUtf8()), WasTimedOut(Result.TimedOut) {}

} // namespace Platform
