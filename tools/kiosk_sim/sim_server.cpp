#include "sim_server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

thread_local std::atomic<bool>* CurrentBrokenFlag = nullptr;
thread_local int CurrentSocket = -1;

// True when the socket becomes ready for Events within Ms (a closed or broken socket counts as
// ready: the following read or write finds out).
bool WaitFor(int Socket, short Events, int Ms) {
    pollfd Fd{Socket, Events, 0};
    for (;;) {
        const int N = ::poll(&Fd, 1, Ms);
        if (N >= 0)
            return N > 0;
        if (errno != EINTR)
            return false;
    }
}

void Address(const sockaddr_storage& Storage, std::string& Ip, int& Port) {
    char Text[INET6_ADDRSTRLEN] = {};
    if (Storage.ss_family == AF_INET) {
        const auto& In = reinterpret_cast<const sockaddr_in&>(Storage);
        ::inet_ntop(AF_INET, &In.sin_addr, Text, sizeof(Text));
        Port = ntohs(In.sin_port);
    } else if (Storage.ss_family == AF_INET6) {
        const auto& In = reinterpret_cast<const sockaddr_in6&>(Storage);
        ::inet_ntop(AF_INET6, &In.sin6_addr, Text, sizeof(Text));
        Port = ntohs(In.sin6_port);
    }
    Ip = Text;
}

// One connection as a stream for httplib's request parser and answer writer, over the socket or
// over TLS on it. It lives as long as the connection, so bytes read ahead (a pipelined request)
// are not lost between requests.
class TConnectionStream : public httplib::Stream {
public:
    TConnectionStream(int ASocket, SSL* ASsl, int AReadMs, int AWriteMs)
        : Sock(ASocket), Ssl(ASsl), ReadMs(AReadMs), WriteMs(AWriteMs) {}

    bool is_readable() const override { return Buffered() || WaitFor(Sock, POLLIN, ReadMs); }
    bool is_writable() const override { return WaitFor(Sock, POLLOUT, WriteMs); }

    ssize_t read(char* Ptr, size_t Size) override {
        if (Begin < End) {
            const size_t N = std::min(Size, End - Begin);
            std::memcpy(Ptr, Buffer + Begin, N);
            Begin += N;
            return static_cast<ssize_t>(N);
        }
        if (!is_readable())
            return -1;
        if (Ssl) {
            const int N = SSL_read(Ssl, Ptr, static_cast<int>(std::min<size_t>(Size, INT_MAX)));
            return N > 0 ? N : (SSL_get_error(Ssl, N) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
        }
        // The parser reads a request byte by byte: fill a buffer instead of asking each time.
        if (Size >= sizeof(Buffer))
            return Receive(Ptr, Size);
        const ssize_t N = Receive(Buffer, sizeof(Buffer));
        if (N <= 0)
            return N;
        Begin = 0;
        End = static_cast<size_t>(N);
        return read(Ptr, Size);
    }

    ssize_t write(const char* Ptr, size_t Size) override {
        if (!is_writable())
            return -1;
        if (Ssl) {
            const int N = SSL_write(Ssl, Ptr, static_cast<int>(std::min<size_t>(Size, INT_MAX)));
            return N > 0 ? N : -1;
        }
        for (;;) {
            const ssize_t N = ::send(Sock, Ptr, Size, MSG_NOSIGNAL);
            if (N >= 0 || errno != EINTR)
                return N;
        }
    }

    void get_remote_ip_and_port(std::string& Ip, int& Port) const override {
        sockaddr_storage Storage{};
        socklen_t Length = sizeof(Storage);
        if (::getpeername(Sock, reinterpret_cast<sockaddr*>(&Storage), &Length) == 0)
            Address(Storage, Ip, Port);
    }
    void get_local_ip_and_port(std::string& Ip, int& Port) const override {
        sockaddr_storage Storage{};
        socklen_t Length = sizeof(Storage);
        if (::getsockname(Sock, reinterpret_cast<sockaddr*>(&Storage), &Length) == 0)
            Address(Storage, Ip, Port);
    }
    socket_t socket() const override { return Sock; }

    // Waits up to Ms for the first byte of the next request; true also when the peer has closed
    // (the parser then finds no request).
    bool WaitForRequest(int Ms) const { return Buffered() || WaitFor(Sock, POLLIN, Ms); }

private:
    bool Buffered() const { return Begin < End || (Ssl && SSL_pending(Ssl) > 0); }
    ssize_t Receive(char* Ptr, size_t Size) {
        for (;;) {
            const ssize_t N = ::recv(Sock, Ptr, Size, 0);
            if (N >= 0 || errno != EINTR)
                return N;
        }
    }

    const int Sock;
    SSL* const Ssl;
    const int ReadMs, WriteMs;
    char Buffer[4096];
    size_t Begin = 0, End = 0;
};

int Milliseconds(time_t Seconds, time_t Microseconds) {
    return static_cast<int>(Seconds * 1000 + Microseconds / 1000);
}

} // namespace

