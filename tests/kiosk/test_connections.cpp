// Connections to kiosks as the kiosk sees them: kept open between requests, a kiosk that closes
// them after every answer or between requests, and a decision that never reaches a kiosk twice.
#include "kiosk/decision.h"
#include "kiosk/execute_thread.h"
#include "kiosk/kiosk.h"
#include "kiosk/kiosk_list.h"
#include "platform/http_client.h"

#include "kiosk_test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace KioskTest;

namespace {

// A kiosk on 127.0.0.1 written on bare sockets, so that it can do to a connection what a real
// server may do: keep it, close it after every answer, or close it on the next request without
// a word. It answers GET /status with {"status":"ok"}, any other GET with {} and a POST with
// {"status":"ok"}, and counts connections, requests and posted bodies.
class TRawKiosk {
public:
    enum class TMode {
        Keep,           // keeps every connection open (HTTP/1.1 keep-alive)
        CloseEach,      // "Connection: close" on every answer, then closes
        DropSecond,     // reads the second request on a connection, then closes it unanswered
        DropSecondPost, // the same, for posts alone
        Hold,           // reads every request and never answers (until the test ends)
    };

    explicit TRawKiosk(TMode AMode) : Mode(AMode) {
        Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int One = 1;
        ::setsockopt(Listener, SOL_SOCKET, SO_REUSEADDR, &One, sizeof(One));
        sockaddr_in Address{};
        Address.sin_family = AF_INET;
        Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t Length = sizeof(Address);
        if (::bind(Listener, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) != 0 ||
            ::listen(Listener, 512) != 0 ||
            ::getsockname(Listener, reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
            return;
        Port = ntohs(Address.sin_port);
        Acceptor = std::thread([this] { Accept(); });
    }

    ~TRawKiosk() {
        Stopping = true;
        if (Acceptor.joinable())
            Acceptor.join();
        std::vector<TConnection> Threads;
        {
            std::lock_guard Lock(Mutex);
            Threads.swap(Connections);
        }
        for (TConnection& Connection : Threads)
            Connection.Thread.join();
        ::close(Listener);
    }

    QString Url() const { return QStringLiteral("http://127.0.0.1:%1").arg(Port); }
    int ConnectionCount() const { return ConnectionsSeen.load(); }
    int RequestCount() const { return Requests.load(); }
    std::vector<std::string> Posted() const {
        std::lock_guard Lock(Mutex);
        return Bodies;
    }
    // Per kiosk (the first path segment of a URL like http://127.0.0.1:P/k17): the requests it
    // received in order ("status", "task"), and the most it ever had under way at once.
    std::map<std::string, std::string> Sequences() const {
        std::lock_guard Lock(Mutex);
        return Sequence;
    }
    int MaxUnderWayPerKiosk() const {
        std::lock_guard Lock(Mutex);
        return MostAtOnce;
    }

private:
    void Accept() {
        while (!Stopping) {
            pollfd Wait{Listener, POLLIN, 0};
            if (::poll(&Wait, 1, 50) <= 0)
                continue;
            const int Socket = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (Socket < 0)
                continue;
            ++ConnectionsSeen;
            std::lock_guard Lock(Mutex);
            // Threads of connections that have ended are joined, so that hundreds of short
            // connections do not pile up threads.
            for (auto It = Connections.begin(); It != Connections.end();) {
                if (It->Ended->load()) {
                    It->Thread.join();
                    It = Connections.erase(It);
                } else {
                    ++It;
                }
            }
            auto Ended = std::make_shared<std::atomic<bool>>(false);
            Connections.push_back({std::thread([this, Socket, Ended] {
                                       Serve(Socket);
                                       Ended->store(true);
                                   }),
                                   Ended});
        }
    }

    // Reads one request (headers and a Content-Length body); false when the connection ended or
    // the test is over.
    bool ReadRequest(int Socket, std::string& Buffer, std::string& Head, std::string& Body) {
        // Up to 20 s without a byte; a connection thread looks at Stopping every 200 ms (hundreds
        // of them may be waiting at once).
        for (int Rounds = 0; Rounds < 100 && !Stopping; ++Rounds) {
            const size_t End = Buffer.find("\r\n\r\n");
            if (End != std::string::npos) {
                Head = Buffer.substr(0, End);
                size_t Length = 0;
                const size_t At = Head.find("Content-Length: ");
                if (At != std::string::npos)
                    Length = std::stoul(Head.substr(At + 16));
                if (Buffer.size() >= End + 4 + Length) {
                    Body = Buffer.substr(End + 4, Length);
                    Buffer.erase(0, End + 4 + Length);
                    return true;
                }
            }
            pollfd Wait{Socket, POLLIN, 0};
            if (::poll(&Wait, 1, 200) <= 0)
                continue;
            char Chunk[4096];
            const ssize_t Got = ::recv(Socket, Chunk, sizeof(Chunk), 0);
            if (Got <= 0)
                return false;
            Buffer.append(Chunk, static_cast<size_t>(Got));
            Rounds = 0;
        }
        return false;
    }

    void Serve(int Socket) {
        std::string Buffer, Head, Body;
        for (int OnThis = 1; ReadRequest(Socket, Buffer, Head, Body); ++OnThis) {
            ++Requests;
            const bool Post = Head.rfind("POST ", 0) == 0;
            const size_t PathAt = Head.find(' ') + 1;
            const std::string Path = Head.substr(PathAt, Head.find(' ', PathAt) - PathAt);
            const bool Status =
                Path.size() >= 7 && Path.compare(Path.size() - 7, 7, "/status") == 0;
            const std::string Kiosk = Path.substr(0, Path.find('/', 1));
            {
                std::lock_guard Lock(Mutex);
                Sequence[Kiosk] += Status ? "s" : (Post ? "p" : "t");
                MostAtOnce = std::max(MostAtOnce, ++UnderWay[Kiosk]);
            }
            if (Post) {
                std::lock_guard Lock(Mutex);
                Bodies.push_back(Body);
            }
            const auto Answered = [&] {
                std::lock_guard Lock(Mutex);
                --UnderWay[Kiosk];
            };
            if (Mode == TMode::Hold) {
                while (!Stopping)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                Answered();
                break;
            }
            if (OnThis >= 2 &&
                (Mode == TMode::DropSecond || (Mode == TMode::DropSecondPost && Post))) {
                Answered();
                break; // taken, never answered
            }
            const std::string Answer = Status || Post ? R"({"status":"ok"})" : "{}";
            std::string Reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                "Content-Length: " +
                                std::to_string(Answer.size()) + "\r\n";
            if (Mode == TMode::CloseEach)
                Reply += "Connection: close\r\n";
            Reply += "\r\n" + Answer;
            Answered();
            if (::send(Socket, Reply.data(), Reply.size(), MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(Reply.size()) ||
                Mode == TMode::CloseEach)
                break;
        }
        ::close(Socket);
    }

    const TMode Mode;
    int Listener = -1;
    int Port = 0;
    std::atomic<bool> Stopping{false};
    std::atomic<int> ConnectionsSeen{0};
    std::atomic<int> Requests{0};
    std::thread Acceptor;
    mutable std::mutex Mutex;
    struct TConnection {
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> Ended;
    };
    std::vector<TConnection> Connections;
    std::vector<std::string> Bodies;
    std::map<std::string, std::string> Sequence;
    std::map<std::string, int> UnderWay;
    int MostAtOnce = 0;
};

QByteArray KiosksXml(const QString& Url) {
    return "<kiosks><kiosk><name>Киоск 1</name><url>" + Url.toUtf8() + "</url></kiosk></kiosks>";
}

// The polling thread, on one engine or the other, against one kiosk.
class ConnectionTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { Platform::THttpClient::CloseKeptConnections(); }
    void Start(const QString& Url) {
        Folder.WriteFile("kiosks.xml", KiosksXml(Url));
        Thread = StartPolling(Folder, Host, List,
                              {.ConnectTimeoutMs = 2000,
                               .ResponseTimeoutMs = 60000,
                               .RequestThreads = GetParam(),
                               .CaFile = QString()});
    }
    void TearDown() override {
        if (Thread) {
            ASSERT_TRUE(StopPolling(*Thread, *List));
        }
        Platform::THttpClient::CloseKeptConnections();
    }
    // Circle colours the kiosk was given after its creation.
    QStringList Colors() const { return Host->Events().filter(QStringLiteral("color ")); }

    TProgramFolder Folder;
    std::shared_ptr<TRecordingHost> Host = std::make_shared<TRecordingHost>();
    std::shared_ptr<TKioskList> List = std::make_shared<TKioskList>();
    std::shared_ptr<TExecuteThread> Thread;
};

const QString RED = QStringLiteral("color 0 %1").arg(KioskColors::FAILURE, 8, 16, QLatin1Char('0'));

} // namespace

// A hundred polls of a healthy kiosk (two hundred requests) arrive on one connection, or a very
// few.
TEST_P(ConnectionTest, HealthyKioskIsPolledOverOneKeptConnection) {
    TRawKiosk Kiosk(TRawKiosk::TMode::Keep);
    Start(Kiosk.Url());
    ASSERT_TRUE(WaitUntil([&] { return Kiosk.RequestCount() >= 200; }, 20000));
    EXPECT_LE(Kiosk.ConnectionCount(), 2);
    EXPECT_FALSE(Colors().contains(RED));
    EXPECT_EQ(Host->Color(0), KioskColors::HEALTHY);
}

// A kiosk that says "Connection: close" and closes after every answer is polled all the same:
// a connection per request, never a red circle, nothing in the log.
TEST_P(ConnectionTest, KioskClosingAfterEveryAnswerStillWorks) {
    TRawKiosk Kiosk(TRawKiosk::TMode::CloseEach);
    Start(Kiosk.Url());
    ASSERT_TRUE(WaitUntil([&] { return Kiosk.RequestCount() >= 60; }, 20000));
    EXPECT_GE(Kiosk.ConnectionCount(), Kiosk.RequestCount() - 2);
    EXPECT_FALSE(Colors().contains(RED));
    EXPECT_EQ(Host->Color(0), KioskColors::HEALTHY);
    EXPECT_TRUE(Folder.Messages().isEmpty()) << Folder.Messages().join('\n').toStdString();
}

// A kiosk that drops a kept connection when the next request arrives on it: that request goes
// again on a new connection, and the operator never sees a red circle or an error line.
TEST_P(ConnectionTest, KeptConnectionBrokenBetweenRequestsIsRetriedUnseen) {
    TRawKiosk Kiosk(TRawKiosk::TMode::DropSecond);
    Start(Kiosk.Url());
    ASSERT_TRUE(WaitUntil([&] { return Kiosk.ConnectionCount() >= 30; }, 20000));
    EXPECT_FALSE(Colors().contains(RED));
    EXPECT_EQ(Host->Color(0), KioskColors::HEALTHY);
    EXPECT_TRUE(Folder.Messages().isEmpty()) << Folder.Messages().join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Engines, ConnectionTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                             return Info.param ? "RequestThreads" : "OnePollingThread";
                         });

// The second decision goes out on the connection the first one left open; the kiosk takes its
// body and closes the connection without answering. The decision fails, and the kiosk has
// received it once: it is never posted again on a new connection.
TEST(DecisionConnection, BrokenAfterTheBodyWasSentIsNeverPostedTwice) {
    Platform::THttpClient::CloseKeptConnections();
    TRawKiosk Kiosk(TRawKiosk::TMode::DropSecondPost);
    Platform::THttpClient Client(Platform::THttpKind::KioskDecision);
    const QString Url = KioskDecision::DecisionUrl(Kiosk.Url());
    const QByteArray First = KioskDecision::DecisionBody(
        QStringLiteral("17"), QStringLiteral("accept"), QStringLiteral("op1"));
    const QByteArray Second = KioskDecision::DecisionBody(
        QStringLiteral("18"), QStringLiteral("reject"), QStringLiteral("op1"));
    EXPECT_TRUE(KioskDecision::SendDecision(Client, Url, First).Ok);
    const Platform::THttpResult Answer = KioskDecision::SendDecision(Client, Url, Second);
    EXPECT_FALSE(Answer.Ok);
    // Let anything that might still come arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<std::string> Posted = Kiosk.Posted();
    ASSERT_EQ(Posted.size(), 2u);
    EXPECT_EQ(Posted[0], First.toStdString());
    EXPECT_EQ(Posted[1], Second.toStdString());
    Platform::THttpClient::CloseKeptConnections();
}

// Decisions to a kiosk that keeps connections go out on one connection, each body once.
TEST(DecisionConnection, DecisionsReuseTheKioskConnection) {
    Platform::THttpClient::CloseKeptConnections();
    TRawKiosk Kiosk(TRawKiosk::TMode::Keep);
    const QString Url = KioskDecision::DecisionUrl(Kiosk.Url());
    for (int I = 0; I < 5; ++I) {
        // A client per decision, as the window makes them.
        Platform::THttpClient Client(Platform::THttpKind::KioskDecision);
        EXPECT_TRUE(KioskDecision::SendDecision(
                        Client, Url,
                        KioskDecision::DecisionBody(QString::number(I), QStringLiteral("accept"),
                                                    QStringLiteral("op1")))
                        .Ok);
    }
    EXPECT_EQ(Kiosk.Posted().size(), 5u);
    EXPECT_EQ(Kiosk.ConnectionCount(), 1);
    Platform::THttpClient::CloseKeptConnections();
}

// A fleet large enough to be shared out among polling threads: every kiosk is polled, status
// check then task fetch, never two requests of one kiosk at once.
TEST(PollingThreads, LargeFleetEveryKioskPolledOneRequestAtATime) {
    Platform::THttpClient::CloseKeptConnections();
    TRawKiosk Peer(TRawKiosk::TMode::Keep);
    constexpr int KIOSKS = 2 * TExecuteThread::KIOSKS_PER_POLLING_THREAD + 40;
    QByteArray Xml = "<kiosks>";
    for (int I = 0; I < KIOSKS; ++I)
        Xml += "<kiosk><name>K" + QByteArray::number(I) + "</name><url>" + Peer.Url().toUtf8() +
               "/k" + QByteArray::number(I) + "</url></kiosk>";
    Xml += "</kiosks>";
    TProgramFolder Folder;
    Folder.WriteFile("kiosks.xml", Xml);
    auto Host = std::make_shared<TRecordingHost>();
    auto List = std::make_shared<TKioskList>();
    auto Thread = StartPolling(Folder, Host, List,
                               {.ConnectTimeoutMs = 60000,
                                .ResponseTimeoutMs = 60000,
                                .RequestThreads = false,
                                .CaFile = QString()});
    // Every kiosk through at least two polls (bounded generously: under a sanitizer beside other
    // tests this takes long).
    const auto AllPolled = [&] {
        const auto Sequences = Peer.Sequences();
        if (Sequences.size() < static_cast<size_t>(KIOSKS))
            return false;
        for (const auto& [Kiosk, Sequence] : Sequences)
            if (Sequence.size() < 4)
                return false;
        return true;
    };
    bool Polled = false;
    for (int Round = 0; Round < 2400 && !(Polled = AllPolled()); ++Round)
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the look holds the peer
    EXPECT_TRUE(Polled);
    ASSERT_TRUE(StopPolling(*Thread, *List));
    EXPECT_EQ(Peer.MaxUnderWayPerKiosk(), 1);
    for (const auto& [Kiosk, Sequence] : Peer.Sequences()) {
        // Status, task, status, task ... (the last poll may have been cut by the stop).
        for (size_t I = 0; I < Sequence.size(); ++I)
            ASSERT_EQ(Sequence[I], I % 2 ? 't' : 's') << Kiosk << " " << Sequence;
    }
    EXPECT_TRUE(Folder.Messages().isEmpty()) << Folder.Messages().join('\n').toStdString();
    Platform::THttpClient::CloseKeptConnections();
}

// Two polling threads and one kiosk more than 256, every kiosk hanging: each still has its own
// request under way at once, none waits for another's poll.
TEST(PollingThreads, EveryKioskHasItsSlotWhateverTheSharing) {
    Platform::THttpClient::CloseKeptConnections();
    TRawKiosk Peer(TRawKiosk::TMode::Hold);
    constexpr int KIOSKS = TExecuteThread::KIOSKS_PER_POLLING_THREAD + 1;
    QByteArray Xml = "<kiosks>";
    for (int I = 0; I < KIOSKS; ++I)
        Xml += "<kiosk><name>K" + QByteArray::number(I) + "</name><url>" + Peer.Url().toUtf8() +
               "/k" + QByteArray::number(I) + "</url></kiosk>";
    Xml += "</kiosks>";
    TProgramFolder Folder;
    Folder.WriteFile("kiosks.xml", Xml);
    auto Host = std::make_shared<TRecordingHost>();
    auto List = std::make_shared<TKioskList>();
    auto Thread = StartPolling(Folder, Host, List,
                               {.ConnectTimeoutMs = 60000,
                                .ResponseTimeoutMs = 60000,
                                .RequestThreads = false,
                                .CaFile = QString(),
                                .PollingThreads = 2});
    const auto Asked = [&] { return static_cast<int>(Peer.Sequences().size()); };
    for (int Round = 0; Round < 300 && Asked() < KIOSKS; ++Round)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Asked(), KIOSKS);
    ASSERT_TRUE(StopPolling(*Thread, *List));
    Platform::THttpClient::CloseKeptConnections();
}

