// A console's seat at a desk without a window: which task the console may show, what it claims
// and what it tells the desk when a task comes and goes, as the desk answers. The desk is a
// stand-in that records the seat's calls and answers as the test says.

#include "console/desk_seat.h"

#include "kiosk/task.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

namespace {

void EnsureApplication() {
    if (QCoreApplication::instance() == nullptr) {
        static int Argc = 1;
        static char Name[] = "desk_seat_tests";
        static char* Argv[] = {Name, nullptr};
        new QCoreApplication(Argc, Argv);
    }
}

class TFakeDesk : public TDeskLink {
public:
    void Claim(const TDeskTask& Task, qint64) override {
        Claims.append(Task.TaskId);
        Last = Task;
    }
    void Finish(const TDeskTask& Task, std::optional<TDecisionOutcome> Outcome) override {
        Finishes.append(
            Task.TaskId + u':' +
            (Outcome ? QString::fromLatin1(DecisionOutcome::Name(*Outcome)) : QString()));
    }
    void Journal(const QByteArray&) override {}
    void Answer(TClaimAnswer Answer) { emit Claimed(Last, Answer); }

    QStringList Claims;
    QStringList Finishes;
    TDeskTask Last;
};

// The window's part, as far as the seat is concerned: the queue, and looking at it again when
// the seat says so.
struct TWindow {
    TTaskQueue Tasks;
    TDeskSeat Seat{Tasks, {}};
    TFakeDesk Desk;
    TWindow() {
        Seat.Refresh = [this] { Tasks.Follow(Seat.Choose(false)); };
        Seat.Use(&Desk);
    }
    QString Shown() const { return Tasks.ActiveTask() ? Tasks.ActiveTask()->Id : QString(); }
    void Offer(const QString& Id) {
        auto Task = std::make_unique<TTask>();
        Task->Id = Id;
        Tasks.Add(std::move(Task));
        Seat.Refresh();
    }
};

struct TStep {
    char Op; // 'A' offer, 'W' withdraw, 'M'/'O'/'L' answer Mine/Others/Alone, 'H' held by
             // others (a list), 'R'/'r' reached/lost, 'D' decided with outcome Arg
    const char* Arg;
    const char* ShownAfter;
};

struct TCase {
    const char* Name;
    std::vector<TStep> Steps;
    const char* Claims;
    const char* Finishes;
};

class DeskSeatTest : public ::testing::TestWithParam<TCase> {};

TEST_P(DeskSeatTest, ShowsOnlyWhatTheDeskLetsIt) {
    EnsureApplication();
    TWindow W;
    int Number = 0;
    for (const TStep& Step : GetParam().Steps) {
        ++Number;
        const QString Arg = QString::fromUtf8(Step.Arg);
        switch (Step.Op) {
        case 'A':
            W.Offer(Arg);
            break;
        case 'W':
            W.Tasks.Remove({nullptr, Arg});
            W.Seat.Refresh();
            break;
        case 'M':
            W.Desk.Answer(TClaimAnswer::Mine);
            break;
        case 'O':
            W.Desk.Answer(TClaimAnswer::Others);
            break;
        case 'L':
            W.Desk.Answer(TClaimAnswer::Alone);
            break;
        case 'H': {
            std::vector<TDeskHold> Holds;
            for (const QString& Id : Arg.split(u',', Qt::SkipEmptyParts)) {
                Holds.push_back({TDeskTask::Of(QString(), Id), QStringLiteral("пульт-Б"), {}});
            }
            emit W.Desk.HeldByOthers(Holds);
            break;
        }
        case 'R':
            emit W.Desk.Reach(true);
            break;
        case 'r':
            emit W.Desk.Reach(false);
            break;
        case 'D': {
            const std::optional<TDeskTask> Held = W.Seat.TakeForDecision();
            const QString Id = W.Shown();
            W.Tasks.Remove({nullptr, Id});
            W.Seat.Refresh();
            if (Held) {
                W.Seat.Ended(*Held, DecisionOutcome::FromName(Arg.toLatin1()));
            }
            break;
        }
        default:
            FAIL() << "unknown step " << Step.Op;
        }
        EXPECT_EQ(W.Shown(), QString::fromUtf8(Step.ShownAfter)) << "after step " << Number;
    }
    EXPECT_EQ(W.Desk.Claims.join(u','), QString::fromUtf8(GetParam().Claims));
    EXPECT_EQ(W.Desk.Finishes.join(u','), QString::fromUtf8(GetParam().Finishes));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeskSeatTest,
    ::testing::Values(
        TCase{"ClaimedBeforeDisplay", {{'A', "1", ""}, {'A', "2", ""}, {'M', "", "1"}}, "1", ""},
        TCase{"HeldByAnotherConsoleTheNextIsTried",
              {{'A', "1", ""}, {'A', "2", ""}, {'O', "", ""}, {'M', "", "2"}},
              "1,2",
              ""},
        TCase{"DeskOutOfReachShowsAtOnce", {{'A', "1", ""}, {'L', "", "1"}}, "1", ""},
        TCase{"HeldTasksAreNotClaimedAndFreedOnesAre",
              {{'H', "1", ""},
               {'A', "1", ""},
               {'A', "2", ""},
               {'M', "", "2"},
               {'H', "", "2"},
               {'D', "delivered", ""},
               {'M', "", "1"}},
              "2,1",
              "2:delivered"},
        TCase{"ALostDeskLetsEveryTaskBeShown",
              {{'H', "1,2", ""},
               {'A', "1", ""},
               {'A', "2", ""},
               {'r', "", "1"},
               {'R', "", "1"},
               {'M', "", "1"}},
              "1",
              ""},
        TCase{"ReachedAgainTheTaskOnDisplayGoesToTheConsoleHoldingIt",
              {{'A', "1", ""},
               {'A', "2", ""},
               {'M', "", "1"},
               {'r', "", "1"},
               {'R', "", "1"},
               {'O', "", ""},
               {'M', "", "2"}},
              "1,1,2",
              ""},
        TCase{"WithdrawnFromDisplayLetsTheClaimGo",
              {{'A', "1", ""}, {'M', "", "1"}, {'W', "1", ""}},
              "1",
              "1:"},
        TCase{"WithdrawnWhileClaimedLetsTheClaimGo",
              {{'A', "1", ""}, {'A', "2", ""}, {'W', "1", ""}, {'M', "", ""}, {'M', "", "2"}},
              "1,2",
              "1:"},
        TCase{"RefusedDecisionFinishesAsRefused",
              {{'A', "1", ""}, {'M', "", "1"}, {'D', "refused", ""}},
              "1",
              "1:refused"},
        TCase{"TakenByAnotherConsoleWhileOnDisplayItLeaves",
              {{'A', "1", ""}, {'A', "2", ""}, {'M', "", "1"}, {'H', "1", ""}, {'M', "", "2"}},
              "1,2",
              ""},
        TCase{"ShownWhileAloneIsFinishedWithItsOutcome",
              {{'r', "", ""}, {'A', "1", "1"}, {'A', "2", "1"}, {'D', "delivered", "2"}},
              "",
              "1:delivered"}),
    [](const ::testing::TestParamInfo<TCase>& Info) { return std::string(Info.param.Name); });

// Closing lets the task on display and a claim still out go, and claims nothing more.
TEST(DeskSeat, ClosingLetsTheShownTaskAndTheClaimOutGo) {
    EnsureApplication();
    TWindow W;
    W.Offer(QStringLiteral("1"));
    W.Desk.Answer(TClaimAnswer::Mine);
    ASSERT_EQ(W.Shown(), QStringLiteral("1"));
    W.Offer(QStringLiteral("2"));
    W.Seat.Close();
    EXPECT_EQ(W.Desk.Finishes, QStringList{QStringLiteral("1:")});
    W.Tasks.Remove({nullptr, QStringLiteral("1")});
    W.Seat.Refresh();
    EXPECT_EQ(W.Desk.Claims, QStringList{QStringLiteral("1")});
    EXPECT_EQ(W.Shown(), QString());
}

} // namespace
