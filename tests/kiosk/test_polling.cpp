#include "kiosk/execute_thread.h"
#include "kiosk/kiosk.h"
#include "kiosk/kiosk_list.h"

#include "kiosk_test_support.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace KioskTest;

namespace {

const char* const OK_STATUS = R"({"status":"ok"})";

void AnswerAtOnce(const httplib::Request& Request, httplib::Response& Response) {
    Response.set_content(Request.path == "/status" ? OK_STATUS : "{}", "application/json");
}

// A kiosk on 127.0.0.1 that listens and still cannot be reached: it takes each connection, reads
// the request and closes the connection without a word (libcurl: "Empty reply from server").
// Once told to answer, it answers GET /status with {"status":"ok"} and anything else with {},
// one request per connection. Connections are served one at a time, each bounded to 2 s.
class TClosingPeer {
public:
    TClosingPeer() {
        Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int One = 1;
        ::setsockopt(Listener, SOL_SOCKET, SO_REUSEADDR, &One, sizeof(One));
        sockaddr_in Address{};
        Address.sin_family = AF_INET;
        Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t Length = sizeof(Address);
        if (::bind(Listener, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) != 0 ||
            ::listen(Listener, 64) != 0 ||
            ::getsockname(Listener, reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
            return;
        Port = ntohs(Address.sin_port);
        Thread = std::thread([this] { Run(); });
    }
    ~TClosingPeer() {
        Stopping = true;
        if (Thread.joinable())
            Thread.join();
        ::close(Listener);
    }
    TClosingPeer(const TClosingPeer&) = delete;
    TClosingPeer& operator=(const TClosingPeer&) = delete;

    QString Url() const { return QStringLiteral("http://127.0.0.1:%1").arg(Port); }
    int ConnectionCount() const { return Connections.load(); }
    int AnswerCount() const { return Answers.load(); }
    void StartAnswering() { Answering = true; }

private:
    void Run() {
        while (!Stopping) {
            pollfd Wait{Listener, POLLIN, 0};
            if (::poll(&Wait, 1, 50) <= 0)
                continue;
            const int Socket = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (Socket < 0)
                continue;
            ++Connections;
            // The whole request is read first, so that the close is a clean one (an unread
            // request would turn it into a reset).
            std::string Request;
            for (int Round = 0;
                 Round < 40 && !Stopping && Request.find("\r\n\r\n") == std::string::npos;
                 ++Round) {
                pollfd In{Socket, POLLIN, 0};
                if (::poll(&In, 1, 50) <= 0)
                    continue;
                char Chunk[4096];
                const ssize_t Got = ::recv(Socket, Chunk, sizeof(Chunk), 0);
                if (Got <= 0)
                    break;
                Request.append(Chunk, static_cast<size_t>(Got));
            }
            if (Answering && Request.find("\r\n\r\n") != std::string::npos) {
                const std::string Body =
                    Request.rfind("GET /status ", 0) == 0 ? R"({"status":"ok"})" : "{}";
                const std::string Reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                          "Connection: close\r\nContent-Length: " +
                                          std::to_string(Body.size()) + "\r\n\r\n" + Body;
                if (::send(Socket, Reply.data(), Reply.size(), MSG_NOSIGNAL) ==
                    static_cast<ssize_t>(Reply.size()))
                    ++Answers;
            }
            ::close(Socket);
        }
    }

    int Listener = -1;
    int Port = 0;
    std::thread Thread;
    std::atomic<bool> Stopping{false};
    std::atomic<bool> Answering{false};
    std::atomic<int> Connections{0};
    std::atomic<int> Answers{0};
};

QByteArray KiosksXml(const QStringList& Urls) {
    QByteArray Xml = "<kiosks>";
    for (int I = 0; I < Urls.size(); ++I)
        Xml += "<kiosk><name>Киоск " + QByteArray::number(I + 1) + "</name><url>" +
               Urls[I].toUtf8() + "</url></kiosk>";
    return Xml + "</kiosks>";
}

// Every polling test runs on both engines: one thread driving every kiosk (false) and a request
// thread per poll (true).
class PollingTest : public ::testing::TestWithParam<bool> {
protected:
    void Start(int ResponseTimeoutMs = 60000, int PollPauseMs = 0) {
        Thread = StartPolling(Folder, Host, List,
                              {.ConnectTimeoutMs = 2000,
                               .ResponseTimeoutMs = ResponseTimeoutMs,
                               .RequestThreads = RequestThreads(),
                               .CaFile = QString(),
                               .PollPauseMs = PollPauseMs});
    }
    // Stops polling and waits (bounded) until no request is under way any more, so that nothing
    // outlives the test's log manager.
    void StopAndDrain() {
        if (!Thread)
            return;
        ASSERT_TRUE(StopPolling(*Thread, *List));
    }
    void TearDown() override { StopAndDrain(); }
    static bool RequestThreads() { return GetParam(); }

    int Count(const QString& Prefix) {
        int N = 0;
        for (const QString& Message : Folder.Messages())
            N += Message.startsWith(Prefix) ? 1 : 0;
        return N;
    }

    TProgramFolder Folder;
    std::shared_ptr<TRecordingHost> Host = std::make_shared<TRecordingHost>();
    std::shared_ptr<TKioskList> List = std::make_shared<TKioskList>();
    std::shared_ptr<TExecuteThread> Thread;
};

} // namespace

TEST_P(PollingTest, HungKioskDoesNotStallTheOther) {
    TTestServer Fast(AnswerAtOnce);
    TTestServer Hung([&](const httplib::Request& Request, httplib::Response& Response) {
        AnswerAtOnce(Request, Response);
    });
    Hung.SetHandler([&](const httplib::Request& Request, httplib::Response& Response) {
        Hung.WaitWhileHung();
        AnswerAtOnce(Request, Response);
    });
    Hung.SetHung(true);
    Folder.WriteFile("kiosks.xml", KiosksXml({Fast.Url(), Hung.Url()}));
    Start();
    ASSERT_TRUE(WaitUntil([&] { return Fast.RequestCount() >= 40; }));
    // The hung kiosk holds its one request; nothing else is asked of it meanwhile.
    EXPECT_EQ(Hung.RequestCount(), 1);
    EXPECT_EQ(Hung.MaxActive(), 1);
    EXPECT_EQ(Fast.MaxActive(), 1);
    EXPECT_EQ(Host->Color(0), KioskColors::HEALTHY);
    EXPECT_EQ(Host->Color(1), KioskColors::NOT_CONTACTED);
    // Requests alternate status, task, status, task ...
    const QStringList Targets = Fast.Targets();
    for (int I = 0; I + 1 < Targets.size(); I += 2) {
        EXPECT_EQ(Targets[I], "/status");
        EXPECT_EQ(Targets[I + 1], "/facematch/");
    }
    Hung.SetHung(false);
    ASSERT_TRUE(WaitUntil([&] { return Hung.RequestCount() >= 10; }));
    EXPECT_EQ(Hung.MaxActive(), 1);
}

// The polling threads give way to the window's thread when both want a processor: each runs at
// a lower priority (a higher nice value) than the thread that started polling.
TEST_P(PollingTest, PollingThreadsGiveWayToTheWindow) {
    if (RequestThreads())
        GTEST_SKIP() << "request threads are short-lived workers";
    TTestServer Server(AnswerAtOnce);
    Folder.WriteFile("kiosks.xml", KiosksXml({Server.Url()}));
    Start();
    ASSERT_TRUE(WaitUntil([&] { return Server.RequestCount() >= 4; }));
    // Field 19 of a thread's stat line, counted after the name's closing parenthesis.
    const auto Nice = [](const QString& Stat) {
        const QString Rest = Stat.mid(Stat.lastIndexOf(QLatin1Char(')')) + 2);
        return Rest.split(QLatin1Char(' ')).value(16).toInt();
    };
    const auto Read = [](const QString& Path) {
        QFile File(Path);
        return File.open(QIODevice::ReadOnly) ? QString::fromUtf8(File.readAll()) : QString();
    };
    const int Own = Nice(Read(QStringLiteral("/proc/thread-self/stat")));
    int Polling = 0;
    for (const QString& Task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs)) {
        const QString Stat = Read(QStringLiteral("/proc/self/task/%1/stat").arg(Task));
        if (!Stat.contains(QStringLiteral("(kiosk-polling)")))
            continue;
        ++Polling;
        EXPECT_GT(Nice(Stat), Own) << Stat.toStdString();
    }
    EXPECT_GE(Polling, 1);
}

// A kiosk that cannot be reached (it closes every connection unanswered) is polled after a pause
// that grows (0.5 s, 1 s, 2 s ...); the healthy kiosk beside it is polled without pause, and the
// first answer ends the pauses.
TEST_P(PollingTest, UnreachableKioskWaitsAndHealthyOneDoesNot) {
    TTestServer Fast(AnswerAtOnce);
    TClosingPeer Closing;
    Folder.WriteFile("kiosks.xml", KiosksXml({Fast.Url(), Closing.Url()}));
    Start();
    ASSERT_TRUE(WaitUntil([&] { return Closing.ConnectionCount() >= 2; }));
    ASSERT_TRUE(WaitUntil([&] { return Fast.RequestCount() >= 400; }, 30000));
    // Fast made its 400 requests in at least the time of two polls at the unreachable kiosk:
    // that kiosk was asked a handful of times where, without a pause, it would have been asked
    // as often.
    EXPECT_LE(Closing.ConnectionCount(), 12);
    // Same colours and lines as ever: red, one "Получили ошибку" line for the same failure.
    EXPECT_EQ(Host->Color(1), KioskColors::FAILURE);
    EXPECT_EQ(Count(QStringLiteral("Получили ошибку от киоска Киоск 2 - ")), 1);
    Closing.StartAnswering();
    ASSERT_TRUE(WaitUntil([&] { return Closing.AnswerCount() >= 200; }, 40000));
    EXPECT_EQ(Host->Color(1), KioskColors::HEALTHY);
    EXPECT_EQ(Count(QStringLiteral("Соединение с киоском Киоск 2 установлено")), 1);
}

// A kiosk that answers wrongly (not "ok", error pages, a status over the cap, a task answer that
// is not JSON or not an object) is polled at its pace all the while, its colour and its line as
// ever (the line once); beside it a kiosk that cannot be reached waits longer and longer. Once
// the wrong kiosks answer rightly, their tasks come.
TEST_P(PollingTest, KioskAnsweringWronglyKeepsItsPace) {
    constexpr int PACE_MS = 100;
    const std::string Page = "<html><body>502 Bad Gateway</body></html>";
    const struct {
        std::string Status, StatusType;
        int Code; // of every answer
        std::string Task, TaskType;
        quint32 Color; // 0: not looked at (green at every status check, red at every task fetch)
        QString Line;  // how its one line starts; empty: no line at all
    } Wrong[] = {
        {R"({"status":"busy"})", "application/json", 200, "{}", "application/json",
         KioskColors::FAILURE,
         QStringLiteral(R"(Киоск 1 не отвечает на пинг. Вернулся ответ: {"status":"busy"})")},
        {Page, "text/html", 502, Page, "text/html", KioskColors::FAILURE,
         QStringLiteral("Киоск 2 не отвечает на пинг. Вернулся ответ: <html>")},
        {std::string(100 * 1024, 'x'), "text/plain", 200, "{}", "application/json",
         KioskColors::FAILURE, QStringLiteral("Киоск 3 не отвечает на пинг. Вернулся ответ: xxx")},
        {OK_STATUS, "application/json", 200, Page, "text/html", KioskColors::HEALTHY, QString()},
        {OK_STATUS, "application/json", 200, "[1]", "application/json", 0,
         QStringLiteral("Ошибка парсинга JSON от киоска Киоск 5 - ")},
    };
    constexpr int WRONG = static_cast<int>(std::size(Wrong));
    std::atomic<bool> Recovered{false};
    std::vector<std::unique_ptr<TTestServer>> Servers;
    QStringList Urls;
    for (int I = 0; I < WRONG; ++I) {
        Servers.push_back(std::make_unique<TTestServer>(
            [&, I](const httplib::Request& Request, httplib::Response& Response) {
                const bool Status = Request.path == "/status";
                if (Recovered.load()) {
                    Response.set_content(Status ? std::string(OK_STATUS)
                                                : TaskJson("t" + std::to_string(I + 1), "Иванов"),
                                         "application/json");
                    return;
                }
                Response.status = Wrong[I].Code;
                Response.set_content(Status ? Wrong[I].Status : Wrong[I].Task,
                                     Status ? Wrong[I].StatusType : Wrong[I].TaskType);
            }));
        Urls << Servers.back()->Url();
    }
    TClosingPeer Closing;
    Urls << Closing.Url();
    Folder.WriteFile("kiosks.xml", KiosksXml(Urls));
    Start(60000, PACE_MS);
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& Server : Servers)
            if (Server->RequestCount() < 2)
                return false;
        return Closing.ConnectionCount() >= 2;
    }));

    // A window of two seconds: about twenty polls at the pace; at most three for a kiosk in
    // back-off (0.5 s, then 1 s, then 2 s). The lower bound leaves room for a loaded machine
    // (the polling threads run at nice 5) and still lies above what a back-off allows.
    std::vector<int> Before;
    for (const auto& Server : Servers)
        Before.push_back(Server->RequestCount());
    const int ClosingBefore = Closing.ConnectionCount();
    const auto From = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    const double Paces =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - From).count() /
        PACE_MS;
    for (int I = 0; I < WRONG; ++I) {
        SCOPED_TRACE(I + 1);
        const int Polls = (Servers[I]->RequestCount() - Before[I]) / 2;
        EXPECT_GE(Polls, static_cast<int>(Paces / 4)) << "polled at its pace";
        EXPECT_LE(Polls, static_cast<int>(Paces) + 2);
    }
    EXPECT_LE(Closing.ConnectionCount() - ClosingBefore, 6) << "two requests a poll";

    const QStringList Messages = Folder.Messages();
    for (int I = 0; I < WRONG; ++I) {
        SCOPED_TRACE(I + 1);
        if (Wrong[I].Color != 0) {
            EXPECT_EQ(Host->Color(I), Wrong[I].Color);
        }
        const QString Name = QStringLiteral("Киоск %1").arg(I + 1);
        const QStringList Own = Messages.filter(QRegularExpression(
            QStringLiteral("(^|\\s)") + QRegularExpression::escape(Name) + QStringLiteral("\\b")));
        if (Wrong[I].Line.isEmpty()) {
            EXPECT_TRUE(Own.isEmpty()) << Own.join('\n').toStdString();
        } else {
            ASSERT_EQ(Own.size(), 1) << Own.join('\n').left(3000).toStdString();
            EXPECT_TRUE(Own[0].startsWith(Wrong[I].Line)) << Own[0].left(300).toStdString();
        }
    }
    EXPECT_EQ(Host->Color(WRONG), KioskColors::FAILURE);

    Recovered = true;
    EXPECT_TRUE(WaitUntil([&] { return Host->Queue().size() == WRONG; }))
        << Host->Queue().join(' ').toStdString();
}

