#pragma once

#include "platform/http_client.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

typedef void CURL;
typedef void CURLM;

namespace Platform {

namespace Internal {
class TExchange;
}

// One kiosk's requests on a THttpMulti: a libcurl handle kept from one request to the next, so
// that its connection stays open between them. One request at a time.
class THttpTransfer {
public:
    THttpTransfer();
    ~THttpTransfer();
    THttpTransfer(const THttpTransfer&) = delete;
    THttpTransfer& operator=(const THttpTransfer&) = delete;

    // The caller's mark, handed back with the result.
    quintptr Tag = 0;
    // True while a request is under way.
    bool Running() const { return Busy; }

private:
    friend class THttpMulti;
    CURL* Easy = nullptr;
    std::unique_ptr<Internal::TExchange> Exchange;
    THttpLimits Limits; // of the request under way, for its one retry
    QString Url;
    QByteArray Proxy;   // taken anew when the kiosks' connection settings change
    bool Kiosk = false; // Store and Proxy are the kiosks'
    quint64 Generation = 0;
    void* Store = nullptr; // the trust store referenced, taken again when it changes
    int Group = -1;        // the multi handle it runs on (THttpMulti::TGroup)
    bool Busy = false;
    bool Retried = false;
    bool Keep = false;  // the connection of the request under way stays open after it
    bool Holds = false; // an open connection is kept for the next request
};

// Many requests at once on the calling thread: libcurl's multi interface over epoll. Every
// request is a THttpClient's (its kind, limits and time-outs), the same as a blocking
// THttpClient::Get would make, connections kept per transfer. Not thread-safe, except Wake.
//
// Transfers are spread over several libcurl multi handles of GROUP_SIZE transfers each, all on
// one epoll: libcurl walks every connection of a multi handle whenever a finished transfer leaves
// it, so with a thousand kiosks on one handle that walk, twice a poll, would cost more than the
// poll itself.
class THttpMulti {
public:
    // Keeps up to MaxKeptConnections open connections. Throws std::runtime_error when libcurl's
    // multi handle or the operating system's event objects cannot be made.
    explicit THttpMulti(int MaxKeptConnections);
    ~THttpMulti();
    THttpMulti(const THttpMulti&) = delete;
    THttpMulti& operator=(const THttpMulti&) = delete;

    // Starts a GET of Url on Transfer (which must not be running) with Client's settings; false
    // when it could not be started (nothing is under way then).
    bool Get(THttpTransfer& Transfer, const THttpClient& Client, const QString& Url);

    struct TDone {
        THttpTransfer* Transfer = nullptr;
        THttpResult Result;
    };
    // Waits at most TimeoutMs (below 0: without limit) for the network, libcurl's timers or
    // Wake, lets libcurl work, and appends the requests that ended to Done. Returns after one
    // such round, whether or not a request ended.
    void Wait(int TimeoutMs, std::vector<TDone>& Done);
    // Ends a Wait under way, or the next one, at once. Any thread may call it.
    void Wake();
    // Requests under way.
    int Running() const { return Under; }

    // Descriptors that this driver's requests and kept connections may hold (default: no
    // limit), with up to MaxRunning requests under way at once. A request's connection is kept
    // after it only while kept connections leave DESCRIPTORS_PER_REQUEST for each of
    // MaxRunning requests; otherwise it is closed when the request ends, so that idle
    // connections give way and no request ever lacks a socket.
    void SetDescriptorBudget(int Descriptors, int MaxRunning);
    // Connections kept open between requests now, or promised to requests under way.
    int KeptConnections() const { return Promised; }

    static constexpr int GROUP_SIZE = 32;

private:
    struct TGroup {
        THttpMulti* Owner = nullptr;
        int Index = 0;
        CURLM* Multi = nullptr;
        long TimerMs = -1;     // libcurl's timer as last set, from TimerSetAt; -1: none
        qint64 TimerSetAt = 0; // steady clock, milliseconds
        int Members = 0;
        bool Touched = false; // worked on in this Wait
    };

    // What the epoll holds of a socket, by descriptor. A connection's socket opened here stays
    // in the epoll while its connection is kept between requests (libcurl lets go of it at the
    // end of every request, and takes it up again at the next): that saves two system calls a
    // request. Its closing is seen here, so a descriptor number used again by a new socket is
    // never taken for the old one.
    struct TSocket {
        uint64_t Data = 0;   // the event's data as it was added: group and socket
        uint32_t Events = 0; // as it was added
        bool Added = false;  // in the epoll
        bool Wanted = false; // libcurl watches it now
        bool Ours = false;   // opened and closed through SocketHooks
    };
    friend struct SocketHooks;
    TSocket* SocketState(int Socket);

    static int OnSocket(CURL* Easy, int Socket, int What, void* User, void* SocketData);
    static int OnTimer(CURLM* Multi, long TimeoutMs, void* User);
    void Collect(TGroup& Group, std::vector<TDone>& Done);
    void Touch(size_t Group);
    void Release();
    bool Start(THttpTransfer& Transfer, bool Fresh);
    void Finish(THttpTransfer& Transfer);

    std::vector<std::unique_ptr<TGroup>> Groups;
    std::vector<TSocket> Sockets;
    std::vector<size_t> Touched;
    int NextGroup = 0;
    int Poller = -1;
    int Waker = -1;
    int Under = 0;
    int Budget = -1; // below 0: no limit
    int MaxUnder = 0;
    int Promised = 0;
};

} // namespace Platform
