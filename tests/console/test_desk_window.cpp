// The window as one console of a desk: which task goes on display when other consoles share the
// fleet, what the desk is told when a task leaves, and what the operator aids say about tasks
// other operators hold. The desk is a stand-in that records the window's calls and answers as
// the test says; the kiosk is a real HTTP server.

#include "console_test_support.h"

#include "console/decision_journal.h"
#include "console/decision_poster.h"
#include "console/form_aids.h"
#include "console/queue_strip.h"
#include "console/widgets/image.h"
#include "console/widgets/rectangle.h"
#include "console/widgets/text.h"
#include "desk/desk_link.h"
#include "kiosk/kiosk.h"
#include "kiosk/kiosk_list.h"
#include "kiosk/kiosk_test_support.h"

#include <QRegularExpression>

#include <chrono>
#include <mutex>

namespace {

// A desk that answers only when the test says so.
class TFakeDesk : public TDeskLink {
public:
    void Claim(const TDeskTask& Task) override {
        Claims.append(Task.TaskId);
        Last = Task;
    }
    void Finish(const TDeskTask& Task, const QString& Outcome) override {
        Finishes.append(Task.TaskId + u':' + Outcome);
        FinishedUrls.append(Task.KioskUrl);
    }
    void Journal(const QByteArray& Line) override {
        std::lock_guard Lock(Mutex);
        Lines.append(Line);
    }

    void Answer(TClaimAnswer Answer) { emit Claimed(Last, Answer); }
    QList<QByteArray> JournalLines() const {
        std::lock_guard Lock(Mutex);
        return Lines;
    }

    QStringList Claims;
    QStringList Finishes;
    QStringList FinishedUrls;
    TDeskTask Last;

private:
    mutable std::mutex Mutex;
    QList<QByteArray> Lines;
};

class DeskWindowTest : public OperatorConsoleTest {
protected:
    TMainForm& Start(bool Aids) {
        WriteFile(QStringLiteral("tolmar_facematch.ini"),
                  Aids ? QByteArray("[operator]\r\naids=1\r\n")
                       : QByteArray("[operator]\r\naids=0\r\n"));
        TMainForm& W = MakeForm();
        Kiosk = std::make_shared<TKiosk>(W.Host());
        Kiosk->Name = QStringLiteral("Киоск 1");
        Kiosk->URL = Server.Url();
        W.Kiosks->Add(Kiosk);
        EXPECT_TRUE(WaitFor([&] { return W.Circles.size() == 1; }));
        W.UseDesk(&Desk);
        return W;
    }
    void Offer(TMainForm& W, const QString& Id) {
        auto Task = MakeTask(Id);
        Task->Kiosk = Kiosk.get();
        W.AddTask(std::move(Task));
        EXPECT_TRUE(PhotosSettled(W));
    }
    TDeskTask Named(const QString& Id) const { return {Kiosk->URL, Id}; }
    static QString Shown(const TMainForm& W) {
        return W.ActiveTask != nullptr ? W.ActiveTask->Id : QString();
    }

