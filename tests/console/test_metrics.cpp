// The operations team's figures: the values against the text a scrape gets, and the server
// against a real client on loopback (plain and hostile).

#include "console/metrics.h"

#include <QTcpServer>

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

const QStringList REASONS = {QStringLiteral("Лицо не совпадает"), QStringLiteral("Фото нечитаемо")};

bool Has(const std::string& Text, const std::string& Line) {
    return Text.find("\n" + Line + "\n") != std::string::npos || Text.rfind(Line + "\n", 0) == 0;
}

struct TDecisionRow {
    std::vector<TDecisionOutcome> Decided;
    int Delivered, Refused, Failed, NotSent;
};

TEST(MetricsValues, DecisionsAreCountedByOutcome) {
    using O = TDecisionOutcome;
    const std::vector<TDecisionRow> Rows = {
        {{}, 0, 0, 0, 0},
        {{O::Delivered}, 1, 0, 0, 0},
        {{O::Refused, O::Refused, O::Failed}, 0, 2, 1, 0},
        {{O::NotSent, O::Delivered, O::Failed, O::Delivered}, 2, 0, 1, 1},
    };
    for (const TDecisionRow& Row : Rows) {
        TConsoleMetrics Metrics(REASONS, {});
        for (const O Outcome : Row.Decided) {
            Metrics.Decided(Outcome);
        }
        const std::string Text = Metrics.Text();
        EXPECT_TRUE(Has(Text, "# TYPE tolmar_decisions_total counter")) << Text;
        EXPECT_TRUE(Has(Text, "tolmar_decisions_total{outcome=\"delivered\"} " +
                                  std::to_string(Row.Delivered)))
            << Text;
        EXPECT_TRUE(
            Has(Text, "tolmar_decisions_total{outcome=\"refused\"} " + std::to_string(Row.Refused)))
            << Text;
        EXPECT_TRUE(
            Has(Text, "tolmar_decisions_total{outcome=\"failed\"} " + std::to_string(Row.Failed)))
            << Text;
        EXPECT_TRUE(Has(Text, "tolmar_decisions_total{outcome=\"not_sent\"} " +
                                  std::to_string(Row.NotSent)))
            << Text;
    }
}

struct TRejectRow {
    std::vector<std::optional<QString>> Rejected;
    int Face, Photo, None;
};

TEST(MetricsValues, RejectionsAreCountedByTheirReasonFromZero) {
    const QString Face = REASONS[0];
    const QString Photo = REASONS[1];
    const std::vector<TRejectRow> Rows = {
        {{}, 0, 0, 0},
        {{Photo, Photo}, 0, 2, 0},
        {{std::nullopt, Face, std::nullopt}, 1, 0, 2},
    };
    for (const TRejectRow& Row : Rows) {
        TConsoleMetrics Metrics(REASONS, {});
        for (const auto& Reason : Row.Rejected) {
            Metrics.Rejected(Reason);
        }
        const std::string Text = Metrics.Text();
        EXPECT_TRUE(Has(Text, "tolmar_rejections_total{reason=\"Лицо не совпадает\"} " +
                                  std::to_string(Row.Face)))
            << Text;
        EXPECT_TRUE(Has(Text, "tolmar_rejections_total{reason=\"Фото нечитаемо\"} " +
                                  std::to_string(Row.Photo)))
            << Text;
        EXPECT_TRUE(Has(Text, "tolmar_rejections_total{reason=\"\"} " + std::to_string(Row.None)))
            << Text;
    }
}

TEST(MetricsValues, KioskStatesQueueAndPresenceAreGauges) {
    struct TRow {
        TFleet::TCounts Counts; // failure, not contacted, task, healthy
        int Queued;
        std::optional<qint64> Oldest;
        const char* Wait;
        bool Present;
    };
    const std::vector<TRow> Rows = {
        {{0, 3, 0, 0}, 0, std::nullopt, "0", true},
        {{1, 0, 2, 7}, 2, 6500, "3.5", false},
        {{0, 0, 10, 0}, 10, 10000, "0", true},
    };
    for (const TRow& Row : Rows) {
        TConsoleMetrics::TSources Sources;
        Sources.NowMs = [] { return qint64(10000); };
        TConsoleMetrics Metrics(REASONS, Sources);
        Metrics.SetFleet(Row.Counts);
        Metrics.SetQueue(Row.Queued, Row.Oldest);
        Metrics.SetOperatorPresent(Row.Present);
        const std::string Text = Metrics.Text();
        EXPECT_TRUE(Has(Text, "# TYPE tolmar_kiosks gauge")) << Text;
        EXPECT_TRUE(Has(Text, "tolmar_kiosks{state=\"failure\"} " + std::to_string(Row.Counts[0])))
            << Text;
        EXPECT_TRUE(
            Has(Text, "tolmar_kiosks{state=\"not_contacted\"} " + std::to_string(Row.Counts[1])))
            << Text;
        EXPECT_TRUE(
            Has(Text, "tolmar_kiosks{state=\"task_received\"} " + std::to_string(Row.Counts[2])))
            << Text;
        EXPECT_TRUE(Has(Text, "tolmar_kiosks{state=\"healthy\"} " + std::to_string(Row.Counts[3])))
            << Text;
        EXPECT_TRUE(Has(Text, "tolmar_tasks_queued " + std::to_string(Row.Queued))) << Text;
        EXPECT_TRUE(Has(Text, std::string("tolmar_task_oldest_wait_seconds ") + Row.Wait)) << Text;
        EXPECT_TRUE(Has(Text, std::string("tolmar_operator_present ") + (Row.Present ? "1" : "0")))
            << Text;
    }
}

