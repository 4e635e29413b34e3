#include "platform/http_multi.h"

#include "platform/http_exchange.h"

#include <curl/curl.h>

#include <chrono>
#include <stdexcept>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Platform {

namespace {

qint64 NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

THttpTransfer::THttpTransfer() = default;

THttpTransfer::~THttpTransfer() {
    // The multi handle has let go of the handle by now (THttpMulti's destructor, or the end of
    // its request).
    if (Easy)
        curl_easy_cleanup(Easy);
    if (Store)
        X509_STORE_free(static_cast<X509_STORE*>(Store));
}

THttpMulti::THttpMulti(int MaxKeptConnections) {
    THttpClient::GlobalInit();
    Multi = curl_multi_init();
    Poller = ::epoll_create1(EPOLL_CLOEXEC);
    Waker = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event Event{};
    Event.events = EPOLLIN;
    Event.data.fd = Waker;
    if (!Multi || Poller < 0 || Waker < 0 ||
        ::epoll_ctl(Poller, EPOLL_CTL_ADD, Waker, &Event) != 0) {
        Release();
        throw std::runtime_error("Нельзя создать опрос многих соединений");
    }
    curl_multi_setopt(Multi, CURLMOPT_SOCKETFUNCTION, &THttpMulti::OnSocket);
    curl_multi_setopt(Multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(Multi, CURLMOPT_TIMERFUNCTION, &THttpMulti::OnTimer);
    curl_multi_setopt(Multi, CURLMOPT_TIMERDATA, this);
    // Every kiosk keeps its connection open between polls.
    curl_multi_setopt(Multi, CURLMOPT_MAXCONNECTS,
                      static_cast<long>(std::max(1, MaxKeptConnections)));
}

THttpMulti::~THttpMulti() {
    Release();
}

void THttpMulti::Release() {
    // Handles still in the multi handle are let go of with it; their transfers are destroyed
    // by their owner afterwards.
    if (Multi)
        curl_multi_cleanup(Multi);
    Multi = nullptr;
    if (Poller >= 0)
        ::close(Poller);
    if (Waker >= 0)
        ::close(Waker);
    Poller = Waker = -1;
}

int THttpMulti::OnSocket(CURL*, int Socket, int What, void* User, void*) {
    auto* Self = static_cast<THttpMulti*>(User);
    if (What == CURL_POLL_REMOVE) {
        ::epoll_ctl(Self->Poller, EPOLL_CTL_DEL, Socket, nullptr);
        return 0;
    }
    epoll_event Event{};
    Event.data.fd = Socket;
    if (What & CURL_POLL_IN)
        Event.events |= EPOLLIN;
    if (What & CURL_POLL_OUT)
        Event.events |= EPOLLOUT;
    if (::epoll_ctl(Self->Poller, EPOLL_CTL_MOD, Socket, &Event) != 0)
        ::epoll_ctl(Self->Poller, EPOLL_CTL_ADD, Socket, &Event);
    return 0;
}

int THttpMulti::OnTimer(CURLM*, long TimeoutMs, void* User) {
    auto* Self = static_cast<THttpMulti*>(User);
    Self->TimerMs = TimeoutMs;
    Self->TimerSetAt = NowMs();
    return 0;
}

bool THttpMulti::Get(THttpTransfer& Transfer, const THttpClient& Client, const QString& Url) {
    if (Transfer.Busy)
        return false;
    if (!Transfer.Easy) {
        Transfer.Easy = curl_easy_init();
        if (!Transfer.Easy)
            return false;
        curl_easy_setopt(Transfer.Easy, CURLOPT_PRIVATE, &Transfer);
        // libcurl prunes its whole name cache at the end of every transfer that may keep entries
        // for a while; with a thousand kiosks on their own ports that scan costs more than the
        // look-up it saves (kiosk addresses are mostly numeric anyway).
        curl_easy_setopt(Transfer.Easy, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    }
    if (!Transfer.Exchange)
        Transfer.Exchange = std::make_unique<Internal::TExchange>();
    if (Transfer.Store) {
        X509_STORE_free(static_cast<X509_STORE*>(Transfer.Store));
        Transfer.Store = nullptr;
    }
    if (Client.ForKiosk())
        Transfer.Store = Internal::AcquireKioskTrustStore();
    // A connection kept from under other trusted authorities is not used again.
    const quint64 Generation = THttpClient::KioskTrustGeneration();
    const bool Fresh = Transfer.Generation != Generation;
    Transfer.Generation = Generation;
    Transfer.Limits = Client.Limits;
    Transfer.Url = Url;
    Transfer.Retried = false;
    return Start(Transfer, Fresh);
}

bool THttpMulti::Start(THttpTransfer& Transfer, bool Fresh) {
    if (!Transfer.Exchange->SetUp(Transfer.Easy, Transfer.Limits, Transfer.Url, nullptr, QString(),
                                  static_cast<X509_STORE*>(Transfer.Store), Fresh))
        return false;
    if (curl_multi_add_handle(Multi, Transfer.Easy) != CURLM_OK)
        return false;
    Transfer.Busy = true;
    ++Under;
    return true;
}

void THttpMulti::Finish(THttpTransfer& Transfer) {
    curl_multi_remove_handle(Multi, Transfer.Easy);
    Transfer.Busy = false;
    --Under;
}

void THttpMulti::Wake() {
    const uint64_t One = 1;
    [[maybe_unused]] const ssize_t Written = ::write(Waker, &One, sizeof(One));
}

void THttpMulti::Wait(int TimeoutMs, std::vector<TDone>& Done) {
    int Running = 0;
    // libcurl's timer, when it runs out before the caller's time-out.
    int Timeout = TimeoutMs;
    bool TimerDue = false;
    if (TimerMs >= 0) {
        const qint64 Left = std::max<qint64>(0, TimerSetAt + TimerMs - NowMs());
        if (Timeout < 0 || Left <= Timeout) {
            Timeout = static_cast<int>(Left);
            TimerDue = true;
        }
    }
    constexpr int MAX_EVENTS = 256;
    epoll_event Events[MAX_EVENTS];
    const int Count = ::epoll_wait(Poller, Events, MAX_EVENTS, Timeout);
    for (int I = 0; I < Count; ++I) {
        const int Socket = Events[I].data.fd;
        if (Socket == Waker) {
            uint64_t Value = 0;
            [[maybe_unused]] const ssize_t Read = ::read(Waker, &Value, sizeof(Value));
            continue;
        }
        int Flags = 0;
        if (Events[I].events & (EPOLLIN | EPOLLHUP))
            Flags |= CURL_CSELECT_IN;
        if (Events[I].events & EPOLLOUT)
            Flags |= CURL_CSELECT_OUT;
        if (Events[I].events & EPOLLERR)
            Flags |= CURL_CSELECT_ERR;
        curl_multi_socket_action(Multi, Socket, Flags, &Running);
    }
    if (TimerDue && TimerMs >= 0 && NowMs() >= TimerSetAt + TimerMs) {
        TimerMs = -1;
        curl_multi_socket_action(Multi, CURL_SOCKET_TIMEOUT, 0, &Running);
    }
    Collect(Done);
}

void THttpMulti::Collect(std::vector<TDone>& Done) {
    int Queued = 0;
    while (CURLMsg* Message = curl_multi_info_read(Multi, &Queued)) {
        if (Message->msg != CURLMSG_DONE)
            continue;
        CURL* Easy = Message->easy_handle;
        const CURLcode Code = Message->data.result;
        THttpTransfer* Transfer = nullptr;
        curl_easy_getinfo(Easy, CURLINFO_PRIVATE, &Transfer);
        if (!Transfer)
            continue;
        Finish(*Transfer);
        // A kept connection the kiosk had closed: once more on a new one.
        if (!Transfer->Retried && Transfer->Exchange->BrokenKeptConnection(Easy, Code)) {
            Transfer->Retried = true;
            if (Start(*Transfer, true))
                continue;
        }
        Done.push_back({Transfer, Transfer->Exchange->Complete(Easy, Code)});
    }
}

} // namespace Platform