TEST_P(PollingTest, KioskThatTimesOutHasOneRequestAtATime) {
    TTestServer Fast(AnswerAtOnce);
    TTestServer Slow(AnswerAtOnce);
    Slow.SetDelayMs(5000);
    Folder.WriteFile("kiosks.xml", KiosksXml({Slow.Url(), Fast.Url()}));
    Start(200);
    // Status and task fetch each time out after 200 ms + 2000 ms at the most.
    ASSERT_TRUE(WaitUntil([&] { return Slow.RequestCount() >= 4; }, 20000));
    EXPECT_GT(Fast.RequestCount(), Slow.RequestCount());
    EXPECT_EQ(Fast.MaxActive(), 1);
    EXPECT_EQ(Host->Color(0), KioskColors::FAILURE);
    // Time-outs of the task fetch are not logged.
    EXPECT_EQ(Count(QStringLiteral("Получили ошибку")), 0);
}

TEST_P(PollingTest, EmptyListPollsNothingAndSleeps) {
    Folder.WriteFile("kiosks.xml", "<kiosks/>");
    Start();
    ASSERT_TRUE(WaitUntil([&] { return Thread->Passes() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // One pass, then sleep: no spinning over an empty list.
    EXPECT_EQ(Thread->Passes(), 1u);
    EXPECT_FALSE(Thread->Finished());
    Thread->Terminate();
    EXPECT_TRUE(WaitUntil([&] { return Thread->Finished(); }));
    EXPECT_TRUE(Host->Events().isEmpty());
}

TEST_P(PollingTest, ListThatFailsToLoadMakesNoRequest) {
    TTestServer Kiosk(AnswerAtOnce);
    Folder.WriteFile("kiosks.xml", KiosksXml({Kiosk.Url(), Kiosk.Url()}).chopped(3));
    Start();
    ASSERT_TRUE(WaitUntil([&] { return Thread->Finished(); }));
    EXPECT_FALSE(Thread->Polling());
    EXPECT_EQ(Thread->Passes(), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Kiosk.RequestCount(), 0);
    EXPECT_EQ(List->Count(), 0);
    EXPECT_EQ(Count(QStringLiteral("Ошибка загрузки данных из XML - ")), 1);
}

TEST_P(PollingTest, EntryFailureStopsPollingWithEarlierKioskLoaded) {
    TTestServer Kiosk(AnswerAtOnce);
    QByteArray Xml = KiosksXml({Kiosk.Url()});
    Xml.insert(Xml.size() - 9, "<kiosk><name><i>x</i></name></kiosk>");
    Folder.WriteFile("kiosks.xml", Xml);
    Start();
    ASSERT_TRUE(WaitUntil([&] { return Thread->Finished(); }));
    EXPECT_EQ(List->Count(), 1);
    EXPECT_EQ(Kiosk.RequestCount(), 0);
    EXPECT_EQ(Host->Color(0), KioskColors::NOT_CONTACTED);
}

TEST_P(PollingTest, StopEndsPollingBetweenPasses) {
    TTestServer Kiosk(AnswerAtOnce);
    Folder.WriteFile("kiosks.xml", KiosksXml({Kiosk.Url()}));
    Start();
    ASSERT_TRUE(WaitUntil([&] { return Kiosk.RequestCount() >= 10; }));
    Thread->Terminate();
    ASSERT_TRUE(WaitUntil([&] { return Thread->Finished(); }));
    ASSERT_TRUE(WaitUntil([&] { return List->At(0)->RequestFinished(); }));
    const int After = Kiosk.RequestCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Kiosk.RequestCount(), After);
    // A request thread runs its poll to the end; the one polling thread drops what is under way.
    if (RequestThreads()) {
        EXPECT_EQ(After % 2, 0) << "the last request ran to its end";
    }
}

TEST_P(PollingTest, StopWhileEveryKioskHangsReturnsAtOnce) {
    TTestServer A, B;
    for (TTestServer* Server : {&A, &B}) {
        Server->SetHandler([Server](const httplib::Request& Request, httplib::Response& Response) {
            Server->WaitWhileHung();
            AnswerAtOnce(Request, Response);
        });
        Server->SetHung(true);
    }
    Folder.WriteFile("kiosks.xml", KiosksXml({A.Url(), B.Url()}));
    Start();
    ASSERT_TRUE(WaitUntil([&] { return A.RequestCount() == 1 && B.RequestCount() == 1; }));
    const quint64 Passes = Thread->Passes();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Asleep while every kiosk hangs.
    EXPECT_EQ(Thread->Passes(), Passes);
    Thread->Terminate();
    EXPECT_TRUE(WaitUntil([&] { return Thread->Finished(); }, 2000));
    // Request threads are left hanging and keep their kiosk; the one polling thread lets go of
    // every request as it ends.
    EXPECT_EQ(List->At(0)->RequestFinished(), !RequestThreads());
    // Drop every reference while the requests still hang: the requests keep what they use.
    std::weak_ptr<TKiosk> First = List->At(0);
    Thread.reset();
    List = std::make_shared<TKioskList>();
    Host.reset();
    EXPECT_EQ(First.expired(), !RequestThreads());
    A.SetHung(false);
    B.SetHung(false);
    EXPECT_TRUE(WaitUntil([&] { return First.expired(); }));
}

TEST_P(PollingTest, KioskSwitchedOffAndOnAgain) {
    auto Server = std::make_unique<TTestServer>(AnswerAtOnce);
    const int Port = Server->Port();
    Folder.WriteFile("kiosks.xml", KiosksXml({Server->Url()}));
    Start();
    ASSERT_TRUE(WaitUntil([&] { return Server->RequestCount() >= 6; }));
    Server.reset(); // switched off
    // A request cut by the switch-off may fail with a text of its own first; the refusals that
    // follow are logged once.
    ASSERT_TRUE(WaitUntil(
        [&] { return Count(QStringLiteral("Получили ошибку от киоска Киоск 1 - (7) ")) == 1; }));
    EXPECT_TRUE(WaitUntil([&] { return Host->Color(0) == KioskColors::FAILURE; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // many more failed polls

    httplib::Server Again;
    Again.Get(".*", AnswerAtOnce);
    ASSERT_TRUE(Again.bind_to_port("127.0.0.1", Port));
    std::thread Listener([&] { Again.listen_after_bind(); });
    const bool Back = WaitUntil(
        [&] { return Count(QStringLiteral("Соединение с киоском Киоск 1 установлено")) == 1; });
    const bool Green = WaitUntil([&] { return Host->Color(0) == KioskColors::HEALTHY; });
    StopAndDrain();
    Again.stop();
    Listener.join();
    EXPECT_TRUE(Back);
    EXPECT_TRUE(Green);
    const QStringList Errors =
        Folder.Messages().filter(QStringLiteral("Получили ошибку от киоска"));
    EXPECT_EQ(Count(QStringLiteral("Получили ошибку от киоска Киоск 1 - (7) ")), 1);
    EXPECT_LE(Errors.size(), 2) << Errors.join('\n').toStdString();
    EXPECT_EQ(Errors.size(), QSet<QString>(Errors.begin(), Errors.end()).size())
        << "no text twice in a row";
    EXPECT_EQ(Count(QStringLiteral("Соединение с киоском")), 1);
}

TEST_P(PollingTest, TaskOfferedThenWithdrawn) {
    std::atomic<bool> Offer{true};
    TTestServer Kiosk([&](const httplib::Request& Request, httplib::Response& Response) {
        if (Request.path == "/status")
            Response.set_content(OK_STATUS, "application/json");
        else if (Offer)
            Response.set_content(TaskJson("t-1", "Иванов Иван"), "application/json");
        else
            Response.set_content("{}", "application/json");
    });
    Folder.WriteFile("kiosks.xml", KiosksXml({Kiosk.Url()}));
    Start();
    ASSERT_TRUE(WaitUntil([&] { return Kiosk.Targets().contains("/facematch/t-1"); }));
    Offer = false;
    ASSERT_TRUE(WaitUntil([&] { return Kiosk.Targets().endsWith("/facematch/"); }));
    StopAndDrain();
    EXPECT_TRUE(List->At(0)->ActiveTaskId.isEmpty());
    EXPECT_TRUE(Host->Events().contains("clear t-1"));
    // Every repeat of the task was handed over and every one withdrawn again in order.
    const QStringList Events = Host->Events().filter(QRegularExpression("^(add|clear)"));
    ASSERT_GE(Events.size(), 2);
    EXPECT_EQ(Events.first(), "add t-1");
    EXPECT_EQ(Count(QStringLiteral("Получили новое задание от киоска Киоск 1 (t-1)")),
              static_cast<int>(Events.filter("add").size()));
}

// A status answer over the cap (a large error page) is an answer: red, the line with its
// beginning and a marker of its size; no failed request, so no offline alert.
TEST_P(PollingTest, StatusAnswerOverTheCapIsShownCut) {
    const std::string Page = "<html><body>" + std::string(100 * 1024, 'x') + "</body></html>";
    TTestServer Kiosk([&](const httplib::Request& Request, httplib::Response& Response) {
        if (Request.path == "/status")
            Response.set_content(Page, "text/html");
        else
            Response.set_content("{}", "application/json");
    });
    Folder.WriteFile("kiosks.xml", KiosksXml({Kiosk.Url()}));
    Thread = StartPolling(Folder, Host, List,
                          {.ConnectTimeoutMs = 2000,
                           .ResponseTimeoutMs = 60000,
                           .RequestThreads = RequestThreads(),
                           .CaFile = QString(),
                           .KioskOfflineS = 0});
    ASSERT_TRUE(WaitUntil([&] { return Kiosk.RequestCount() >= 6; }));
    StopAndDrain();
    EXPECT_EQ(Host->Color(0), KioskColors::FAILURE);
    const QStringList Messages = Folder.Messages();
    ASSERT_EQ(Messages.size(), 1) << Messages.join('\n').left(3000).toStdString();
    const QString Start = QStringLiteral("Киоск 1 не отвечает на пинг. Вернулся ответ: ");
    EXPECT_TRUE(Messages[0].startsWith(Start + "<html><body>xxx"));
    EXPECT_EQ(Messages[0].mid(Start.size(), 2000), QString::fromStdString(Page.substr(0, 2000)));
    EXPECT_TRUE(Messages[0].contains(QStringLiteral(" …[ответ больше 65536 байт, чтение "
                                                    "прервано после ")));
    EXPECT_LE(Messages[0].size(), Start.size() + 2100);
}

// A status check that cannot even be made (a URL libcurl refuses) paints red, and the task fetch
// still follows and reports its own failure.
TEST_P(PollingTest, StatusCheckThatCannotStartIsRedAndTheFetchFollows) {
    const QString Url = QStringLiteral("http://127.0.0.1:9/") + QString(8 * 1000 * 1000, 'a');
    Folder.WriteFile("kiosks.xml", KiosksXml({Url}));
    Start();
    ASSERT_TRUE(WaitUntil([&] { return Host->Color(0) == KioskColors::FAILURE; }));
    ASSERT_TRUE(WaitUntil([&] { return Count(QStringLiteral("Получили ошибку от киоска")) > 0; }));
}

// With a pace, a healthy kiosk is polled once per pause, not as fast as it answers; a task it
// offers is fetched in the next poll.
TEST_P(PollingTest, PauseSpacesThePollsOfAHealthyKiosk) {
    std::atomic<bool> Offer{false};
    TTestServer Kiosk([&](const httplib::Request& Request, httplib::Response& Response) {
        if (Request.path == "/status")
            Response.set_content(OK_STATUS, "application/json");
        else
            Response.set_content(Offer.load() ? TaskJson("7", "Иванов") : std::string("{}"),
                                 "application/json");
    });
    Folder.WriteFile("kiosks.xml", KiosksXml({Kiosk.Url()}));
    Start(60000, 200);
    ASSERT_TRUE(WaitUntil([&] { return Kiosk.RequestCount() >= 2; }));
    const auto From = std::chrono::steady_clock::now();
    const int Before = Kiosk.RequestCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const int Polls = (Kiosk.RequestCount() - Before) / 2;
    const double Seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - From).count();
    // One poll per 200 ms: about five in a second (never the hundreds of an unpaced kiosk).
    EXPECT_GE(Polls, 2);
    EXPECT_LE(Polls, static_cast<int>(Seconds * 5) + 2);
    Offer = true;
    ASSERT_TRUE(WaitUntil([&] { return Host->Queue().contains(QStringLiteral("7")); }));
}

INSTANTIATE_TEST_SUITE_P(Engines, PollingTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                             return Info.param ? "RequestThreads" : "OnePollingThread";
                         });

TEST(PollingShutdown, ProcessEndsWhileRequestsHang) {
    TTestServer Hung;
    Hung.SetHandler([&](const httplib::Request&, httplib::Response&) { Hung.WaitWhileHung(); });
    Hung.SetHung(true);
    QTemporaryDir Dir;
    // posix_spawn rather than QProcess: ThreadSanitizer cannot follow a fork of a threaded process.
    int Pipe[2];
    ASSERT_EQ(pipe(Pipe), 0);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[0], 0);
    posix_spawn_file_actions_addclose(&Actions, Pipe[1]);
    const QByteArray Folder = Dir.path().toLocal8Bit(), Url = Hung.Url().toLocal8Bit();
    char* Args[] = {const_cast<char*>(KIOSK_EXIT_PROBE), const_cast<char*>(Folder.constData()),
                    const_cast<char*>(Url.constData()), const_cast<char*>(Url.constData()),
                    nullptr};
    pid_t Pid = 0;
    ASSERT_EQ(posix_spawn(&Pid, KIOSK_EXIT_PROBE, &Actions, nullptr, Args, environ), 0);
    posix_spawn_file_actions_destroy(&Actions);
    close(Pipe[0]);
    const bool Hanging = WaitUntil([&] { return Hung.RequestCount() >= 2; }, 20000);
    // The probe stops polling and returns from main while both requests hang.
    EXPECT_EQ(write(Pipe[1], "stop\n", 5), 5);
    close(Pipe[1]);
    int Status = 0;
    const bool Ended = WaitUntil([&] { return waitpid(Pid, &Status, WNOHANG) == Pid; }, 20000);
    if (!Ended) {
        kill(Pid, SIGKILL);
        waitpid(Pid, &Status, 0);
    }
    EXPECT_TRUE(Hanging);
    EXPECT_TRUE(Ended) << "the process waited for hung requests";
    EXPECT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), 0);
    EXPECT_EQ(Hung.Active(), 2);
}

