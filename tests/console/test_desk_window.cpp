// The window as one console of a desk: which task goes on display when other consoles share the
// fleet, what the desk is told when a task leaves, and what the operator aids say about tasks
// other operators hold. The desk is a stand-in that records the window's calls and answers as
// the test says; the kiosk is a real HTTP server.

#include "console_test_support.h"

#include "console/decision_journal.h"
#include "console/decision_poster.h"
#include "console/operator_input.h"
#include "console/fleet_list.h"
#include "console/form_presence.h"
#include "console/form_aids.h"
#include "console/queue_strip.h"
#include "console/widgets/image.h"
#include "console/widgets/rectangle.h"
#include "console/widgets/text.h"
#include "desk/desk_link.h"
#include "kiosk/kiosk.h"
#include "kiosk/kiosk_list.h"
#include "kiosk/kiosk_test_support.h"

#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QRegularExpression>

#include <chrono>
#include <mutex>

namespace {

// A desk that answers only when the test says so.
class TFakeDesk : public TDeskLink {
public:
    void Claim(const TDeskTask& Task, qint64 OfferedAtMs) override {
        Claims.append(Task.TaskId);
        Last = Task;
        LastOfferedAt = OfferedAtMs;
    }
    void Finish(const TDeskTask& Task, std::optional<TDecisionOutcome> Outcome) override {
        Finishes.append(
            Task.TaskId + u':' +
            (Outcome ? QString::fromLatin1(DecisionOutcome::Name(*Outcome)) : QString()));
        FinishedUrls.append(Task.KioskUrl);
    }
    void Journal(const QByteArray& Line) override {
        std::lock_guard Lock(Mutex);
        Lines.append(Line);
    }
    void Presence(TConsolePresence Presence, const std::optional<TDeskTask>& OnDisplay) override {
        Presences.append(QString::fromLatin1(ConsolePresence::Name(Presence)) + u':' +
                         (OnDisplay ? OnDisplay->TaskId : QString()));
    }

    void Answer(TClaimAnswer Answer) { emit Claimed(Last, Answer); }
    QList<QByteArray> JournalLines() const {
        std::lock_guard Lock(Mutex);
        return Lines;
    }

