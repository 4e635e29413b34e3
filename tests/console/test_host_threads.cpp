// The kiosks' way to the window from their own threads.

#include "console_test_support.h"

#include "console/decision_poster.h"
#include "console/operator_decision.h"
#include "console/widgets/circle.h"
#include "kiosk/kiosk.h"
#include "kiosk/kiosk_host.h"
#include "kiosk/kiosk_test_support.h"

#include <thread>

namespace {

class HostThreadsTest : public ConsoleTest {};

TEST_F(HostThreadsTest, EffectsFromAnotherThreadArriveInOrder) {
    TMainForm& W = MakeForm();
    std::shared_ptr<TKioskHost> Host = W.Host();
    std::thread Poller([Host] {
        for (int I = 0; I < 50; ++I) {
            Host->AddTask(MakeTask(QString::number(I)));
            if (I % 2 == 0) {
                Host->ClearTask({nullptr, QString::number(I)});
            }
        }
    });
    Poller.join();
    ASSERT_TRUE(WaitFor([&] { return W.Tasks.size() == 25; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(W.Tasks.size(), 25u);
    for (size_t I = 0; I < W.Tasks.size(); ++I) {
        EXPECT_EQ(W.Tasks[I].first, QString::number(2 * I + 1));
    }
    EXPECT_EQ(W.ActiveTask->Id, QStringLiteral("1"));
}

TEST_F(HostThreadsTest, EffectsAfterCloseAreDropped) {
    TMainForm& W = MakeForm();
    std::shared_ptr<TKioskHost> Host = W.Host();
    W.FormClose(&W);
    std::thread Poller([Host] {
        Host->AddTask(MakeTask(QStringLiteral("1")));
        Host->CreateCircle(TKioskState::NotContacted);
    });
    Poller.join();
    QCoreApplication::processEvents();
    EXPECT_TRUE(W.Tasks.empty());
    EXPECT_TRUE(CirclesOf(W).isEmpty());
    // The host outlives the window: calls after its destruction are dropped as well.
    DestroyForm();
    Host->AddTask(MakeTask(QStringLiteral("2")));
    QCoreApplication::processEvents();
}

// A kiosk that replaces its task faster than the window takes tasks: each task withdrawn
// before its hand-over ran is taken back there, and the window ends with the last one alone.
TEST_F(HostThreadsTest, TaskWithdrawnBeforeItArrivesIsTakenBack) {
    TMainForm& W = MakeForm();
    std::shared_ptr<TKioskHost> Host = W.Host();
    // Each task that reaches the window is put on display (and its photos decoded).
    int Displayed = 0;
    QObject::connect(&W, &QWidget::windowTitleChanged, [&Displayed](const QString& Title) {
        Displayed += Title.contains(QStringLiteral(" задание ")) ? 1 : 0;
    });
    std::thread Poller([Host] {
        for (int I = 0; I < 2000; ++I) {
            if (I > 0) {
                Host->ClearTask({nullptr, QString::number(I - 1)});
            }
            Host->AddTask(MakeTask(QString::number(I)));
        }
    });
    Poller.join();
    ASSERT_TRUE(WaitFor([&] { return W.Tasks.size() == 1 && W.ActiveTask->Id == "1999"; }));
    // The UI thread was busy meanwhile: only the last task ever reached the window.
    EXPECT_EQ(Displayed, 1);
    // Two tasks with one id on their way: the withdrawal goes to the window, which removes the
    // first of them.
    std::thread Twice([Host] {
        Host->AddTask(MakeTask(QStringLiteral("7")));
        Host->AddTask(MakeTask(QStringLiteral("7")));
        Host->ClearTask({nullptr, QStringLiteral("7")});
    });
    Twice.join();
    ASSERT_TRUE(WaitFor([&] { return W.Tasks.size() == 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(W.Tasks.size(), 2u);
    EXPECT_EQ(W.Tasks[1].first, QStringLiteral("7"));
}

// Decisions posted away from the UI thread: one post per kiosk at a time, the next one for the
// same kiosk after it, another kiosk's meanwhile; outcomes applied on the UI thread.
TEST_F(HostThreadsTest, PosterKeepsOnePostPerKiosk) {
    EnsureApplication();
    KioskTest::TTestServer Slow, Fast;
    Slow.SetHung(true);
    Slow.SetHandler([&Slow](const httplib::Request&, httplib::Response& Response) {
        Slow.WaitWhileHung();
        Response.set_content("{}", "application/json");
    });
    Fast.SetHandler([](const httplib::Request&, httplib::Response& Response) {
        Response.status = 503;
        Response.set_content("busy", "text/plain");
    });
    auto SlowKiosk = std::make_shared<TKiosk>(nullptr);
    SlowKiosk->URL = Slow.Url();
    auto FastKiosk = std::make_shared<TKiosk>(nullptr);
    FastKiosk->URL = Fast.Url();
    QStringList Logged;
    QStringList Ended;
    auto Decide = [&](TKiosk* Kiosk, const QString& Id) {
        TOperatorDecision::TEffects Effects;
        Effects.Log = [&Logged](const QString& Line, bool IsTech) {
            Logged << (IsTech ? "T " : "O ") + Line;
        };
        auto D = std::make_shared<TOperatorDecision>(
            TOperatorDecision::TFacts{Id, Kiosk, QStringLiteral("reject"), QString()},
            std::move(Effects), std::nullopt);
        D->Begin();
        return D;
    };
    {
        TDecisionPoster Poster;
        Poster.Ended = [&Ended](const TOperatorDecision& D) {
            Ended << D.Facts().TaskId + " " + DecisionOutcome::Name(D.Judgement().Outcome);
        };
        Poster.Send(Decide(SlowKiosk.get(), "s1"));
        Poster.Send(Decide(SlowKiosk.get(), "s2"));
        Poster.Send(Decide(FastKiosk.get(), "f1"));
        EXPECT_EQ(Poster.Pending(), 3);
        ASSERT_TRUE(WaitFor([&] { return Ended.size() == 1; }));
        EXPECT_EQ(Ended, QStringList{"f1 refused"});
        EXPECT_TRUE(Logged.contains("T Ошибка - HTTP 503 Service Unavailable"));
        // The slow kiosk has the first of its decisions only.
        ASSERT_TRUE(WaitFor([&] { return Slow.Targets().size() == 1; }));
        QThread::msleep(200);
        EXPECT_EQ(Slow.Targets().size(), 1);
        Slow.SetHung(false);
        ASSERT_TRUE(WaitFor([&] { return Ended.size() == 3; }));
        EXPECT_EQ(Ended, (QStringList{"f1 refused", "s1 delivered", "s2 delivered"}));
        EXPECT_EQ(Poster.Pending(), 0);
        ASSERT_EQ(Slow.Bodies().size(), 2u);
        EXPECT_NE(Slow.Bodies()[1].find("\"s2\""), std::string::npos);
    }
}

// The program closes while a kiosk holds its answer to one decision and two more wait behind it:
// the waiting ones are never posted; each ends as not sent, in the operator's order, with its log
// line, its journal's second line and no outcome for the desk. The one under way is named as
// such, its outcome still applied when it comes; nothing else goes out after the close.
TEST_F(HostThreadsTest, PosterClosingEndsWaitingDecisionsAsNotSent) {
    EnsureApplication();
    KioskTest::TTestServer Slow;
    Slow.SetHung(true);
    Slow.SetHandler([&Slow](const httplib::Request&, httplib::Response& Response) {
        Slow.WaitWhileHung();
        Response.set_content("{}", "application/json");
    });
    auto Kiosk = std::make_shared<TKiosk>(nullptr);
    Kiosk->Name = QStringLiteral("Киоск 1");
    Kiosk->URL = Slow.Url();
    QStringList Logged;
    QStringList Journal;
    QStringList DeskOutcomes;
    auto Decide = [&](const QString& Id) {
        TOperatorDecision::TEffects Effects;
        Effects.Log = [&Logged](const QString& Line, bool IsTech) {
            Logged << (IsTech ? "T " : "O ") + Line;
        };
        Effects.WriteJournal = [&Journal](const TJournalEntry& Entry, bool Completed) {
            Journal << QString::fromUtf8(TDecisionJournal::Line(Entry, Completed)).trimmed();
        };
        Effects.Ended = [&DeskOutcomes, Id](std::optional<TDecisionOutcome> Outcome) {
            DeskOutcomes << Id + "=" + (Outcome ? DecisionOutcome::Name(*Outcome) : "");
        };
        TJournalEntry Entry;
        Entry.Task = Id;
        Entry.Kiosk = Kiosk->Name;
        Entry.OperatorId = QStringLiteral("5");
        Entry.Action = QStringLiteral("reject");
        auto D = std::make_shared<TOperatorDecision>(
            TOperatorDecision::TFacts{Id, Kiosk.get(), QStringLiteral("reject"), QString()},
            std::move(Effects), Entry);
        D->Begin();
        return D;
    };
    QStringList Ended;
    TDecisionPoster Poster;
    Poster.Ended = [&Ended](const TOperatorDecision& D) {
        Ended << D.Facts().TaskId + " " + DecisionOutcome::Name(D.Judgement().Outcome);
    };
    Poster.Send(Decide("1"));
    Poster.Send(Decide("2"));
    Poster.Send(Decide("3"));
    ASSERT_TRUE(WaitFor([&] { return Slow.Targets().size() == 1; }));
    EXPECT_EQ(Poster.Pending(), 3);

    const auto UnderWay = Poster.UnderWay();
    ASSERT_EQ(UnderWay.size(), 1u);
    EXPECT_EQ(UnderWay[0]->Facts().TaskId, QStringLiteral("1"));
    EXPECT_EQ(UnderWay[0]->Description(), QStringLiteral("киоск Киоск 1, задание 1, оператор 5, "
                                                         "reject"));
    Journal.clear();
    EXPECT_EQ(Poster.Close(), 2);
    EXPECT_EQ(Poster.Pending(), 1);
    EXPECT_EQ(Ended, (QStringList{"2 not_sent", "3 not_sent"}));
    EXPECT_EQ(DeskOutcomes, (QStringList{"2=", "3="}));
    ASSERT_EQ(Journal.size(), 2);
    for (int I = 0; I < 2; ++I) {
        EXPECT_TRUE(Journal[I].contains(QStringLiteral("\"task\":\"%1\"").arg(I + 2)));
        EXPECT_TRUE(Journal[I].endsWith(
            QStringLiteral("\"posted\":false,\"post_ms\":0,\"outcome\":\"not_sent\","
                           "\"http_status\":null,\"error\":\"решение не отправлено: программа "
                           "закрыта\"}")))
            << Journal[I].toStdString();
    }
    EXPECT_TRUE(Logged.contains(
        "O Решение не отправлено, программа закрыта: киоск Киоск 1, задание 3, оператор 5, reject"))
        << Logged.join('\n').toStdString();
    // A decision made after the close is not sent either.
    Poster.Send(Decide("4"));
    EXPECT_EQ(Ended.last(), QStringLiteral("4 not_sent"));

    // The post under way still ends, and nothing follows it to the kiosk.
    Slow.SetHung(false);
    ASSERT_TRUE(WaitFor([&] { return Poster.Pending() == 0; }));
    EXPECT_EQ(Ended, (QStringList{"2 not_sent", "3 not_sent", "4 not_sent", "1 delivered"}));
    EXPECT_EQ(DeskOutcomes.last(), QStringLiteral("1=delivered"));
    QThread::msleep(300);
    QCoreApplication::processEvents();
    EXPECT_EQ(Slow.Targets().size(), 1);
}

} // namespace