namespace {

// A peer on 127.0.0.1 that takes connections and never answers: the kernel completes them in
// the listening socket's queue, and nothing ever reads them.
class TSilentPeer {
public:
    TSilentPeer() {
        Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in Address{};
        Address.sin_family = AF_INET;
        Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t Size = sizeof(Address);
        if (::bind(Socket, reinterpret_cast<sockaddr*>(&Address), Size) == 0 &&
            ::listen(Socket, 4096) == 0 &&
            ::getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Size) == 0)
            Port = ntohs(Address.sin_port);
    }
    ~TSilentPeer() { ::close(Socket); }
    QByteArray Url() const { return "http://127.0.0.1:" + QByteArray::number(Port); }
    int Port = 0;

private:
    int Socket = -1;
};

// Runs Argv with its standard output read back; bounded by TimeoutMs.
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
        QFile Reader;
        Reader.open(Pipe[0], QIODevice::ReadOnly);
        const auto Deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
        int Status = 0;
        while (waitpid(Pid, &Status, WNOHANG) != Pid) {
            if (std::chrono::steady_clock::now() > Deadline) {
                kill(Pid, SIGKILL);
                waitpid(Pid, &Status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        Out = Reader.readAll();
    }
    close(Pipe[0]);
    return Out;
}

QMap<QByteArray, QByteArray> Report(const QByteArray& Out) {
    QMap<QByteArray, QByteArray> Values;
    for (const QByteArray& Line : Out.split('\n'))
        if (const qsizetype Space = Line.indexOf(' '); Space > 0)
            Values.insert(Line.left(Space), Line.mid(Space + 1));
    return Values;
}

qint64 LinesOnDisk(const QString& FileName) {
    QFile File(FileName);
    if (!File.open(QIODevice::ReadOnly))
        return -1;
    qint64 Lines = 0;
    for (const QByteArray& Line : File.readAll().split('\n'))
        Lines += Line.trimmed().isEmpty() || Line.trimmed() == "\xEF\xBB\xBF" ? 0 : 1;
    return Lines;
}

} // namespace

