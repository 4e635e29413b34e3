// The operator's watch on a kiosk: the offline alert after a lasting failure, the line when it
// answers again, and the circle's hover text.

#include "kiosk/kiosk.h"
#include "kiosk/kiosk_reach.h"
#include "kiosk_test_support.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace KioskTest;

// The wall time goes in beside a separate millisecond count. The hover text is expected to show it
// as 15.12.2026 14:03:07.
const QDateTime WALL(QDate(2026, 12, 15), QTime(14, 3, 7));

TEST(KioskReach, AlertOnceAfterTheLimitAndOnceWhenBack) {
    TKioskReach Reach;
    // The limit is in seconds while Failed takes milliseconds, so 300 here means 300000 there. The
    // times are made up, so the test needs no waiting.
    Reach.OfflineAfterS = 300;
    const QString Name = QStringLiteral("Киоск 2");
    EXPECT_FALSE(Reach.Failed(Name, 1000, WALL, QStringLiteral("refused")));
    // 299999 ms after the first failure, one millisecond short of the limit.
    EXPECT_FALSE(Reach.Failed(Name, 1000 + 299999, WALL.addSecs(299), QStringLiteral("refused")));
    // 301500 ms after the first failure: past the limit, and reported as 301 whole seconds with
    // the half dropped.
    const auto Alert =
        Reach.Failed(Name, 1000 + 301500, WALL.addSecs(301), QStringLiteral("refused"));
    ASSERT_TRUE(Alert);
    EXPECT_EQ(Alert->Text, QStringLiteral("Киоск Киоск 2 недоступен 301 с"));
    EXPECT_TRUE(Alert->IsTech);
    // Once only, however long it lasts.
    EXPECT_FALSE(Reach.Failed(Name, 1000 + 900000, WALL.addSecs(900), QStringLiteral("other")));
    const auto Back = Reach.Answered(Name);
    ASSERT_TRUE(Back);
    EXPECT_EQ(Back->Text, QStringLiteral("Киоск Киоск 2 снова доступен"));
    EXPECT_FALSE(Back->IsTech);
    // The first answer used up the return line, so a further answer has nothing to report.
    EXPECT_FALSE(Reach.Answered(Name));
    // A short outage that ends before the limit says nothing, and the count starts afresh.
    EXPECT_FALSE(Reach.Failed(Name, 2000000, WALL, QStringLiteral("refused")));
    EXPECT_FALSE(Reach.Answered(Name));
    // The last failure comes 399 s after the one at 2000000 but 299 s after this one. It stays
    // silent because the answer in between cleared the old start.
    EXPECT_FALSE(Reach.Failed(Name, 2100000, WALL, QStringLiteral("refused")));
    EXPECT_FALSE(Reach.Failed(Name, 2100000 + 299000, WALL, QStringLiteral("refused")));
}

// What the window is told of the kiosk: whether it answers, since when not, its last error and
// since when; and when that changed.
TEST(KioskReach, TheWindowIsToldWhetherItAnswersAndItsLastError) {
    TKioskReach Reach;
    const QString Name = QStringLiteral("Киоск 1");
    EXPECT_EQ(Reach.View(), TKioskReachView());
    Reach.Answered(Name);
    EXPECT_TRUE(Reach.TakeChange());
    EXPECT_FALSE(Reach.TakeChange());
    EXPECT_TRUE(Reach.View().Contacted);
    EXPECT_FALSE(Reach.View().FailingSince.isValid());
    Reach.Failed(Name, 5000, WALL, QStringLiteral("Connection refused"));
    EXPECT_TRUE(Reach.TakeChange());
    Reach.Failed(Name, 6000, WALL.addSecs(1), QStringLiteral("Connection refused"));
    EXPECT_FALSE(Reach.TakeChange()); // the same error: nothing new to show
    TKioskReachView Failing;
    Failing.Contacted = true;
    Failing.FailingSince = WALL;
    Failing.LastError = QStringLiteral("Connection refused");
    Failing.LastErrorSince = WALL;
    EXPECT_EQ(Reach.View(), Failing);
    Reach.Answered(Name);
    EXPECT_TRUE(Reach.TakeChange());
    TKioskReachView Back = Failing;
    Back.FailingSince = QDateTime();
    EXPECT_EQ(Reach.View(), Back);
}