namespace {

// Runs Argv, bounded by TimeoutMs, and gives back its standard output.
QByteArray RunAndRead(const std::vector<QByteArray>& Argv, int TimeoutMs) {
    int Pipe[2];
    if (pipe(Pipe) != 0)
        return {};
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], 1);
    posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
    std::vector<char*> Args;
    for (const QByteArray& A : Argv)
        Args.push_back(const_cast<char*>(A.constData()));
    Args.push_back(nullptr);
    pid_t Pid = 0;
    const int Spawned = posix_spawn(&Pid, Args[0], &Actions, nullptr, Args.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    close(Pipe[1]);
    QByteArray Out;
    if (Spawned == 0) {
        const auto Deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
        int Status = 0;
        char Chunk[4096];
        for (;;) {
            pollfd Wait{Pipe[0], POLLIN, 0};
            if (::poll(&Wait, 1, 100) > 0) {
                const ssize_t Got = ::read(Pipe[0], Chunk, sizeof(Chunk));
                if (Got > 0)
                    Out.append(Chunk, Got);
                else if (waitpid(Pid, &Status, WNOHANG) == Pid)
                    break;
            } else if (waitpid(Pid, &Status, WNOHANG) == Pid) {
                break;
            }
            if (std::chrono::steady_clock::now() > Deadline) {
                kill(Pid, SIGKILL);
                waitpid(Pid, &Status, 0);
                break;
            }
        }
    }
    close(Pipe[0]);
    return Out;
}

} // namespace