TEST(MetricsValues, PollsMailAndTheDeskComeFromTheirSources) {
    TConsoleMetrics::TSources Sources;
    Sources.MailQueued = [] { return 4; };
    Sources.Polls = [] { return TPollState::TTotals{1234, 56}; };
    TConsoleMetrics Metrics({}, Sources);
    std::string Text = Metrics.Text();
    EXPECT_TRUE(Has(Text, "# TYPE tolmar_kiosk_polls_total counter")) << Text;
    EXPECT_TRUE(Has(Text, "tolmar_kiosk_polls_total 1234")) << Text;
    EXPECT_TRUE(Has(Text, "tolmar_kiosk_poll_failures_total 56")) << Text;
    EXPECT_TRUE(Has(Text, "tolmar_mail_queued 4")) << Text;
    // No desk: no sample.
    EXPECT_EQ(Text.find("tolmar_desk_reachable "), std::string::npos) << Text;
    Metrics.SetDeskReachable(true);
    EXPECT_TRUE(Has(Metrics.Text(), "tolmar_desk_reachable 1")) << Metrics.Text();
    Metrics.SetDeskReachable(false);
    EXPECT_TRUE(Has(Metrics.Text(), "tolmar_desk_reachable 0")) << Metrics.Text();
}

// The polling side's counts: every ended poll, and the ones without an answer.
TEST(MetricsValues, PollStateCountsEndedPollsAndThoseWithoutAnAnswer) {
    const TPollState::TTotals Before = TPollState::Totals();
    TPollState Answered, Unreached, Silent;
    Answered.Begin();
    Answered.Answered();
    Answered.End();
    Unreached.Begin();
    Unreached.Unreached();
    Unreached.End();
    Silent.Begin(); // a time-out: neither answered nor unreached
    Silent.End();
    const TPollState::TTotals After = TPollState::Totals();
    EXPECT_EQ(After.Polls - Before.Polls, 3u);
    EXPECT_EQ(After.Failures - Before.Failures, 2u);
}

TEST(MetricsSettings, ListenAddressesAreAnIpAndAPort) {
    const std::vector<std::pair<const char*, const char*>> Good = {
        {"127.0.0.1:9464", "127.0.0.1:9464"},
        {"[::1]:9464", "[::1]:9464"},
        {"10.0.0.7:65535", "10.0.0.7:65535"},
    };
    for (const auto& [In, Out] : Good) {
        EXPECT_EQ(TConsoleMetrics::ListeningPort(QString::fromUtf8(In)), Out) << In;
    }
    for (const char* Bad : {"9464", ":9464", "localhost:9464", "127.0.0.1", "127.0.0.1:0",
                            "127.0.0.1:70000", "127.0.0.1:94a", "::1:9464", "[127.0.0.1]:9464",
                            "127.0.0.1:9464,127.0.0.1:9465", "127.0.0.1:+9464"}) {
        EXPECT_THROW(TConsoleMetrics::ListeningPort(QString::fromUtf8(Bad)), std::runtime_error)
            << Bad;
    }
}

// A port nobody listens on now.
int FreePort() {
    QTcpServer Probe;
    Probe.listen(QHostAddress::LocalHost, 0);
    return Probe.serverPort();
}

// A connection to the server, made and left as the test says.
int Connect(int Port) {
    const int Socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = htons(static_cast<uint16_t>(Port));
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) != 0) {
        ::close(Socket);
        return -1;
    }
    return Socket;
}

void SendAll(int Socket, const std::string& Bytes) {
    size_t Sent = 0;
    while (Sent < Bytes.size()) {
        const ssize_t N = ::send(Socket, Bytes.data() + Sent, Bytes.size() - Sent, MSG_NOSIGNAL);
        if (N <= 0) {
            return;
        }
        Sent += static_cast<size_t>(N);
    }
}

// Closes the sockets it holds however the test ends, so that no server thread waits on them.
struct TSockets {
    std::vector<int> Held;
    ~TSockets() {
        for (const int Socket : Held) {
            if (Socket >= 0) {
                ::shutdown(Socket, SHUT_RDWR);
                ::close(Socket);
            }
        }
    }
};

class MetricsServer : public ::testing::Test {
protected:
    void SetUp() override {
        Port = FreePort();
        ASSERT_GT(Port, 0);
        Metrics = std::make_unique<TConsoleMetrics>(REASONS, TConsoleMetrics::TSources{});
        Metrics->Listen(QStringLiteral("127.0.0.1:%1").arg(Port));
    }
    httplib::Result Get(const char* Path) {
        httplib::Client Client("127.0.0.1", Port);
        Client.set_connection_timeout(5);
        Client.set_read_timeout(5);
        return Client.Get(Path);
    }
    int Port = 0;
    std::unique_ptr<TConsoleMetrics> Metrics;
};