TSimConnections::TCounts TSimConnections::Counts() const {
    std::lock_guard Lock(Mutex);
    return {Accepted, static_cast<int>(Entries.size())};
}

TSimConnections::TEntry* TSimConnections::Enter(int Socket) {
    std::lock_guard Lock(Mutex);
    TEntry& Entry = Entries.emplace_back();
    Entry.Number = ++Accepted;
    Entry.Socket = Socket;
    return &Entry;
}

void TSimConnections::Leave(TEntry* Entry) {
    {
        std::lock_guard Lock(Mutex);
        Entries.remove_if([Entry](const TEntry& E) { return &E == Entry; });
    }
    Left.notify_all();
}

int TSimConnections::BreakAll(const std::function<void()>& Wake, int WaitMs) {
    std::vector<std::uint64_t> Broken;
    {
        // The socket stays open (and its number ours) until its entry has left.
        std::lock_guard Lock(Mutex);
        for (TEntry& Entry : Entries) {
            Entry.Broken = true;
            ::shutdown(Entry.Socket, SHUT_RDWR);
            Broken.push_back(Entry.Number);
        }
    }
    if (Wake)
        Wake();
    // Connections taken meanwhile are not waited for.
    std::unique_lock Lock(Mutex);
    Left.wait_for(Lock, std::chrono::milliseconds(WaitMs), [&] {
        return std::none_of(Entries.begin(), Entries.end(), [&](const TEntry& E) {
            return std::find(Broken.begin(), Broken.end(), E.Number) != Broken.end();
        });
    });
    return static_cast<int>(Broken.size());
}

bool TSimConnections::CurrentBroken() {
    return CurrentBrokenFlag && CurrentBrokenFlag->load();
}

void TSimConnections::BreakCurrent() {
    if (!CurrentBrokenFlag || CurrentSocket < 0)
        return;
    *CurrentBrokenFlag = true;
    ::shutdown(CurrentSocket, SHUT_RDWR);
}

TSimServer::TSimServer(TSimConnections& ABook, SSL_CTX* ATls, TRulesSource ARules)
    : Book(ABook), Tls(ATls), Rules(std::move(ARules)) {
    new_task_queue = [] { return new httplib::ThreadPool(WORKERS); };
    // What the answers' Keep-Alive header announces; the loop below keeps to the kiosk's rules as
    // they are at each request, also after a change of the idle time.
    set_keep_alive_max_count(1000000);
    const int IdleMs = Rules ? Rules().IdleMs : TRules{}.IdleMs;
    set_keep_alive_timeout(std::max(1, (IdleMs + 999) / 1000));
}

void TSimServer::Shut() {
    Stopping = true;
    Book.BreakAll({}, 0);
    stop();
}

