#include "platform/http_multi.h"

#include "platform/http_exchange.h"

#include <curl/curl.h>

#include <algorithm>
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

// libcurl's socket opener and closer for this driver's connections.
struct SocketHooks {
    static curl_socket_t Open(void* User, curlsocktype Purpose, struct curl_sockaddr* Address) {
        const curl_socket_t Socket = Internal::OpenSocket(nullptr, Purpose, Address);
        if (Socket != CURL_SOCKET_BAD) {
            if (THttpMulti::TSocket* State = static_cast<THttpMulti*>(User)->SocketState(Socket))
                *State = THttpMulti::TSocket{.Ours = true};
        }
        return Socket;
    }
    static int Close(void* User, curl_socket_t Socket) {
        // Closing the socket takes it out of the epoll as well.
        if (THttpMulti::TSocket* State = static_cast<THttpMulti*>(User)->SocketState(Socket))
            *State = THttpMulti::TSocket{};
        return ::close(Socket);
    }
};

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
    Poller = ::epoll_create1(EPOLL_CLOEXEC);
    Waker = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event Event{};
    Event.events = EPOLLIN;
    Event.data.u64 = 0; // sockets carry their group's number plus one
    bool Ok = Poller >= 0 && Waker >= 0 && ::epoll_ctl(Poller, EPOLL_CTL_ADD, Waker, &Event) == 0;
    const int Count = std::max(1, (MaxKeptConnections + GROUP_SIZE - 1) / GROUP_SIZE);
    for (int I = 0; Ok && I < Count; ++I) {
        auto Group = std::make_unique<TGroup>();
        Group->Owner = this;
        Group->Index = I;
        Group->Multi = curl_multi_init();
        if (!Group->Multi) {
            Ok = false;
            break;
        }
        curl_multi_setopt(Group->Multi, CURLMOPT_SOCKETFUNCTION, &THttpMulti::OnSocket);
        curl_multi_setopt(Group->Multi, CURLMOPT_SOCKETDATA, Group.get());
        curl_multi_setopt(Group->Multi, CURLMOPT_TIMERFUNCTION, &THttpMulti::OnTimer);
        curl_multi_setopt(Group->Multi, CURLMOPT_TIMERDATA, Group.get());
        // Every kiosk keeps its connection open between polls (and may have a second one
        // opening while the first is closed).
        curl_multi_setopt(Group->Multi, CURLMOPT_MAXCONNECTS, static_cast<long>(2 * GROUP_SIZE));
        Groups.push_back(std::move(Group));
    }
    if (!Ok) {
        Release();
        throw std::runtime_error("Нельзя создать опрос многих соединений");
    }
}

THttpMulti::~THttpMulti() {
    Release();
}

void THttpMulti::Release() {
    // Handles still in a multi handle are let go of with it; their transfers are destroyed by
    // their owner afterwards.
    for (const auto& Group : Groups)
        if (Group->Multi)
            curl_multi_cleanup(Group->Multi);
    Groups.clear();
    if (Poller >= 0)
        ::close(Poller);
    if (Waker >= 0)
        ::close(Waker);
    Poller = Waker = -1;
}

THttpMulti::TSocket* THttpMulti::SocketState(int Socket) {
    if (Socket < 0)
        return nullptr;
    if (static_cast<size_t>(Socket) >= Sockets.size()) {
        try {
            Sockets.resize(static_cast<size_t>(Socket) + 1);
        } catch (...) {
            return nullptr;
        }
    }
    return &Sockets[static_cast<size_t>(Socket)];
}

int THttpMulti::OnSocket(CURL*, int Socket, int What, void* User, void*) {
    auto* Group = static_cast<TGroup*>(User);
    THttpMulti& Owner = *Group->Owner;
    const int Poller = Owner.Poller;
    TSocket Unknown;
    TSocket* State = Owner.SocketState(Socket);
    if (State == nullptr)
        State = &Unknown;
    if (What == CURL_POLL_REMOVE) {
        State->Wanted = false;
        // A socket of our own stays in the epoll until it is closed or has something to say;
        // any other (a resolver's) leaves it now, since its closing is not seen here.
        if (!State->Ours || !State->Added) {
            ::epoll_ctl(Poller, EPOLL_CTL_DEL, Socket, nullptr);
            State->Added = false;
        }
        return 0;
    }
    epoll_event Event{};
    Event.data.u64 =
        (static_cast<uint64_t>(Group->Index + 1) << 32) | static_cast<uint32_t>(Socket);
    if (What & CURL_POLL_IN)
        Event.events |= EPOLLIN;
    if (What & CURL_POLL_OUT)
        Event.events |= EPOLLOUT;
    State->Wanted = true;
    if (State->Ours && State->Added && State->Events == Event.events &&
        State->Data == Event.data.u64)
        return 0; // in the epoll as it is wanted (a kept connection's next request)
    // Added or changed; a socket not known to be in the epoll is added, and changed when the
    // epoll has it after all (and the other way round).
    const int First = State->Added ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    const int Second = State->Added ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    if (::epoll_ctl(Poller, First, Socket, &Event) == 0 ||
        ::epoll_ctl(Poller, Second, Socket, &Event) == 0) {
        State->Added = true;
        State->Events = Event.events;
        State->Data = Event.data.u64;
    }
    return 0;
}