// A thousand kiosks that take the connection and never answer, under a limit of 1,024 open
// descriptors: requests stay within the limit (some descriptors are always free), threads stay
// within the kiosks plus a few, and every line logged meanwhile reaches the file.
TEST(PollingLimits, ThousandSilentKiosksUnderADescriptorLimit) {
    // This process holds the peer's queued connections: give it room.
    rlimit Limit{};
    getrlimit(RLIMIT_NOFILE, &Limit);
    Limit.rlim_cur = Limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &Limit);
    TSilentPeer Peer;
    ASSERT_GT(Peer.Port, 0);
    QTemporaryDir Dir;
    const QByteArray Out =
        RunAndRead({"/usr/bin/prlimit", "--nofile=1024", "--", KIOSK_DESCRIPTOR_PROBE,
                    Dir.path().toLocal8Bit(), Peer.Url(), "1000", "3"},
                   60000);
    const auto Values = Report(Out);
    ASSERT_TRUE(Values.contains("logged")) << Out.toStdString();
    const qint64 Logged = Values.value("logged").toLongLong();
    EXPECT_GT(Logged, 50);
    EXPECT_EQ(LinesOnDisk(QString::fromLocal8Bit(Values.value("file"))), Logged);
    EXPECT_EQ(Values.value("ran-out"), "0");
    EXPECT_LE(Values.value("descriptors").toInt(), 1024 - 64);
    EXPECT_LE(Values.value("threads").toInt(), 1000 + 16);
}