bool TSimServer::process_and_close_socket(socket_t Sock) {
    TSimConnections::TEntry* Entry = Book.Enter(Sock);
    // httplib writes an answer's head and body separately: without this, on a kept connection
    // the body would wait for the client's delayed acknowledgement of the head (about 40 ms).
    const int NoDelay = 1;
    ::setsockopt(Sock, IPPROTO_TCP, TCP_NODELAY, &NoDelay, sizeof(NoDelay));
    CurrentBrokenFlag = &Entry->Broken;
    CurrentSocket = Sock;
    // A connection taken while the server shuts is closed unserved.
    const bool Ok = !Stopping && Converse(Sock, *Entry);
    CurrentBrokenFlag = nullptr;
    CurrentSocket = -1;
    Book.Leave(Entry);
    ::shutdown(Sock, SHUT_RDWR);
    ::close(Sock);
    return Ok;
}

bool TSimServer::Converse(socket_t Sock, TSimConnections::TEntry& Entry) {
    const int ReadMs = Milliseconds(read_timeout_sec_, read_timeout_usec_);
    const int WriteMs = Milliseconds(write_timeout_sec_, write_timeout_usec_);
    SSL* Ssl = nullptr;
    if (Tls) {
        // Blocking handshake, bounded by the socket's receive and send time-outs.
        timeval Timeout{read_timeout_sec_, static_cast<suseconds_t>(read_timeout_usec_)};
        ::setsockopt(Sock, SOL_SOCKET, SO_RCVTIMEO, &Timeout, sizeof(Timeout));
        ::setsockopt(Sock, SOL_SOCKET, SO_SNDTIMEO, &Timeout, sizeof(Timeout));
        Ssl = SSL_new(Tls);
        if (!Ssl || SSL_set_fd(Ssl, Sock) != 1 || SSL_accept(Ssl) != 1) {
            ERR_clear_error();
            SSL_free(Ssl);
            return false;
        }
    }
    TConnectionStream Stream(Sock, Ssl, ReadMs, WriteMs);
    bool Ok = false;
    for (size_t Served = 0; Served < keep_alive_max_count_ && !Stopping && !Entry.Broken;
         ++Served) {
        const TRules Now = Rules ? Rules() : TRules{};
        if (!Stream.WaitForRequest(Now.IdleMs) || Stopping || Entry.Broken)
            break;
        const bool Last = Now.Close || Served + 1 == keep_alive_max_count_;
        bool ClosedByPeer = false;
        Ok = process_request(Stream, Last, ClosedByPeer,
                             [Ssl](httplib::Request& Request) { Request.ssl = Ssl; });
        if (!Ok || ClosedByPeer || Last)
            break;
    }
    if (Ssl) {
        if (!Entry.Broken)
            SSL_shutdown(Ssl); // close_notify; the peer's answer to it is not awaited
        ERR_clear_error();
        SSL_free(Ssl);
    }
    return Ok;
}

SSL_CTX* MakeServerTls(const QString& CertificateFile, const QString& KeyFile, QString& Error) {
    SSL_CTX* Context = SSL_CTX_new(TLS_server_method());
    if (!Context) {
        Error = QStringLiteral("cannot create a TLS context");
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(Context, TLS1_2_VERSION);
    const QByteArray Certificate = CertificateFile.toLocal8Bit();
    const QByteArray Key = KeyFile.toLocal8Bit();
    if (SSL_CTX_use_certificate_chain_file(Context, Certificate.constData()) != 1)
        Error = QStringLiteral("cannot load the certificate %1").arg(CertificateFile);
    else if (SSL_CTX_use_PrivateKey_file(Context, Key.constData(), SSL_FILETYPE_PEM) != 1)
        Error = QStringLiteral("cannot load the private key %1").arg(KeyFile);
    else if (SSL_CTX_check_private_key(Context) != 1)
        Error = QStringLiteral("the key %1 does not belong to the certificate").arg(KeyFile);
    ERR_clear_error();
    if (!Error.isEmpty()) {
        SSL_CTX_free(Context);
        return nullptr;
    }
    return Context;
}