int THttpMulti::OnTimer(CURLM*, long TimeoutMs, void* User) {
    auto* Group = static_cast<TGroup*>(User);
    Group->TimerMs = TimeoutMs;
    Group->TimerSetAt = NowMs();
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
        curl_easy_setopt(Transfer.Easy, CURLOPT_OPENSOCKETFUNCTION, &SocketHooks::Open);
        curl_easy_setopt(Transfer.Easy, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(Transfer.Easy, CURLOPT_CLOSESOCKETFUNCTION, &SocketHooks::Close);
        curl_easy_setopt(Transfer.Easy, CURLOPT_CLOSESOCKETDATA, this);
    }
    if (Transfer.Group < 0 || Transfer.Group >= static_cast<int>(Groups.size())) {
        // The group with the fewest transfers, so that groups stay even.
        int Best = NextGroup % static_cast<int>(Groups.size());
        for (int I = 0; I < static_cast<int>(Groups.size()); ++I)
            if (Groups[I]->Members < Groups[Best]->Members)
                Best = I;
        Transfer.Group = Best;
        ++Groups[Best]->Members;
        NextGroup = Best + 1;
    }
    if (!Transfer.Exchange)
        Transfer.Exchange = std::make_unique<Internal::TExchange>();
    // A connection kept from under other trusted authorities is not used again; the store is
    // taken anew only then (not for every request).
    const quint64 Generation = THttpClient::KioskTrustGeneration();
    const bool Fresh = Transfer.Generation != Generation;
    Transfer.Generation = Generation;
    if (Fresh || Transfer.Kiosk != Client.ForKiosk()) {
        if (Transfer.Store)
            X509_STORE_free(static_cast<X509_STORE*>(Transfer.Store));
        Transfer.Store = Client.ForKiosk() ? Internal::AcquireKioskTrustStore() : nullptr;
        Transfer.Proxy = Client.ForKiosk() ? THttpClient::KioskProxy() : QByteArray();
        Transfer.Kiosk = Client.ForKiosk();
    }
    Transfer.Limits = Client.Limits;
    Transfer.Url = Url;
    Transfer.Retried = false;
    return Start(Transfer, Fresh);
}

void THttpMulti::SetDescriptorBudget(int Descriptors, int MaxRunning) {
    Budget = Descriptors;
    MaxUnder = std::max(0, MaxRunning);
}

bool THttpMulti::Start(THttpTransfer& Transfer, bool Fresh) {
    // Kept connections come after the sockets of the requests that may be under way; a
    // transfer that holds one keeps it, others get one while there is room.
    if (Transfer.Holds) {
        Transfer.Keep = true;
    } else {
        Transfer.Keep =
            Budget < 0 || Promised + 1 + THttpClient::DESCRIPTORS_PER_REQUEST * MaxUnder <= Budget;
        if (Transfer.Keep)
            ++Promised;
    }
    Transfer.Holds = false;
    const auto Drop = [&] {
        if (Transfer.Keep)
            --Promised;
        Transfer.Keep = false;
    };
    if (!Transfer.Exchange->SetUp(Transfer.Easy, Transfer.Limits, Transfer.Url, nullptr, QString(),
                                  static_cast<X509_STORE*>(Transfer.Store),
                                  Transfer.Kiosk ? &Transfer.Proxy : nullptr, Fresh) ||
        curl_easy_setopt(Transfer.Easy, CURLOPT_FORBID_REUSE, Transfer.Keep ? 0L : 1L) !=
            CURLE_OK ||
        curl_multi_add_handle(Groups[Transfer.Group]->Multi, Transfer.Easy) != CURLM_OK) {
        Drop();
        return false;
    }
    Transfer.Busy = true;
    ++Under;
    return true;
}

