// The many-kiosk driver's connections: kept between requests, given up cleanly when the kiosk
// closes them, and never handed to a program the console starts.

#include "platform/http_client.h"
#include "platform/http_multi.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <QDir>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace Platform;

namespace {

// A kiosk on loopback that keeps connections open between requests (as nginx does) and closes
// one after it has been idle for a second. Remembers the client port of every request.
class TKeepingServer {
public:
    TKeepingServer() {
        Server.set_keep_alive_max_count(1000);
        Server.set_keep_alive_timeout(1);
        Server.Get(".*", [this](const httplib::Request& Request, httplib::Response& Response) {
            {
                std::lock_guard Lock(Mutex);
                Ports.push_back(Request.remote_port);
            }
            Response.set_content(R"({"status":"ok"})", "application/json");
        });
        Port = Server.bind_to_any_port("127.0.0.1");
        Thread = std::thread([this] { Server.listen_after_bind(); });
        for (int I = 0; I < 500 && !Server.is_running(); ++I)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~TKeepingServer() {
        Server.stop();
        Thread.join();
    }
    QString Url() const { return QStringLiteral("http://127.0.0.1:%1/status").arg(Port); }
    std::vector<int> ClientPorts() const {
        std::lock_guard Lock(Mutex);
        return Ports;
    }

private:
    httplib::Server Server;
    std::thread Thread;
    int Port = 0;
    mutable std::mutex Mutex;
    std::vector<int> Ports;
};

// One request on Transfer, waited for (bounded).
THttpResult RunOne(THttpMulti& Multi, THttpTransfer& Transfer, const QString& Url) {
    const THttpClient Client(THttpKind::KioskStatus);
    THttpResult Result;
    if (!Multi.Get(Transfer, Client, Url)) {
        Result.ErrorText = QStringLiteral("not started");
        return Result;
    }
    std::vector<THttpMulti::TDone> Done;
    for (int Round = 0; Round < 100 && Done.empty(); ++Round)
        Multi.Wait(200, Done);
    if (Done.empty()) {
        Result.ErrorText = QStringLiteral("no end within 20 s");
        return Result;
    }
    return Done.front().Result;
}

// The descriptor of this process's socket whose local port is Port; -1: none.
int SocketOfPort(int Port) {
    for (const QString& Entry : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files)) {
        const int Fd = Entry.toInt();
        sockaddr_in Address{};
        socklen_t Length = sizeof Address;
        if (::getsockname(Fd, reinterpret_cast<sockaddr*>(&Address), &Length) == 0 &&
            Address.sin_family == AF_INET && ntohs(Address.sin_port) == Port)
            return Fd;
    }
    return -1;
}

TEST(HttpMulti, AKeptConnectionTheKioskClosesIsReplacedWithoutBusyWaking) {
    TKeepingServer Kiosk;
    THttpMulti Multi(8);
    THttpTransfer Transfer;
    // Three requests, each answered 200 (false, with the failure reported, otherwise).
    const auto ThreeRequests = [&] {
        for (int I = 0; I < 3; ++I) {
            const THttpResult Result = RunOne(Multi, Transfer, Kiosk.Url());
            EXPECT_TRUE(Result.Ok) << Result.ErrorText.toStdString();
            EXPECT_EQ(Result.StatusCode, 200);
            if (!Result.Ok)
                return false;
        }
        return true;
    };
    ASSERT_TRUE(ThreeRequests());
    // One connection for the three requests.
    const std::vector<int> Before = Kiosk.ClientPorts();
    EXPECT_EQ(std::set<int>(Before.begin(), Before.end()).size(), 1u);

    // Idle past the kiosk's keep-alive: it closes the connection. The driver hears of that once
    // and then sleeps; a closed socket left in its watch would wake every wait at once.
    int Rounds = 0;
    std::vector<THttpMulti::TDone> Done;
    const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    while (std::chrono::steady_clock::now() < Until) {
        Multi.Wait(100, Done);
        ++Rounds;
    }
    EXPECT_TRUE(Done.empty());
    EXPECT_LE(Rounds, 60);

    // The next requests go on a new connection (its socket often under the old descriptor
    // number) and end.
    ASSERT_TRUE(ThreeRequests());
    const std::vector<int> Ports = Kiosk.ClientPorts();
    EXPECT_EQ(std::set<int>(Ports.begin(), Ports.end()).size(), 2u);
}

// Many kiosks whose connections are closed after every request alternate with kept ones: the
// descriptors freed are taken again at once by new sockets, and every request still ends.
TEST(HttpMulti, DescriptorsUsedAgainByNewConnectionsAreWatched) {
    TKeepingServer Kept;
    httplib::Server Closing;
    Closing.set_keep_alive_max_count(1);
    Closing.Get(".*", [](const httplib::Request&, httplib::Response& Response) {
        Response.set_content("{}", "application/json");
    });
    const int ClosingPort = Closing.bind_to_any_port("127.0.0.1");
    std::thread Listener([&] { Closing.listen_after_bind(); });
    for (int I = 0; I < 500 && !Closing.is_running(); ++I)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const QString ClosingUrl = QStringLiteral("http://127.0.0.1:%1/task").arg(ClosingPort);

    THttpMulti Multi(8);
    THttpTransfer A, B;
    for (int I = 0; I < 20; ++I) {
        SCOPED_TRACE(I);
        const THttpResult First = RunOne(Multi, A, Kept.Url());
        ASSERT_TRUE(First.Ok) << First.ErrorText.toStdString();
        const THttpResult Second = RunOne(Multi, B, ClosingUrl);
        ASSERT_TRUE(Second.Ok) << Second.ErrorText.toStdString();
    }
    Closing.stop();
    Listener.join();
}

// A program the console starts (the log opened in an editor) inherits none of its kiosk
// connections: each socket is closed on exec, in the many-kiosk driver and in the blocking client.
TEST(HttpMulti, ConnectionsAreClosedOnExec) {
    TKeepingServer Kiosk;
    THttpMulti Multi(8);
    THttpTransfer Transfer;
    ASSERT_TRUE(RunOne(Multi, Transfer, Kiosk.Url()).Ok);
    ASSERT_TRUE(THttpClient(THttpKind::KioskDecision).Get(Kiosk.Url()).Ok);
    const std::vector<int> Ports = Kiosk.ClientPorts();
    ASSERT_EQ(Ports.size(), 2u);
    for (const int Port : Ports) {
        SCOPED_TRACE(Port);
        const int Fd = SocketOfPort(Port);
        ASSERT_GE(Fd, 0) << "the connection is kept open";
        EXPECT_TRUE(::fcntl(Fd, F_GETFD) & FD_CLOEXEC);
    }
}

} // namespace