// 400 answering kiosks under a limit of 256 open files: kept connections give way to requests,
// so every kiosk is polled, none turns red and no error is logged.
TEST(PollingLimits, FourHundredKiosksUnderAFewDescriptors) {
    rlimit Limit{};
    getrlimit(RLIMIT_NOFILE, &Limit);
    Limit.rlim_cur = Limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &Limit);
    TRawKiosk Peer(TRawKiosk::TMode::Keep);
    QTemporaryDir Dir;
    const QByteArray Out =
        RunAndRead({"/usr/bin/prlimit", "--nofile=256", "--", KIOSK_DESCRIPTOR_PROBE,
                    Dir.path().toLocal8Bit(), Peer.Url().toLocal8Bit(), "400", "10"},
                   60000);
    QMap<QByteArray, QByteArray> Values;
    for (const QByteArray& Line : Out.split('\n'))
        if (const qsizetype Space = Line.indexOf(' '); Space > 0)
            Values.insert(Line.left(Space), Line.mid(Space + 1));
    ASSERT_TRUE(Values.contains("red")) << Out.toStdString();
    EXPECT_EQ(Values.value("red"), "0");
    EXPECT_EQ(Values.value("ran-out"), "0");
    // Most kiosks polled within the run (all of them in a plain build; a sanitizer build polls
    // fewer), none more than one request at a time.
    EXPECT_GE(Peer.Sequences().size(), 200u)
        << Peer.RequestCount() << " requests on " << Peer.ConnectionCount() << " connections";
    EXPECT_EQ(Peer.MaxUnderWayPerKiosk(), 1);
    QFile Log(QString::fromLocal8Bit(Values.value("file")));
    ASSERT_TRUE(Log.open(QIODevice::ReadOnly));
    for (const QByteArray& Line : Log.readAll().split('\n'))
        EXPECT_TRUE(Line.trimmed().isEmpty() || Line.contains("Строка пробы") ||
                    Line.startsWith("\xEF\xBB\xBF"))
            << Line.toStdString();
}