namespace {
class TThrowingThread : public TThread {
public:
    std::atomic<bool> Terminated{false};

protected:
    void Execute() override { throw std::runtime_error("escaped"); }
    void DoTerminate() override { Terminated = true; }
};

class TRecordingThread : public TThread {
public:
    std::thread::id Where;
    std::atomic<bool> Done{false};

protected:
    void Execute() override {
        Where = std::this_thread::get_id();
        Done.store(true, std::memory_order_release);
    }
};
} // namespace

TEST(ThreadObject, ErrorEscapingExecuteStillFinishes) {
    auto Thread = TThread::Create<TThrowingThread>(false);
    ASSERT_TRUE(WaitUntil([&] { return Thread->Finished(); }));
    EXPECT_TRUE(WaitUntil([&] { return Thread->Terminated.load(); }));
    EXPECT_FALSE(Thread->TThread::Terminated());
}

TEST(ThreadObject, SuspendedUntilStartedAndWorkersReused) {
    auto First = TThread::Create<TRecordingThread>(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(First->Started());
    EXPECT_FALSE(First->Done);
    First->Start();
    ASSERT_TRUE(WaitUntil([&] { return First->Finished(); }));
    // One request after another: the same few workers serve them all.
    QSet<size_t> Workers;
    for (int I = 0; I < 50; ++I) {
        auto Thread = TThread::Create<TRecordingThread>(false);
        ASSERT_TRUE(WaitUntil([&] { return Thread->Finished(); }));
        Workers.insert(std::hash<std::thread::id>()(Thread->Where));
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // the worker goes idle again
    }
    // (Workers left idle by earlier tests in the same process may take turns.)
    EXPECT_LT(Workers.size(), 25);
}