    KioskTest::TTestServer Server;
    std::shared_ptr<TKiosk> Kiosk;
    TFakeDesk Desk;
};

// One step of a case, and the task on display after it ("" none).
struct TDeskStep {
    char Op;
    // 'A' the kiosk offers task Arg; 'W' the kiosk withdraws task Arg; 'M', 'O', 'L' the desk
    // answers the claim out: Mine, Others, Alone; 'H' others hold the tasks in Arg (a list);
    // 'R' the desk is reached again, 'r' lost; 'D' the operator accepts, the kiosk answers
    // with status Arg.
    const char* Arg;
    const char* ShownAfter;
};

struct TDeskCase {
    const char* Name;
    std::vector<TDeskStep> Steps;
    const char* Claims;   // the tasks claimed, in order
    const char* Finishes; // "task:outcome", in order
};

class DeskChoiceTest : public DeskWindowTest, public ::testing::WithParamInterface<TDeskCase> {};

TEST_P(DeskChoiceTest, TheWindowShowsOnlyWhatTheDeskLetsItShow) {
    const TDeskCase& Case = GetParam();
    TMainForm& W = Start(false);
    int Status = 200;
    Server.SetHandler([&Status](const httplib::Request&, httplib::Response& Response) {
        Response.status = Status;
        Response.set_content("{}", "application/json");
    });
    int Number = 0;
    for (const TDeskStep& Step : Case.Steps) {
        ++Number;
        const QString Arg = QString::fromUtf8(Step.Arg);
        switch (Step.Op) {
        case 'A':
            Offer(W, Arg);
            break;
        case 'W':
            W.ClearTask(Arg);
            break;
        case 'M':
            Desk.Answer(TClaimAnswer::Mine);
            break;
        case 'O':
            Desk.Answer(TClaimAnswer::Others);
            break;
        case 'L':
            Desk.Answer(TClaimAnswer::Alone);
            break;
        case 'H': {
            std::vector<TDeskTask> Held;
            for (const QString& Id : Arg.split(u',', Qt::SkipEmptyParts)) {
                Held.push_back(Named(Id));
            }
            emit Desk.HeldByOthers(Held);
            break;
        }
        case 'R':
            emit Desk.Reach(true);
            break;
        case 'r':
            emit Desk.Reach(false);
            break;
        case 'D':
            Status = Arg.toInt();
            ASSERT_TRUE(W.AcceptRect->isVisibleTo(&W)) << "step " << Number;
            Click(W.AcceptText);
            break;
        default:
            FAIL() << "unknown step " << Step.Op;
        }
        EXPECT_EQ(Shown(W), QString::fromUtf8(Step.ShownAfter)) << "after step " << Number;
        // A task on display is one the operator can decide.
        if (W.ActiveTask != nullptr) {
            EXPECT_TRUE(W.AcceptRect->isVisibleTo(&W)) << "after step " << Number;
        } else {
            EXPECT_FALSE(W.AcceptRect->isVisibleTo(&W)) << "after step " << Number;
        }
    }
    EXPECT_EQ(Desk.Claims.join(u','), QString::fromUtf8(Case.Claims));
    EXPECT_EQ(Desk.Finishes.join(u','), QString::fromUtf8(Case.Finishes));
    for (const QString& Url : Desk.FinishedUrls) {
        EXPECT_EQ(Url, Server.Url());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeskChoiceTest,
    ::testing::Values(
        TDeskCase{
            "ClaimedBeforeDisplay", {{'A', "1", ""}, {'A', "2", ""}, {'M', "", "1"}}, "1", ""},
        TDeskCase{"HeldByAnotherConsoleTheNextIsTried",
                  {{'A', "1", ""}, {'A', "2", ""}, {'O', "", ""}, {'M', "", "2"}},
                  "1,2",
                  ""},
        TDeskCase{"DeskOutOfReachShowsAtOnce", {{'A', "1", ""}, {'L', "", "1"}}, "1", ""},
        TDeskCase{"HeldTasksAreNotClaimedAndFreedOnesAre",
                  {{'H', "1", ""},
                   {'A', "1", ""},
                   {'A', "2", ""},
                   {'M', "", "2"},
                   {'H', "", "2"},
                   {'D', "200", ""},
                   {'M', "", "1"}},
                  "2,1",
                  "2:delivered"},
        TDeskCase{"ALostDeskLetsEveryTaskBeShown",
                  {{'H', "1,2", ""},
                   {'A', "1", ""},
                   {'A', "2", ""},
                   {'r', "", "1"},
                   {'R', "", "1"},
                   {'M', "", "1"}},
                  "1",
                  ""},
        TDeskCase{"ReachedAgainTheTaskOnDisplayGoesToTheConsoleHoldingIt",
                  {{'A', "1", ""},
                   {'A', "2", ""},
                   {'M', "", "1"},
                   {'r', "", "1"},
                   {'R', "", "1"},
                   {'O', "", ""},
                   {'M', "", "2"}},
                  "1,1,2",
                  ""},
        TDeskCase{"WithdrawnFromDisplayLetsTheClaimGo",
                  {{'A', "1", ""}, {'M', "", "1"}, {'W', "1", ""}},
                  "1",
                  "1:"},
        TDeskCase{"WithdrawnWhileClaimedLetsTheClaimGo",
                  {{'A', "1", ""}, {'A', "2", ""}, {'W', "1", ""}, {'M', "", ""}, {'M', "", "2"}},
                  "1,2",
                  "1:"},
        TDeskCase{"RefusedDecisionFinishesAsRefused",
                  {{'A', "1", ""}, {'M', "", "1"}, {'D', "409", ""}},
                  "1",
                  "1:refused"},
        TDeskCase{"TakenByAnotherConsoleWhileOnDisplayItLeaves",
                  {{'A', "1", ""}, {'A', "2", ""}, {'M', "", "1"}, {'H', "1", ""}, {'M', "", "2"}},
                  "1,2",
                  ""},
        TDeskCase{"ShownWhileAloneIsFinishedWithItsOutcome",
                  {{'r', "", ""}, {'A', "1", "1"}, {'A', "2", "1"}, {'D', "200", "2"}},
                  "",
                  "1:delivered"}),
    [](const ::testing::TestParamInfo<TDeskCase>& Info) { return std::string(Info.param.Name); });

TEST_F(DeskWindowTest, ClosingTheWindowLetsTheTaskOnDisplayGo) {
    TMainForm& W = Start(false);
    Offer(W, QStringLiteral("1"));
    Desk.Answer(TClaimAnswer::Mine);
    ASSERT_EQ(Shown(W), QStringLiteral("1"));
    W.FormClose(&W);
    EXPECT_EQ(Desk.Finishes, QStringList{QStringLiteral("1:")});
}

TEST_F(DeskWindowTest, AnswersEmittedWhileTheDisplayChangesAreStillFollowed) {
    // A desk may answer from within the claim itself.
    class TEagerDesk : public TFakeDesk {
    public:
        void Claim(const TDeskTask& Task) override {
            TFakeDesk::Claim(Task);
            emit Claimed(Task, TClaimAnswer::Mine);
        }
    };
    TEagerDesk Eager;
    TMainForm& W = Start(false);
    W.UseDesk(&Eager);
    Offer(W, QStringLiteral("1"));
    EXPECT_TRUE(WaitFor([&] { return W.ActiveTask != nullptr; }));
    EXPECT_EQ(Shown(W), QStringLiteral("1"));
    DestroyForm(); // before the desk it uses
}

// A task that leaves the display while another console holds it and then comes back is shown
// again at once with the photos it had: its data is not read and its photos are not decoded
// again, so a photo that cannot be decoded is logged (and mailed) once, not at every display.
TEST_F(DeskWindowTest, ATaskShownAgainIsNotDecodedAgain) {
    TMainForm& W = Start(false);
    auto Task = MakeTask(
        QStringLiteral("1"), true,
        QStringLiteral("{\"images\":[\"%1\",\"это не Base64!\"]}").arg(JpegBase64(Qt::red, 8, 8)));
    Task->Kiosk = Kiosk.get();
    W.AddTask(std::move(Task));
    ASSERT_TRUE(PhotosSettled(W));
    const QString Broken = QStringLiteral("Ошибка преобразования изображения из Base64 - ");
    const auto BrokenLines = [&] {
        return Logged().filter(QRegularExpression(QStringLiteral("^") + Broken)).size();
    };
    Desk.Answer(TClaimAnswer::Mine);
    ASSERT_EQ(Shown(W), QStringLiteral("1"));
    ASSERT_TRUE(W.RejectRect->isVisibleTo(&W));
    EXPECT_EQ(BrokenLines(), 1);
    // Another console holds it now: it leaves this display.
    emit Desk.HeldByOthers({Named(QStringLiteral("1"))});
    ASSERT_EQ(Shown(W), QString());
    EXPECT_FALSE(W.RejectRect->isVisibleTo(&W));
    // Let go there, claimed again here: on display at once, with its photo and controls.
    emit Desk.HeldByOthers({});
    Desk.Answer(TClaimAnswer::Mine);
    ASSERT_EQ(Shown(W), QStringLiteral("1"));
    EXPECT_TRUE(W.RejectRect->isVisibleTo(&W));
    EXPECT_EQ(W.CameraImage->Picture().size(), QSize(8, 8));
    EXPECT_TRUE(W.PassportImage->Picture().isNull());
    ASSERT_TRUE(PhotosSettled(W));
    EXPECT_EQ(BrokenLines(), 1);
    EXPECT_EQ(Desk.Claims.join(u','), QStringLiteral("1,1"));
}

TEST_F(DeskWindowTest, QueueStripSaysHowManyTasksOthersHold) {
    TMainForm& W = Start(true);
    emit Desk.HeldByOthers({Named(QStringLiteral("2")), Named(QStringLiteral("3"))});
    for (const char* Id : {"1", "2", "3", "4"}) {
        Offer(W, QString::fromLatin1(Id));
    }
    Desk.Answer(TClaimAnswer::Mine);
    ASSERT_EQ(Shown(W), QStringLiteral("1"));
    W.FormAids->UpdateQueueStrip();
    // Behind task 1 wait 2, 3 and 4; 2 and 3 are other operators'.
    EXPECT_TRUE(W.FormAids->QueueStrip->QueueText().startsWith(
        QStringLiteral("В очереди за этим: 1, старшее ждёт ")))
        << W.FormAids->QueueStrip->QueueText().toStdString();
    EXPECT_TRUE(W.FormAids->QueueStrip->QueueText().endsWith(QStringLiteral(", у других: 2")))
        << W.FormAids->QueueStrip->QueueText().toStdString();
    // The desk lost: nobody's claims are known; every task waits for this operator.
    emit Desk.Reach(false);
    EXPECT_TRUE(W.FormAids->QueueStrip->QueueText().startsWith(
        QStringLiteral("В очереди за этим: 3, старшее ждёт ")))
        << W.FormAids->QueueStrip->QueueText().toStdString();
    emit Desk.Reach(true);
    Desk.Answer(TClaimAnswer::Mine);
    emit Desk.HeldByOthers({Named(QStringLiteral("2"))});
    EXPECT_TRUE(W.FormAids->QueueStrip->QueueText().endsWith(QStringLiteral(", у других: 1")));
    // Nobody else holds any: the strip says nothing of others.
    emit Desk.HeldByOthers({});
    EXPECT_EQ(W.FormAids->QueueStrip->QueueText().contains(QStringLiteral("у других")), false);
    EXPECT_TRUE(W.FormAids->QueueStrip->QueueText().startsWith(
        QStringLiteral("В очереди за этим: 3, старшее ждёт ")));
}

TEST_F(DeskWindowTest, EveryJournalLineAlsoGoesToTheDesk) {
    TMainForm& W = Start(true);
    Offer(W, QStringLiteral("1"));
    Desk.Answer(TClaimAnswer::Mine);
    ASSERT_EQ(Shown(W), QStringLiteral("1"));
    Click(W.AcceptText);
    ASSERT_TRUE(WaitFor([&] { return W.FormAids->Poster->Pending() == 0; }, 10000));
    ASSERT_TRUE(WaitFor([&] { return Desk.Finishes.size() == 1; }));
    EXPECT_EQ(Desk.Finishes.value(0), QStringLiteral("1:delivered"));
    QByteArray File = ReadFile(QStringLiteral("journal/") +
                               QDate::currentDate().toString(Qt::ISODate) + ".jsonl");
    QList<QByteArray> FileLines = File.split('\n');
    ASSERT_EQ(FileLines.size(), 3); // two lines and the empty rest after the last break
    FileLines.removeLast();
    EXPECT_EQ(Desk.JournalLines(), FileLines);
}

// The desk comes back while a task shown alone is on display: the window claims it again, and
// the operator decides before the answer comes. The claim the desk then grants is the
// decision's: it is not let go while the decision is being posted, and the decision's end
// records its outcome.
TEST_F(DeskWindowTest, AClaimWonDuringItsDecisionsPostIsKeptForTheDecision) {
    std::timed_mutex Gate;
    Gate.lock();
    Server.SetHandler([&Gate](const httplib::Request& Request, httplib::Response& Response) {
        if (Request.method == "POST" && Gate.try_lock_for(std::chrono::seconds(20))) {
            Gate.unlock();
        }
        Response.set_content("{}", "application/json");
    });
    TMainForm& W = Start(true);
    emit Desk.Reach(false);
    Offer(W, QStringLiteral("1"));
    ASSERT_EQ(Shown(W), QStringLiteral("1"));
    emit Desk.Reach(true);
    ASSERT_EQ(Desk.Claims, QStringList{QStringLiteral("1")});
    Click(W.AcceptText);
    Desk.Answer(TClaimAnswer::Mine);
    EXPECT_TRUE(Desk.Finishes.isEmpty()) << Desk.Finishes.join(u',').toStdString();
    Gate.unlock();
    ASSERT_TRUE(WaitFor([&] { return W.FormAids->Poster->Pending() == 0; }, 10000));
    ASSERT_TRUE(WaitFor([&] { return !Desk.Finishes.isEmpty(); }));
    EXPECT_EQ(Desk.Finishes, QStringList{QStringLiteral("1:delivered")});
}

} // namespace
