#pragma once

#include <httplib.h>

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>

// The TCP connections one simulated kiosk has accepted, over every server it runs in turn (a
// kiosk switched off and on again keeps counting). Each connection is registered while it is open,
// so that it can be broken from outside.
class TSimConnections {
public:
    struct TCounts {
        std::uint64_t Accepted = 0; // connections taken since the kiosk started
        int Open = 0;               // of them, open now
    };

    TCounts Counts() const;
    // Breaks every connection open now (shutdown of its socket: the peer sees it closed, the
    // serving thread sees the end of its stream), calls Wake so that answers held on them can
    // return, then waits up to WaitMs for those connections to end. Returns how many it broke.
    int BreakAll(const std::function<void()>& Wake, int WaitMs);
    // True when the connection served on the calling thread has been broken.
    static bool CurrentBroken();
    // Breaks the connection served on the calling thread (bytes the peer sent and nobody read
    // are thrown away with it).
    static void BreakCurrent();

private:
    friend class TSimServer;
    struct TEntry {
        std::uint64_t Number = 0; // order of acceptance, never reused
        int Socket = -1;
        std::atomic<bool> Broken{false};
    };
    TEntry* Enter(int Socket);
    void Leave(TEntry* Entry);

    mutable std::mutex Mutex;
    std::condition_variable Left;
    std::list<TEntry> Entries; // stable addresses
    std::uint64_t Accepted = 0;
};

// cpp-httplib's server with the simulator's own loop over each accepted connection: kept
// connections (HTTP/1.1 keep-alive) until the peer closes, the connection has been idle for the
// kiosk's idle time, or the kiosk answers with "Connection: close"; optionally TLS. httplib still
// accepts the connections, parses requests, routes them to the handlers and writes the answers.
// Every connection httplib accepts comes through the overridden per-connection hook, so the
// counts are exact, and its socket is known for as long as it is open.
class TSimServer : public httplib::Server {
public:
    struct TRules {
        bool Close = false; // every answer carries "Connection: close" and ends its connection
        int IdleMs = 1000;  // a kept connection without a request this long is closed
    };
    using TRulesSource = std::function<TRules()>;

    // Tls: null for plain HTTP; otherwise a server context with certificate and key, kept alive by
    // the caller for as long as the server runs.
    TSimServer(TSimConnections& Book, SSL_CTX* Tls, TRulesSource Rules);

    // Stops taking connections and breaks the open ones; listen_after_bind() returns once every
    // connection has ended.
    void Shut();

    // Worker threads per kiosk. Each open connection holds one while it lasts; the console keeps
    // at most two per kiosk (polling and decisions), and 1,000 kiosks in one process already make
    // 5,000 threads with the listening ones.
    static constexpr int WORKERS = 4;

private:
    bool process_and_close_socket(socket_t Sock) override;
    bool Converse(socket_t Sock, TSimConnections::TEntry& Entry);

    TSimConnections& Book;
    SSL_CTX* const Tls;
    const TRulesSource Rules;
    std::atomic<bool> Stopping{false};
};

// A TLS server context from a PEM certificate (chain) and its private key; null with Error set
// when either cannot be loaded or they do not belong together. Free it with SSL_CTX_free.
SSL_CTX* MakeServerTls(const QString& CertificateFile, const QString& KeyFile, QString& Error);