void THttpMulti::Finish(THttpTransfer& Transfer) {
    curl_multi_remove_handle(Groups[Transfer.Group]->Multi, Transfer.Easy);
    Transfer.Busy = false;
    --Under;
}

void THttpMulti::Wake() {
    const uint64_t One = 1;
    [[maybe_unused]] const ssize_t Written = ::write(Waker, &One, sizeof(One));
}

void THttpMulti::Wait(int TimeoutMs, std::vector<TDone>& Done) {
    int Running = 0;
    // The groups' timers, when one runs out before the caller's time-out.
    int Timeout = TimeoutMs;
    const qint64 Now = NowMs();
    for (const auto& Group : Groups) {
        if (Group->TimerMs < 0)
            continue;
        const qint64 Left = std::max<qint64>(0, Group->TimerSetAt + Group->TimerMs - Now);
        if (Timeout < 0 || Left < Timeout)
            Timeout = static_cast<int>(Left);
    }
    constexpr int MAX_EVENTS = 256;
    epoll_event Events[MAX_EVENTS];
    const int Count = ::epoll_wait(Poller, Events, MAX_EVENTS, Timeout);
    // Only a group that libcurl worked on can have finished transfers.
    Touched.clear();
    for (int I = 0; I < Count; ++I) {
        const uint64_t Data = Events[I].data.u64;
        if (Data == 0) {
            uint64_t Value = 0;
            [[maybe_unused]] const ssize_t Read = ::read(Waker, &Value, sizeof(Value));
            continue;
        }
        const size_t Group = static_cast<size_t>(Data >> 32) - 1;
        if (Group >= Groups.size())
            continue;
        const int Socket = static_cast<int>(static_cast<uint32_t>(Data));
        if (static_cast<size_t>(Socket) < Sockets.size()) {
            TSocket& State = Sockets[static_cast<size_t>(Socket)];
            if (State.Ours && State.Added && !State.Wanted) {
                // A kept connection between requests: the kiosk closed it (or sent what nobody
                // asked for). It leaves the epoll; libcurl finds it dead at the next request.
                ::epoll_ctl(Poller, EPOLL_CTL_DEL, Socket, nullptr);
                State.Added = false;
                continue;
            }
        }
        int Flags = 0;
        if (Events[I].events & (EPOLLIN | EPOLLHUP))
            Flags |= CURL_CSELECT_IN;
        if (Events[I].events & EPOLLOUT)
            Flags |= CURL_CSELECT_OUT;
        if (Events[I].events & EPOLLERR)
            Flags |= CURL_CSELECT_ERR;
        curl_multi_socket_action(Groups[Group]->Multi, Socket, Flags, &Running);
        Touch(Group);
    }
    const qint64 After = NowMs();
    for (size_t Group = 0; Group < Groups.size(); ++Group) {
        TGroup& G = *Groups[Group];
        if (G.TimerMs >= 0 && After >= G.TimerSetAt + G.TimerMs) {
            G.TimerMs = -1;
            curl_multi_socket_action(G.Multi, CURL_SOCKET_TIMEOUT, 0, &Running);
            Touch(Group);
        }
    }
    for (const size_t Group : Touched) {
        Groups[Group]->Touched = false;
        Collect(*Groups[Group], Done);
    }
}

void THttpMulti::Touch(size_t Group) {
    if (!Groups[Group]->Touched) {
        Groups[Group]->Touched = true;
        Touched.push_back(Group);
    }
}

void THttpMulti::Collect(TGroup& Group, std::vector<TDone>& Done) {
    int Queued = 0;
    while (CURLMsg* Message = curl_multi_info_read(Group.Multi, &Queued)) {
        if (Message->msg != CURLMSG_DONE)
            continue;
        CURL* Easy = Message->easy_handle;
        const CURLcode Code = Message->data.result;
        THttpTransfer* Transfer = nullptr;
        curl_easy_getinfo(Easy, CURLINFO_PRIVATE, &Transfer);
        if (!Transfer)
            continue;
        Finish(*Transfer);
        // The connection stays open after a request that ended well and was to keep it.
        Transfer->Holds = Transfer->Keep && Code == CURLE_OK;
        if (Transfer->Keep && !Transfer->Holds)
            --Promised;
        Transfer->Keep = false;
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