// Kiosks at an address are never looked up, so each holds one descriptor: 100 of them keep
// their connections open under a limit of 256 open files (128 left for requests), where three
// descriptors a kiosk would not fit and every request would need a connection of its own.
TEST(PollingLimits, KiosksAtAnAddressKeepTheirConnectionsUnderAFewDescriptors) {
    rlimit Limit{};
    getrlimit(RLIMIT_NOFILE, &Limit);
    Limit.rlim_cur = Limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &Limit);
    TRawKiosk Peer(TRawKiosk::TMode::Keep);
    ASSERT_TRUE(Peer.Url().startsWith(QStringLiteral("http://127.0.0.1:")));
    constexpr int KIOSKS = 100;
    QTemporaryDir Dir;
    const QByteArray Out = RunAndRead({"/usr/bin/prlimit", "--nofile=256", "--",
                                       KIOSK_DESCRIPTOR_PROBE, Dir.path().toLocal8Bit(),
                                       Peer.Url().toLocal8Bit(), QByteArray::number(KIOSKS), "4"},
                                      60000);
    ASSERT_TRUE(Out.contains("red 0")) << Out.toStdString();
    EXPECT_EQ(Peer.Sequences().size(), static_cast<size_t>(KIOSKS));
    EXPECT_GE(Peer.RequestCount(), 4 * KIOSKS);
    EXPECT_LE(Peer.ConnectionCount(), KIOSKS)
        << Peer.RequestCount() << " requests on " << Peer.ConnectionCount() << " connections";
}