    QStringList Claims;
    QStringList Finishes;
    QStringList FinishedUrls;
    QStringList Presences;
    TDeskTask Last;
    qint64 LastOfferedAt = 0;

private:
    mutable std::mutex Mutex;
    QList<QByteArray> Lines;
};

class DeskWindowTest : public OperatorConsoleTest {
protected:
    // Operator: more keys of section "operator".
    TMainForm& Start(bool Aids, const QByteArray& Operator = QByteArray()) {
        WriteFile(QStringLiteral("tolmar_facematch.ini"),
                  (Aids ? QByteArray("[operator]\r\naids=1\r\n")
                        : QByteArray("[operator]\r\naids=0\r\n")) +
                      Operator);
        TMainForm& W = MakeForm();
        Kiosk = std::make_shared<TKiosk>(W.Host());
        Kiosk->Name = QStringLiteral("Киоск 1");
        Kiosk->URL = Server.Url();
        W.Kiosks->Add(Kiosk);
        EXPECT_TRUE(WaitFor([&] { return CirclesOf(W).size() == 1; }));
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
    // Held by another console since a minute ago.
    TDeskHold Held(const QString& Id) const {
        return {Named(Id), QStringLiteral("пульт-Б"), QDateTime::currentDateTime().addSecs(-60)};
    }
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
            W.ClearTask({Kiosk.get(), Arg});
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
            std::vector<TDeskHold> Holds;
            for (const QString& Id : Arg.split(u',', Qt::SkipEmptyParts)) {
                Holds.push_back(Held(Id));
            }
            emit Desk.HeldByOthers(Holds);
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
            ASSERT_TRUE(Part<TRectangle>(W, "AcceptRect")->isVisibleTo(&W)) << "step " << Number;
            Click(Part<TText>(W, "AcceptText"));
            break;
        default:
            FAIL() << "unknown step " << Step.Op;
        }
        EXPECT_EQ(Shown(W), QString::fromUtf8(Step.ShownAfter)) << "after step " << Number;
        // A task on display is one the operator can decide.
        if (W.ActiveTask != nullptr) {
            EXPECT_TRUE(Part<TRectangle>(W, "AcceptRect")->isVisibleTo(&W))
                << "after step " << Number;
        } else {
            EXPECT_FALSE(Part<TRectangle>(W, "AcceptRect")->isVisibleTo(&W))
                << "after step " << Number;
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
        void Claim(const TDeskTask& Task, qint64 OfferedAtMs) override {
            TFakeDesk::Claim(Task, OfferedAtMs);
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
    ASSERT_TRUE(Part<TRectangle>(W, "RejectRect")->isVisibleTo(&W));
    EXPECT_EQ(BrokenLines(), 1);
    // Another console holds it now: it leaves this display.
    emit Desk.HeldByOthers({Held(QStringLiteral("1"))});
    ASSERT_EQ(Shown(W), QString());
    EXPECT_FALSE(Part<TRectangle>(W, "RejectRect")->isVisibleTo(&W));
    // Let go there, claimed again here: on display at once, with its photo and controls.
    emit Desk.HeldByOthers({});
    Desk.Answer(TClaimAnswer::Mine);
    ASSERT_EQ(Shown(W), QStringLiteral("1"));
    EXPECT_TRUE(Part<TRectangle>(W, "RejectRect")->isVisibleTo(&W));
    EXPECT_EQ(Part<TImage>(W, "CameraImage")->Picture().size(), QSize(8, 8));
    EXPECT_TRUE(Part<TImage>(W, "PassportImage")->Picture().isNull());
    ASSERT_TRUE(PhotosSettled(W));
    EXPECT_EQ(BrokenLines(), 1);
    EXPECT_EQ(Desk.Claims.join(u','), QStringLiteral("1,1"));
}

TEST_F(DeskWindowTest, QueueStripSaysHowManyTasksOthersHold) {
    TMainForm& W = Start(true);
    emit Desk.HeldByOthers({Held(QStringLiteral("2")), Held(QStringLiteral("3"))});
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
    emit Desk.HeldByOthers({Held(QStringLiteral("2"))});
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
    PastGuard();
    Click(Part<TText>(W, "AcceptText"));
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
    PastGuard();
    Click(Part<TText>(W, "AcceptText"));
    Desk.Answer(TClaimAnswer::Mine);
    EXPECT_TRUE(Desk.Finishes.isEmpty()) << Desk.Finishes.join(u',').toStdString();
    Gate.unlock();
    ASSERT_TRUE(WaitFor([&] { return W.FormAids->Poster->Pending() == 0; }, 10000));
    ASSERT_TRUE(WaitFor([&] { return !Desk.Finishes.isEmpty(); }));
    EXPECT_EQ(Desk.Finishes, QStringList{QStringLiteral("1:delivered")});
}

// Two kiosks number their tasks each on their own: kiosk 1's "17" is held by another console,
// kiosk 2's "17" is on display. Deciding kiosk 2's takes only that one off the queue, a
// withdrawal by one kiosk touches only its own task (in the window and in the hand-over from
// the kiosks' threads), and the next task of the fleet comes on display.
TEST_F(DeskWindowTest, EqualIdsAtTwoKiosksNeverTouchEachOther) {
    for (const bool Aids : {false, true}) {
        SCOPED_TRACE(Aids ? "aids on" : "aids off");
        KioskTest::TTestServer Second;
        TFakeDesk Fresh;
        TMainForm& W = Start(Aids);
        W.UseDesk(&Fresh);
        // The form goes before the desk it uses, whichever way this round ends.
        const std::shared_ptr<void> FormFirst(nullptr, [this](void*) { DestroyForm(); });
        auto Kiosk2 = std::make_shared<TKiosk>(W.Host());
        Kiosk2->Name = QStringLiteral("Киоск 2");
        Kiosk2->URL = Second.Url();
        W.Kiosks->Add(Kiosk2);
        ASSERT_TRUE(WaitFor([&] { return CirclesOf(W).size() == 2; }));
        auto Make = [](TKiosk& From, const char* Id) {
            auto Task = MakeTask(QString::fromLatin1(Id));
            Task->Kiosk = &From;
            return Task;
        };
        auto Queue = [&W] {
            QStringList Named;
            for (size_t I = 0; I < W.Tasks.size(); ++I) {
                const TTask& T = *W.Tasks[I].second;
                Named.append(T.Kiosk->Name.right(1) + u':' + T.Id);
            }
            return Named.join(u' ');
        };
        W.AddTask(Make(*Kiosk, "17"));
        Fresh.Answer(TClaimAnswer::Others); // another operator has kiosk 1's
        W.AddTask(Make(*Kiosk2, "17"));
        ASSERT_EQ(Fresh.Last.KioskUrl, Second.Url());
        ASSERT_EQ(Fresh.Last.TaskId, QStringLiteral("17"));
        Fresh.Answer(TClaimAnswer::Mine);
        ASSERT_TRUE(PhotosSettled(W));
        ASSERT_NE(W.ActiveTask, nullptr);
        ASSERT_EQ(W.ActiveTask->Kiosk, Kiosk2.get());
        EXPECT_TRUE(W.windowTitle().endsWith(QStringLiteral("Киоск 2 задание 17")))
            << W.windowTitle().toStdString();
        W.AddTask(Make(*Kiosk, "18"));
        // The operator accepts kiosk 2's: only kiosk 2 hears of it, only its task leaves.
        PastGuard();
        Click(Part<TText>(W, "AcceptText"));
        ASSERT_TRUE(WaitFor([&] { return Second.Bodies().size() == 1; }, 10000));
        EXPECT_EQ(Second.Bodies()[0].substr(0, 10), "{\"id\":\"17\"");
        EXPECT_TRUE(Server.Bodies().empty());
        ASSERT_TRUE(WaitFor([&] { return Fresh.Finishes.size() == 1; }, 10000));
        EXPECT_EQ(Fresh.Finishes.value(0), QStringLiteral("17:delivered"));
        EXPECT_EQ(Fresh.FinishedUrls.value(0), Second.Url());
        EXPECT_EQ(Queue(), QStringLiteral("1:17 1:18"));
        // Kiosk 1's "17" is another operator's, so "18" is claimed next and shown.
        EXPECT_EQ(Fresh.Last.KioskUrl, Server.Url());
        EXPECT_EQ(Fresh.Last.TaskId, QStringLiteral("18"));
        Fresh.Answer(TClaimAnswer::Mine);
        ASSERT_TRUE(PhotosSettled(W));
        ASSERT_NE(W.ActiveTask, nullptr);
        EXPECT_EQ(W.ActiveTask->Id, QStringLiteral("18"));
        EXPECT_TRUE(Part<TRectangle>(W, "AcceptRect")->isVisibleTo(&W));
        // Kiosk 2 offers a new "17" and withdraws it: kiosk 1's "17", ahead of it, stays.
        W.Host()->AddTask(Make(*Kiosk2, "17"));
        ASSERT_TRUE(WaitFor([&] { return W.Tasks.size() == 3; }));
        W.Host()->ClearTask({Kiosk2.get(), QStringLiteral("17")});
        ASSERT_TRUE(WaitFor([&] { return W.Tasks.size() == 2; }));
        EXPECT_EQ(Queue(), QStringLiteral("1:17 1:18"));
        // In the hand-over too: kiosk 2's withdrawal does not take back kiosk 1's "19" on its
        // way to the window.
        W.Host()->AddTask(Make(*Kiosk, "19"));
        W.Host()->ClearTask({Kiosk2.get(), QStringLiteral("19")});
        ASSERT_TRUE(WaitFor([&] { return W.Tasks.size() == 3; }));
        EXPECT_EQ(Queue(), QStringLiteral("1:17 1:18 1:19"));
        EXPECT_EQ(W.ActiveTask->Id, QStringLiteral("18"));
    }
}

// The window tells the desk when it had each offering, so that a task delivered before then is
// known for an earlier offering of the same id.
TEST_F(DeskWindowTest, AClaimSaysWhenTheOfferingArrived) {
    TMainForm& W = Start(false);
    qint64 Now = 1'000'000;
    W.Tasks.Clock = [&Now] { return Now; };
    Offer(W, QStringLiteral("1"));
    EXPECT_EQ(Desk.LastOfferedAt, 1'000'000);
    Now += 5000;
    Offer(W, QStringLiteral("2"));
    Desk.Answer(TClaimAnswer::Others);
    // Task 2 is claimed now, with its own arrival.
    EXPECT_EQ(Desk.Last.TaskId, QStringLiteral("2"));
    EXPECT_EQ(Desk.LastOfferedAt, 1'005'000);
}

// A task hidden because another console holds it is named in the fleet list's row of its
// kiosk: who holds it, since when.
TEST_F(DeskWindowTest, TheFleetListSaysWhoHoldsAHiddenTask) {
    TMainForm& W = Start(true);
    const QDateTime Since =
        QDateTime::fromString(QStringLiteral("2027-01-03T09:15:30"), Qt::ISODate);
    emit Desk.HeldByOthers(
        {TDeskHold{Named(QStringLiteral("17")), QStringLiteral("пульт-Б"), Since}});
    Offer(W, QStringLiteral("17"));
    EXPECT_EQ(W.ActiveTask, nullptr);
    W.FormAids->OpenFleetList();
    const std::vector<TFleetRow>& Rows = W.FormAids->FleetList->Model->Rows();
    ASSERT_EQ(Rows.size(), 1u);
    EXPECT_TRUE(Rows[0].Hover.contains(
        QStringLiteral("Задание 17 у пульта «пульт-Б» с 03.01.2027 09:15:30")))
        << Rows[0].Hover.toStdString();
    // Once nobody else holds it, the line goes.
    emit Desk.HeldByOthers({});
    W.FormAids->OpenFleetList();
    EXPECT_FALSE(
        W.FormAids->FleetList->Model->Rows()[0].Hover.contains(QStringLiteral("у пульта")));
}

// The desk's server refused the claim of one task: it is shown as by a console alone, with a
// line naming the kiosk and the reason (the first of a run technical, later ones ordinary).
TEST_F(DeskWindowTest, ATaskWhoseClaimTheServerRefusedIsShownWithALine) {
    TMainForm& W = Start(false);
    TLevelSink Sink;
    Offer(W, QStringLiteral("17"));
    emit Desk.ClaimRefused(Named(QStringLiteral("17")), QStringLiteral("причина"));
    Desk.Answer(TClaimAnswer::Refused);
    EXPECT_EQ(Shown(W), QStringLiteral("17"));
    EXPECT_TRUE(Part<TRectangle>(W, "AcceptRect")->isVisibleTo(&W));
    W.ClearTask({Kiosk.get(), QStringLiteral("17")});
    Offer(W, QStringLiteral("18"));
    emit Desk.ClaimRefused(Named(QStringLiteral("18")), QStringLiteral("причина"));
    Desk.Answer(TClaimAnswer::Refused);
    EXPECT_EQ(Shown(W), QStringLiteral("18"));
    const QStringList Lines = Sink.Lines().filter(QStringLiteral("Стол не принял заявку"));
    ASSERT_EQ(Lines.size(), 2);
    EXPECT_EQ(Lines[0], TLevelSink::Tech(QStringLiteral(
                            "Стол не принял заявку на задание 17 киоска Киоск 1 - причина; "
                            "задание показано без стола")));
    EXPECT_TRUE(Lines[1].startsWith(QStringLiteral("[O] Стол не принял заявку на задание 18")));
}

} // namespace

namespace {

// The accept key (A, X11 key code 38) pressed and released now, stamped by a window system whose
// clock starts elsewhere.
void PressAccept(QWidget* Window) {
    const quint32 Stamp = static_cast<quint32>(TOperatorInput::Now() + 0x9E3779B9LL);
    for (const QEvent::Type Type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent Event(Type, Qt::Key_A, Qt::NoModifier, 38, 0, 0, QStringLiteral("a"));
        Event.setTimestamp(Stamp);
        QCoreApplication::sendEvent(Window, &Event);
    }
}

bool Visible(TMainForm& W, const char* Name) {
    const QWidget* Control = W.findChild<QWidget*>(QString::fromLatin1(Name));
    return Control != nullptr && Control->isVisibleTo(&W);
}

} // namespace

// Nobody touches the console for away_s while a task is on display: the task goes back to the
// desk at once, the window says the operator is away and shows nothing to decide, and nothing
// is claimed meanwhile. A key brings the operator back: the oldest free task is claimed, and the
// key itself decides nothing.
TEST_F(DeskWindowTest, AnOperatorAwayLetsTheTaskGoAndAKeyBringsThemBack) {
    TMainForm& W = Start(true, "away_s=1\r\n");
    Offer(W, QStringLiteral("1"));
    Desk.Answer(TClaimAnswer::Mine);
    ASSERT_EQ(Shown(W), QStringLiteral("1"));
    ASSERT_TRUE(Visible(W, "RejectRect"));
    EXPECT_EQ(Desk.Presences.last(), QStringLiteral("on_duty:1"));
    EXPECT_FALSE(Visible(W, "AwayNotice"));

    ASSERT_TRUE(WaitFor([&] { return Shown(W).isEmpty(); }, 4000));
    EXPECT_EQ(Desk.Finishes, QStringList{QStringLiteral("1:")});
    EXPECT_FALSE(Visible(W, "RejectRect"));
    EXPECT_FALSE(Visible(W, "CameraImage"));
    ASSERT_TRUE(Visible(W, "AwayNotice"));
    EXPECT_EQ(W.findChild<TText*>(QStringLiteral("AwayNotice"))->Text(),
              QStringLiteral("Оператор отошёл — задание передано другим пультам. Нажмите любую "
                             "клавишу или двиньте мышью, чтобы продолжить"));
    EXPECT_TRUE(Logged().contains(
        QStringLiteral("Оператор отошёл от пульта, задание 1 киоска Киоск 1 передано столу")))
        << Logged().join(u'\n').toStdString();
    EXPECT_EQ(Desk.Presences.last(), QStringLiteral("away:"));

    // Another console takes it and lets it go; a new task comes: nothing is claimed here.
    emit Desk.HeldByOthers({Held(QStringLiteral("1"))});
    emit Desk.HeldByOthers({});
    Offer(W, QStringLiteral("2"));
    WaitFor([] { return false; }, 1500);
    EXPECT_EQ(Desk.Claims.join(u','), QStringLiteral("1"));
    EXPECT_TRUE(Shown(W).isEmpty());
    EXPECT_TRUE(Visible(W, "AwayNotice"));

    PressAccept(&W);
    EXPECT_FALSE(Visible(W, "AwayNotice"));
    EXPECT_TRUE(Logged().contains(QStringLiteral("Оператор вернулся к пульту")));
    ASSERT_EQ(Desk.Claims.join(u','), QStringLiteral("1,1"));
    Desk.Answer(TClaimAnswer::Mine);
    ASSERT_EQ(Shown(W), QStringLiteral("1"));
    ASSERT_TRUE(PhotosSettled(W));
    EXPECT_TRUE(Visible(W, "RejectRect"));
    EXPECT_EQ(Desk.Presences.last(), QStringLiteral("on_duty:1"));
    WaitFor([] { return false; }, 300);
    EXPECT_EQ(Server.RequestCount(), 0);
    EXPECT_EQ(Desk.Finishes, QStringList{QStringLiteral("1:")});
}

// Away while the desk is lost meanwhile: back, the console shows the oldest task at once (alone),
// so the key that brings the operator back finds a task it could decide; the fresh-action guard
// keeps it from deciding. A key pressed past the guard decides as usual.
TEST_F(DeskWindowTest, TheKeyThatBringsTheOperatorBackDecidesNothing) {
    TMainForm& W = Start(true, "away_s=1\r\n");
    Offer(W, QStringLiteral("1"));
    Desk.Answer(TClaimAnswer::Mine);
    ASSERT_EQ(Shown(W), QStringLiteral("1"));
    ASSERT_TRUE(WaitFor([&] { return Visible(W, "AwayNotice"); }, 4000));
    emit Desk.Reach(false);
    WaitFor([] { return false; }, 100);
    EXPECT_TRUE(Shown(W).isEmpty());

    PressAccept(&W);
    EXPECT_EQ(Shown(W), QStringLiteral("1"));
    EXPECT_TRUE(Visible(W, "RejectRect"));
    WaitFor([] { return false; }, 300);
    EXPECT_EQ(Server.RequestCount(), 0);

    PastGuard();
    PressAccept(&W);
    EXPECT_TRUE(WaitFor([&] { return Server.RequestCount() == 1; }));
}

// With away_s=0 nothing goes away, however long the console stays untouched.
TEST_F(DeskWindowTest, AwayOffKeepsTheTaskOnDisplay) {
    TMainForm& W = Start(true, "away_s=0\r\n");
    Offer(W, QStringLiteral("1"));
    Desk.Answer(TClaimAnswer::Mine);
    WaitFor([] { return false; }, 2500);
    EXPECT_EQ(Shown(W), QStringLiteral("1"));
    EXPECT_TRUE(Desk.Finishes.isEmpty());
    EXPECT_TRUE(Desk.Presences.isEmpty());
    EXPECT_EQ(W.findChild<QWidget*>(QStringLiteral("AwayNotice")), nullptr);
}

namespace {

// One key event as X delivers it: Scan the X11 key code.
void SendKey(QWidget* Window, QEvent::Type Type, quint32 Scan, int Key, const QString& Text,
             bool AutoRepeat = false) {
    QKeyEvent Event(Type, Key, Qt::NoModifier, Scan, 0, 0, Text, AutoRepeat);
    Event.setTimestamp(static_cast<quint32>(TOperatorInput::Now() + 0x9E3779B9LL));
    QCoreApplication::sendEvent(Window, &Event);
}

void PressKey(QWidget* Window, quint32 Scan, int Key, const QString& Text) {
    SendKey(Window, QEvent::KeyPress, Scan, Key, Text);
    SendKey(Window, QEvent::KeyRelease, Scan, Key, Text);
}

} // namespace

// Something rests on a key (a folder on the keyboard): the window system repeats it without end,
// but nobody is at the console. The repeats keep nobody present: the task goes back to the desk.
TEST_F(DeskWindowTest, AKeyHeldDownIsNoOperatorAtTheConsole) {
    TMainForm& W = Start(true, "away_s=1\r\n");
    Offer(W, QStringLiteral("1"));
    Desk.Answer(TClaimAnswer::Mine);
    ASSERT_EQ(Shown(W), QStringLiteral("1"));
    SendKey(&W, QEvent::KeyPress, 65, Qt::Key_Space, QStringLiteral(" "));
    const QDeadlineTimer Deadline(4000);
    while (!Visible(W, "AwayNotice") && !Deadline.hasExpired()) {
        SendKey(&W, QEvent::KeyRelease, 65, Qt::Key_Space, QStringLiteral(" "), true);
        SendKey(&W, QEvent::KeyPress, 65, Qt::Key_Space, QStringLiteral(" "), true);
        WaitFor([] { return false; }, 40);
    }
    EXPECT_TRUE(Visible(W, "AwayNotice"));
    EXPECT_TRUE(Shown(W).isEmpty());
    EXPECT_EQ(Desk.Finishes, QStringList{QStringLiteral("1:")});
    // Lifted at last: the key's release is the operator's.
    SendKey(&W, QEvent::KeyRelease, 65, Qt::Key_Space, QStringLiteral(" "));
    EXPECT_FALSE(Visible(W, "AwayNotice"));
}

// The operator asked for a rejection's reasons and walked off: going away closes the chooser, no
// reject goes out, and the digit that brings the operator back picks no reason.
TEST_F(DeskWindowTest, AwayWithTheReasonsOpenClosesThemAndRejectsNothing) {
    TMainForm& W = Start(true, "away_s=1\r\nreject_reasons=Лицо не совпадает|Фото нечитаемо\r\n");
    Offer(W, QStringLiteral("1"));
    Desk.Answer(TClaimAnswer::Mine);
    ASSERT_EQ(Shown(W), QStringLiteral("1"));
    PastGuard();
    PressKey(&W, 27, Qt::Key_R, QStringLiteral("r"));
    ASSERT_TRUE(Visible(W, "ReasonMenu"));
    ASSERT_TRUE(WaitFor([&] { return Visible(W, "AwayNotice"); }, 4000));
    EXPECT_FALSE(Visible(W, "ReasonMenu"));
    EXPECT_EQ(Desk.Finishes, QStringList{QStringLiteral("1:")});

    PressKey(&W, 10, Qt::Key_1, QStringLiteral("1"));
    EXPECT_FALSE(Visible(W, "AwayNotice"));
    Desk.Answer(TClaimAnswer::Mine);
    ASSERT_EQ(Shown(W), QStringLiteral("1"));
    ASSERT_TRUE(PhotosSettled(W));
    EXPECT_FALSE(Visible(W, "ReasonMenu"));
    PastGuard();
    PressKey(&W, 10, Qt::Key_1, QStringLiteral("1"));
    WaitFor([] { return false; }, 300);
    EXPECT_EQ(Server.RequestCount(), 0);
    EXPECT_TRUE(Desk.JournalLines().isEmpty());
    EXPECT_EQ(Shown(W), QStringLiteral("1"));
}

// The window closes while the operator is away; a key or a mouse move after that brings nobody
// back: nothing is logged, the desk is not told the console is on duty, nothing is claimed.
TEST_F(DeskWindowTest, ATouchAfterTheWindowClosedBringsNobodyBack) {
    TMainForm& W = Start(true, "away_s=1\r\n");
    Offer(W, QStringLiteral("1"));
    Desk.Answer(TClaimAnswer::Mine);
    ASSERT_TRUE(WaitFor([&] { return Visible(W, "AwayNotice"); }, 4000));
    Offer(W, QStringLiteral("2"));
    W.FormClose(&W);
    const QStringList Claims = Desk.Claims;
    PressAccept(&W);
    WaitFor([] { return false; }, 300);
    EXPECT_FALSE(Logged().contains(QStringLiteral("Оператор вернулся к пульту")))
        << Logged().join(u'\n').toStdString();
    EXPECT_EQ(Desk.Presences.last(), QStringLiteral("away:"));
    EXPECT_EQ(Desk.Claims, Claims);
}

// The operator accepts and walks off while the kiosk is slow to take the decision: going away
// lets go only of the task on display; the decided task's claim stays with its decision, which
// ends it with its outcome.
TEST_F(DeskWindowTest, GoingAwayWhileADecisionIsPostedLeavesItsClaimToTheDecision) {
    std::timed_mutex Gate;
    Gate.lock();
    Server.SetHandler([&Gate](const httplib::Request& Request, httplib::Response& Response) {
        if (Request.method == "POST" && Gate.try_lock_for(std::chrono::seconds(20))) {
            Gate.unlock();
        }
        Response.set_content("{}", "application/json");
    });
    TMainForm& W = Start(true, "away_s=1\r\n");
    Offer(W, QStringLiteral("1"));
    Desk.Answer(TClaimAnswer::Mine);
    ASSERT_EQ(Shown(W), QStringLiteral("1"));
    PastGuard();
    Click(Part<TText>(W, "AcceptText"));
    ASSERT_TRUE(Shown(W).isEmpty());
    Offer(W, QStringLiteral("2"));
    Desk.Answer(TClaimAnswer::Mine);
    ASSERT_EQ(Shown(W), QStringLiteral("2"));
    ASSERT_TRUE(WaitFor([&] { return Visible(W, "AwayNotice"); }, 4000));
    EXPECT_EQ(Desk.Finishes, QStringList{QStringLiteral("2:")});
    Gate.unlock();
    ASSERT_TRUE(WaitFor([&] { return W.FormAids->Poster->Pending() == 0; }, 10000));
    ASSERT_TRUE(WaitFor([&] { return Desk.Finishes.size() == 2; }));
    EXPECT_EQ(Desk.Finishes, (QStringList{QStringLiteral("2:"), QStringLiteral("1:delivered")}));
}

// A mouse left on a shaking desk trembles a pixel this way and that: nobody is at the console,
// and the task goes back to the desk. A hand's move brings the operator back.
TEST_F(DeskWindowTest, AMouseTremblingInPlaceIsNoOperatorAtTheConsole) {
    TMainForm& W = Start(true, "away_s=1\r\n");
    Offer(W, QStringLiteral("1"));
    Desk.Answer(TClaimAnswer::Mine);
    ASSERT_EQ(Shown(W), QStringLiteral("1"));
    auto MoveTo = [&W](QPointF Global) {
        QMouseEvent Move(QEvent::MouseMove, W.mapFromGlobal(Global), Global, Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&W, &Move);
    };
    const QPointF Rest = W.mapToGlobal(QPointF(200, 150));
    MoveTo(Rest);
    const QPointF Trembles[] = {{1, 0}, {0, 1}, {-1, 0}, {1, 1}, {0, -1}, {0, 0}};
    const QDeadlineTimer Deadline(4000);
    for (int N = 0; !Visible(W, "AwayNotice") && !Deadline.hasExpired(); ++N) {
        MoveTo(Rest + Trembles[N % std::size(Trembles)]);
        WaitFor([] { return false; }, 40);
    }
    EXPECT_TRUE(Visible(W, "AwayNotice"));
    EXPECT_EQ(Desk.Finishes, QStringList{QStringLiteral("1:")});
    MoveTo(Rest + QPointF(40, 10));
    EXPECT_FALSE(Visible(W, "AwayNotice"));
}
