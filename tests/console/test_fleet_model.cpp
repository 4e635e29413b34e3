// The live fleet without a window: every kiosk's state, since when, whether it answers and its
// tasks today, as the kiosks report them; the counts the summary shows; the hover text.

#include "console/fleet.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const QDateTime WALL = QDateTime::fromString(QStringLiteral("2026-12-15T14:03:07"), Qt::ISODate);

TEST(Fleet, StatesCountSinceAndChangesAsTheKiosksReportThem) {
    TFleet Fleet;
    QDateTime Now = WALL;
    Fleet.Now = [&Now] { return Now; };
    std::vector<int> Changed;
    QObject::connect(&Fleet, &TFleet::Changed, [&Changed](int Kiosk) { Changed.push_back(Kiosk); });
    const int A = Fleet.Add(TKioskState::NotContacted);
    const int B = Fleet.Add(TKioskState::NotContacted);
    EXPECT_EQ(Fleet.Counts()[FleetStates::Rank(TKioskState::NotContacted)], 2);
    EXPECT_FALSE(Fleet.At(A).Since.isValid());
    Now = WALL.addSecs(5);
    EXPECT_TRUE(Fleet.SetState(A, TKioskState::Healthy));
    EXPECT_FALSE(Fleet.SetState(A, TKioskState::Healthy)); // the same state: no change
    EXPECT_EQ(Fleet.At(A).Since, WALL.addSecs(5));
    Now = WALL.addSecs(9);
    EXPECT_TRUE(Fleet.SetState(B, TKioskState::Failure));
    EXPECT_TRUE(Fleet.SetState(A, TKioskState::TaskReceived));
    // Worst first: a failure, never contacted, a task, healthy.
    EXPECT_EQ(Fleet.Counts(), (TFleet::TCounts{1, 0, 1, 0}));
    EXPECT_EQ(Changed, (std::vector<int>{A, B, A}));
    // A handle it does not know changes nothing.
    EXPECT_FALSE(Fleet.SetState(7, TKioskState::Failure));
    EXPECT_EQ(Fleet.At(7).State, TKioskState::NotContacted);
}

TEST(Fleet, TasksTodayStartAgainOnANewDay) {
    TFleet Fleet;
    QDateTime Now = WALL;
    Fleet.Now = [&Now] { return Now; };
    const int A = Fleet.Add(TKioskState::Healthy);
    Fleet.TaskReceived(A);
    Fleet.TaskReceived(A);
    EXPECT_EQ(Fleet.TasksToday(A), 2);
    Now = WALL.addDays(1);
    EXPECT_EQ(Fleet.TasksToday(A), 0);
    Fleet.TaskReceived(A);
    EXPECT_EQ(Fleet.TasksToday(A), 1);
}

TEST(Fleet, HoverTextNamesWhetherItAnswersAndItsLastError) {
    struct TCase {
        const char* Name;
        TKioskReachView Reach;
        QString Text;
    };
    TKioskReachView OnLine;
    OnLine.Contacted = true;
    TKioskReachView Failing = OnLine;
    Failing.FailingSince = WALL;
    Failing.LastError = QStringLiteral("Connection refused");
    Failing.LastErrorSince = WALL;
    TKioskReachView Back = Failing;
    Back.FailingSince = QDateTime();
    const TCase Cases[] = {
        {"never polled", TKioskReachView(), QStringLiteral("Киоск 1\nЕщё не опрошен")},
        {"on line", OnLine, QStringLiteral("Киоск 1\nНа связи")},
        {"failing", Failing,
         QStringLiteral("Киоск 1\nНет связи с 15.12.2026 14:03:07\nПоследняя ошибка (с "
                        "15.12.2026 14:03:07): Connection refused")},
        {"back, the error kept", Back,
         QStringLiteral("Киоск 1\nНа связи\nПоследняя ошибка (с 15.12.2026 14:03:07): "
                        "Connection refused")},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TKioskLook Look;
        Look.Reach = Case.Reach;
        EXPECT_EQ(TFleet::Hover(QStringLiteral("Киоск 1"), Look), Case.Text);
    }
}

} // namespace