// Records what the window is told of whether the kiosk answers, besides what the recording host
// records.
class TReachHost : public TRecordingHost {
public:
    void SetKioskReach(int, const TKioskReachView& Reach) override {
        std::lock_guard Lock(Mutex);
        Views.push_back(Reach);
    }
    std::vector<TKioskReachView> AllViews() {
        std::lock_guard Lock(Mutex);
        return Views;
    }

private:
    std::mutex Mutex;
    std::vector<TKioskReachView> Views;
};

TEST(KioskReach, ARefusingKioskIsReportedAndTimeOutsAreNot) {
    TProgramFolder Folder;
    auto Host = std::make_shared<TReachHost>();
    std::atomic<TTestServer*> Self{nullptr};
    auto Server = std::make_unique<TTestServer>(
        [&Self](const httplib::Request& Request, httplib::Response& Response) {
            if (TTestServer* S = Self.load()) {
                S->WaitWhileHung();
            }
            Response.set_content(Request.path == "/status" ? R"({"status":"ok"})" : "{}",
                                 "application/json");
        });
    Self = Server.get();
    const int Port = Server->Port();
    auto Kiosk = std::make_shared<TKiosk>(Host);
    Kiosk->LogManager = &Folder.Log();
    Kiosk->Name = QStringLiteral("Киоск 1");
    Kiosk->URL = Server->Url();
    Kiosk->Poll.Reach = std::make_unique<TKioskReach>();
    Kiosk->Poll.Reach->OfflineAfterS = 1;
    Kiosk->ConnectTimeoutMs = 300;
    Kiosk->ResponseTimeoutMs = 300;

    // A kiosk that answers too late fails by time-out only: never reported offline.
    Server->SetHung(true);
    for (int I = 0; I < 5; ++I) {
        Kiosk->GetTask();
    }
    EXPECT_FALSE(Folder.Messages().join('\n').contains(QStringLiteral("недоступен")));
    EXPECT_GE(Server->RequestCount(), 5);
    Server->SetHung(false);
    Self = nullptr;
    Server.reset(); // switched off: connections refused

    for (int I = 0; I < 4; ++I) {
        Kiosk->GetStatus();
        Kiosk->GetTask();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    QStringList Messages = Folder.Messages();
    EXPECT_EQ(
        Messages.filter(QRegularExpression(QStringLiteral("^Киоск Киоск 1 недоступен \\d+ с$")))
            .size(),
        1)
        << Messages.join('\n').toStdString();
    ASSERT_FALSE(Host->AllViews().empty());
    EXPECT_TRUE(Host->AllViews().back().FailingSince.isValid());

    httplib::Server Again;
    Again.Get(".*", [](const httplib::Request& Request, httplib::Response& Response) {
        Response.set_content(Request.path == "/status" ? R"({"status":"ok"})" : "{}",
                             "application/json");
    });
    ASSERT_TRUE(Again.bind_to_port("127.0.0.1", Port));
    std::thread Listener([&] { Again.listen_after_bind(); });
    Kiosk->GetStatus();
    Kiosk->GetTask();
    Again.stop();
    Listener.join();
    Messages = Folder.Messages();
    EXPECT_EQ(Messages.filter(QStringLiteral("Киоск Киоск 1 снова доступен")).size(), 1);
    EXPECT_TRUE(Host->AllViews().back().Contacted);
    EXPECT_FALSE(Host->AllViews().back().FailingSince.isValid());
}

TEST(KioskReach, UnwatchedKioskSaysNothingOfIt) {
    TProgramFolder Folder;
    auto Host = std::make_shared<TReachHost>();
    auto Kiosk = std::make_shared<TKiosk>(Host);
    Kiosk->LogManager = &Folder.Log();
    Kiosk->Name = QStringLiteral("Киоск 1");
    Kiosk->URL = QStringLiteral("http://127.0.0.1:1");
    for (int I = 0; I < 3; ++I) {
        Kiosk->GetStatus();
        Kiosk->GetTask();
    }
    EXPECT_TRUE(Host->AllViews().empty());
    EXPECT_FALSE(Folder.Messages().join('\n').contains(QStringLiteral("недоступен")));
}

} // namespace