TEST_F(MetricsServer, GetMetricsServesTheTextAndNothingElseIsServed) {
    Metrics->Decided(TDecisionOutcome::Refused);
    auto Scrape = Get("/metrics");
    ASSERT_TRUE(Scrape);
    EXPECT_EQ(Scrape->status, 200);
    EXPECT_TRUE(Has(Scrape->body, "tolmar_decisions_total{outcome=\"refused\"} 1")) << Scrape->body;
    // The console's families follow the server's own (exposer_*).
    EXPECT_NE(Scrape->body.find(Metrics->Text()), std::string::npos) << Scrape->body;
    for (const char* Path : {"/", "/metrics/", "/metrics/x", "/metricsx", "/favicon.ico"}) {
        auto Other = Get(Path);
        ASSERT_TRUE(Other) << Path;
        EXPECT_EQ(Other->status, 404) << Path;
        EXPECT_EQ(Other->body.find("tolmar_"), std::string::npos) << Path;
    }
    httplib::Client Client("127.0.0.1", Port);
    auto Post = Client.Post("/metrics", std::string(1000, 'x'), "text/plain");
    ASSERT_TRUE(Post);
    EXPECT_EQ(Post->status, 405);
    EXPECT_EQ(Post->body.find("tolmar_"), std::string::npos);
}

TEST_F(MetricsServer, APortTakenAlreadyIsRefusedWithAReason) {
    TConsoleMetrics Second(REASONS, {});
    try {
        Second.Listen(QStringLiteral("127.0.0.1:%1").arg(Port));
        FAIL() << "a second server on one port";
    } catch (const std::runtime_error& E) {
        EXPECT_NE(std::string(E.what()).find("адрес не открыт"), std::string::npos) << E.what();
    }
    EXPECT_TRUE(Second.Ports().empty());
    // The first still serves.
    auto Scrape = Get("/metrics");
    ASSERT_TRUE(Scrape);
    EXPECT_EQ(Scrape->status, 200);
}

// Clients that connect and send nothing, send a header far beyond the bound, or post a body
// hold up nobody: another client's scrape still answers, and the figures still move.
TEST_F(MetricsServer, SilentHugeAndPostingClientsHoldUpNoScrape) {
    TSockets Sockets;
    for (int I = 0; I < 4; ++I) {
        Sockets.Held.push_back(Connect(Port)); // silent
    }
    const int Huge = Connect(Port);
    Sockets.Held.push_back(Huge);
    std::thread HugeSender([Huge] {
        SendAll(Huge, "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1 << 20, 'a'));
    });
    const int Poster = Connect(Port);
    Sockets.Held.push_back(Poster);
    SendAll(Poster, "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n" +
                        std::string(4096, 'b'));
    for (const int Socket : Sockets.Held) {
        ASSERT_GE(Socket, 0);
    }
    int Answered = 0;
    const auto Start = std::chrono::steady_clock::now();
    for (int I = 0; I < 5; ++I) {
        Metrics->Decided(TDecisionOutcome::Delivered);
        auto Scrape = Get("/metrics");
        if (!Scrape) {
            ::shutdown(Huge, SHUT_RDWR);
            HugeSender.join();
        }
        ASSERT_TRUE(Scrape) << "scrape " << I;
        EXPECT_EQ(Scrape->status, 200);
        EXPECT_TRUE(Has(Scrape->body,
                        "tolmar_decisions_total{outcome=\"delivered\"} " + std::to_string(I + 1)))
            << Scrape->body;
        ++Answered;
    }
    const auto Took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - Start);
    EXPECT_EQ(Answered, 5);
    std::cout << "five scrapes beside the hostile clients: " << Took.count() << " ms\n";
    ::shutdown(Huge, SHUT_RDWR);
    HugeSender.join();
}

// Figures set on one thread while others scrape (for the thread sanitizer).
TEST_F(MetricsServer, FiguresSetWhileOthersScrape) {
    std::atomic<bool> Done{false};
    std::thread Setter([&] {
        for (int I = 0; I < 2000; ++I) {
            Metrics->Decided(TDecisionOutcome::Failed);
            Metrics->Rejected(REASONS[I % 2]);
            Metrics->SetQueue(I % 7, I);
            Metrics->SetFleet({I % 3, 0, 1, 2});
            Metrics->SetOperatorPresent(I % 2 == 0);
            Metrics->SetDeskReachable(I % 2 == 1);
        }
        Done = true;
    });
    int Scrapes = 0;
    while (!Done || Scrapes < 3) {
        auto Scrape = Get("/metrics");
        ASSERT_TRUE(Scrape);
        ++Scrapes;
    }
    Setter.join();
    EXPECT_TRUE(Has(Get("/metrics")->body, "tolmar_decisions_total{outcome=\"failed\"} 2000"));
}

} // namespace