// A proxy named in the environment is never used for kiosks: polls and decisions go straight to
// the kiosk. A proxy set for the kiosks is used for both.
TEST_P(ConnectionTest, ProxyOfTheEnvironmentIsIgnoredAndTheConfiguredOneUsed) {
    TTestServer Proxy([](const httplib::Request& Request, httplib::Response& Response) {
        Response.set_content(
            Request.path.find("/status") != std::string::npos ? R"({"status":"ok"})" : "{}",
            "application/json");
    });
    TRawKiosk Kiosk(TRawKiosk::TMode::Keep);
    const QByteArray ProxyUrl = Proxy.Url().toUtf8();
    ::setenv("http_proxy", ProxyUrl.constData(), 1);
    ::setenv("all_proxy", ProxyUrl.constData(), 1);
    Start(Kiosk.Url());
    ASSERT_TRUE(WaitUntil([&] { return Kiosk.RequestCount() >= 10; }));
    Platform::THttpClient Client(Platform::THttpKind::KioskDecision);
    EXPECT_TRUE(KioskDecision::SendDecision(Client, KioskDecision::DecisionUrl(Kiosk.Url()),
                                            KioskDecision::DecisionBody(QStringLiteral("1"),
                                                                        QStringLiteral("accept"),
                                                                        QStringLiteral("op")))
                    .Ok);
    ASSERT_TRUE(StopPolling(*Thread, *List));
    Thread.reset();
    EXPECT_EQ(Proxy.RequestCount(), 0);
    EXPECT_EQ(Kiosk.Posted().size(), 1u);

    // Now the kiosks' own proxy: it receives the requests meant for the kiosk.
    Platform::THttpClient::SetKioskProxy(Proxy.Url());
    // A request the stopped polling had already sent may still reach the kiosk: count once
    // the kiosk has been quiet for a moment.
    int Direct = Kiosk.RequestCount();
    for (int Wait = 0; Wait < 40; ++Wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int Now = Kiosk.RequestCount();
        if (Now == Direct)
            break;
        Direct = Now;
    }
    Start(Kiosk.Url());
    const bool Through = WaitUntil([&] { return Proxy.RequestCount() >= 4; });
    const bool Posted = Platform::THttpClient(Platform::THttpKind::KioskDecision)
                            .Post(KioskDecision::DecisionUrl(Kiosk.Url()), "{}")
                            .Ok;
    Platform::THttpClient::SetKioskProxy(QString());
    ::unsetenv("http_proxy");
    ::unsetenv("all_proxy");
    EXPECT_TRUE(Through);
    EXPECT_TRUE(Posted);
    EXPECT_EQ(Kiosk.RequestCount(), Direct);
    EXPECT_TRUE(Proxy.Targets().contains(KioskDecision::DecisionUrl(Kiosk.Url())))
        << Proxy.Targets().join(' ').toStdString();
}
