// The desk's claims against a real PostgreSQL server: who may show a task, for how long, and
// what an outcome leaves behind.
#include "desk/desk_store.h"
#include "desk/postgres_server.h"

#include <QDeadlineTimer>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>

namespace {

QString NewId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// How long ago the claiming console had the offering: a minute (since before anything the test
// does to the task), or just now (after it: the kiosk offers the id anew).
constexpr qint64 SEEN_LONG_MS = 60000;
constexpr qint64 SEEN_NOW_MS = 0;

class DeskStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Server.Problem().isEmpty()) << Server.Problem().toStdString();
        A.Open(Server.ConnectionString());
        B.Open(Server.ConnectionString());
    }

    // B's answer once it is Mine, polled until Bound ms; Others if it never is.
    TClaimAnswer ClaimByBWithin(const TDeskTask& Task, int BoundMs) {
        const QDeadlineTimer Deadline(BoundMs);
        while (!Deadline.hasExpired()) {
            if (B.Claim(Task, 30, SEEN_LONG_MS) == TClaimAnswer::Mine) {
                return TClaimAnswer::Mine;
            }
            QThread::msleep(100);
        }
        return TClaimAnswer::Others;
    }

    // Declared before the stores, so it is destroyed after them and outlives their connections.
    TPostgresServer Server;
    TDeskStore A{NewId(), QStringLiteral("пульт-А")};
    TDeskStore B{NewId(), QStringLiteral("пульт-Б")};
};

// A task is told apart by the kiosk's address together with its number; tests that need a second
// task keep the address and change the number.
const TDeskTask TASK{QStringLiteral("http://10.1.1.7:8080/"), QStringLiteral("4711")};

// What console A did to the task before console B claims it, and B's answer at once.
struct TClaimCase {
    const char* Name;
    std::function<void(TDeskStore& A)> Before;
    TClaimAnswer ForB;
};

TEST_F(DeskStoreTest, ClaimAnswersByWhatTheOtherConsoleDid) {
    const TClaimCase Cases[] = {
        {"no claim", [](TDeskStore&) {}, TClaimAnswer::Mine},
        {"live claim", [](TDeskStore& S) { S.Claim(TASK, 30, SEEN_LONG_MS); },
         TClaimAnswer::Others},
        {"let go undecided",
         [](TDeskStore& S) {
             S.Claim(TASK, 30, SEEN_LONG_MS);
             S.Finish(TASK, std::nullopt);
         },
         TClaimAnswer::Mine},
        {"refused by the kiosk",
         [](TDeskStore& S) {
             S.Claim(TASK, 30, SEEN_LONG_MS);
             S.Finish(TASK, TDecisionOutcome::Refused);
         },
         TClaimAnswer::Mine},
        {"failed post",
         [](TDeskStore& S) {
             S.Claim(TASK, 30, SEEN_LONG_MS);
             S.Finish(TASK, TDecisionOutcome::Failed);
         },
         TClaimAnswer::Mine},
        {"delivered",
         [](TDeskStore& S) {
             S.Claim(TASK, 30, SEEN_LONG_MS);
             S.Finish(TASK, TDecisionOutcome::Delivered);
         },
         TClaimAnswer::Others},
    };
    for (const TClaimCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        ASSERT_TRUE(Server.Admin(QStringLiteral("DELETE FROM desk_claims")).isEmpty());
        Case.Before(A);
        EXPECT_EQ(B.Claim(TASK, 30, SEEN_LONG_MS), Case.ForB);
    }
}

TEST_F(DeskStoreTest, TheHolderClaimsItsOwnTaskAgainAndOthersSeeIt) {
    ASSERT_EQ(A.Claim(TASK, 30, SEEN_LONG_MS), TClaimAnswer::Mine);
    EXPECT_EQ(A.Claim(TASK, 30, SEEN_LONG_MS), TClaimAnswer::Mine);
    const TDeskTask Second{TASK.KioskUrl, QStringLiteral("4712")};
    ASSERT_EQ(A.Claim(Second, 30, SEEN_LONG_MS), TClaimAnswer::Mine);
    const std::vector<TDeskHold> Seen = B.Others();
    ASSERT_EQ(Seen.size(), 2u);
    EXPECT_EQ(Seen[0].Task, TASK);
    EXPECT_EQ(Seen[1].Task, Second);
    // Who holds it, since when (the server's clock and this machine's are one here).
    EXPECT_EQ(Seen[0].ConsoleName, QStringLiteral("пульт-А"));
    EXPECT_LT(std::abs(Seen[0].Since.msecsTo(QDateTime::currentDateTime())), 5000);
    EXPECT_TRUE(A.Others().empty());
    // A decided task is no longer held by anyone.
    A.Finish(Second, TDecisionOutcome::Delivered);
    EXPECT_EQ(B.Others().size(), 1u);
}

TEST_F(DeskStoreTest, ALeaseThatRunsOutFreesTheTask) {
    ASSERT_EQ(A.Claim(TASK, 1, SEEN_LONG_MS), TClaimAnswer::Mine);
    EXPECT_EQ(B.Claim(TASK, 30, SEEN_LONG_MS), TClaimAnswer::Others);
    EXPECT_EQ(ClaimByBWithin(TASK, 10000), TClaimAnswer::Mine);
    EXPECT_EQ(A.Claim(TASK, 30, SEEN_LONG_MS), TClaimAnswer::Others);
}

TEST_F(DeskStoreTest, RenewingKeepsTheTaskAndStoppingLetsItGo) {
    ASSERT_EQ(A.Claim(TASK, 2, SEEN_LONG_MS), TClaimAnswer::Mine);
    // Four seconds of renewals every half second: twice the lease, never free.
    const QDeadlineTimer Renewing(4000);
    while (!Renewing.hasExpired()) {
        EXPECT_EQ(A.Renew(2), 1);
        ASSERT_EQ(B.Claim(TASK, 30, SEEN_LONG_MS), TClaimAnswer::Others);
        QThread::msleep(500);
    }
    EXPECT_EQ(ClaimByBWithin(TASK, 10000), TClaimAnswer::Mine);
    EXPECT_EQ(A.Renew(2), 0);
}

TEST_F(DeskStoreTest, ADeliveredTaskComesBackWithinReachAfterADay) {
    ASSERT_EQ(A.Claim(TASK, 30, SEEN_LONG_MS), TClaimAnswer::Mine);
    A.Finish(TASK, TDecisionOutcome::Delivered);
    ASSERT_EQ(B.Claim(TASK, 30, SEEN_LONG_MS), TClaimAnswer::Others);
    // The kiosk offers it again after the decision: a new offering, free for whoever asks.
    EXPECT_EQ(A.Claim(TASK, 30, SEEN_NOW_MS), TClaimAnswer::Mine);
    A.Finish(TASK, TDecisionOutcome::Delivered);
    ASSERT_TRUE(Server
                    .Admin(QStringLiteral(
                        "UPDATE desk_claims SET decided_at = now() - interval '25 hours'"))
                    .isEmpty());
    EXPECT_EQ(B.Claim(TASK, 30, SEEN_LONG_MS), TClaimAnswer::Mine);
}

// A delivered task stays out of reach for as long as its offering lasts, and no longer: once
// the kiosk withdrew it, an offering of the same id (a kiosk that restarted its numbering) is a
// new task for every console, the one that delivered it included. A console that still holds
// the decided offering (it has not seen the withdrawal yet) cannot take it.
TEST_F(DeskStoreTest, ADeliveredClaimLastsAsLongAsItsOffering) {
    struct TCase {
        const char* Name;
        bool ByTheDeliverer; // the console that delivered it asks again
        // How long before the decision the asking console had the offering; negative: it had
        // it only after the decision, that many ms later.
        qint64 HadItBeforeMs;
        TClaimAnswer Answer;
    };
    const TCase Cases[] = {
        {"another console, the decided offering", false, 5000, TClaimAnswer::Others},
        {"another console, offered anew after the decision", false, -1, TClaimAnswer::Mine},
        {"the deliverer, its decided offering", true, 5000, TClaimAnswer::Others},
        {"the deliverer, offered anew", true, -1, TClaimAnswer::Mine},
    };
    constexpr qint64 WAIT_MS = 300;
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        ASSERT_TRUE(Server.Admin(QStringLiteral("DELETE FROM desk_claims")).isEmpty());
        ASSERT_EQ(A.Claim(TASK, 30, SEEN_LONG_MS), TClaimAnswer::Mine);
        A.Finish(TASK, TDecisionOutcome::Delivered);
        QThread::msleep(WAIT_MS);
        // Now WAIT_MS after the decision: an offering had since HadItBeforeMs before it is
        // WAIT_MS + HadItBeforeMs old; one that came after it, younger than WAIT_MS.
        const qint64 Age = Case.HadItBeforeMs >= 0 ? WAIT_MS + Case.HadItBeforeMs : WAIT_MS / 3;
        TDeskStore& Asking = Case.ByTheDeliverer ? A : B;
        EXPECT_EQ(Asking.Claim(TASK, 30, Age), Case.Answer);
    }
}

// A kiosk may send an id of any length: the key stays within what the server's index takes.
TEST_F(DeskStoreTest, AnIdOfThousandsOfCharactersIsClaimedByItsDigest) {
    // Random text: the server compresses a repetitive key to within its index's bound.
    QString Long;
    while (Long.size() < 6000) {
        Long += QUuid::createUuid().toString(QUuid::Id128);
    }
    const TDeskTask Task = TDeskTask::Of(TASK.KioskUrl, Long);
    ASSERT_EQ(A.Claim(Task, 30, SEEN_LONG_MS), TClaimAnswer::Mine);
    EXPECT_EQ(B.Claim(TDeskTask::Of(TASK.KioskUrl, Long), 30, SEEN_LONG_MS), TClaimAnswer::Others);
    const std::vector<TDeskHold> Held = B.Others();
    ASSERT_EQ(Held.size(), 1u);
    EXPECT_EQ(Held[0].Task, Task);
    // Another long id is another task.
    EXPECT_EQ(B.Claim(TDeskTask::Of(TASK.KioskUrl, Long + QLatin1Char('8')), 30, SEEN_LONG_MS),
              TClaimAnswer::Mine);
    // The same id unbounded is refused by the server for its own sake: the connection stays.
    try {
        A.Claim(TDeskTask{TASK.KioskUrl, Long}, 30, SEEN_LONG_MS);
        ADD_FAILURE() << "an index row of 6000 bytes was taken";
    } catch (const TDeskError& E) {
        EXPECT_FALSE(E.SqlState.isEmpty()) << E.what();
    }
    EXPECT_TRUE(A.IsOpen());
    EXPECT_EQ(A.Claim(TDeskTask{TASK.KioskUrl, QStringLiteral("18")}, 30, SEEN_LONG_MS),
              TClaimAnswer::Mine);
}

TEST(DeskTaskKey, KeepsShortTextAndNamesLongTextByItsDigest) {
    struct TCase {
        const char* Name;
        QString Url;
        QString Id;
        bool UrlKept;
        bool IdKept;
    };
    const QString Cyrillic256 = QString(128, QChar(0x0416)); // 256 bytes in UTF-8
    const TCase Cases[] = {
        {"short", QStringLiteral("http://k:1"), QStringLiteral("17"), true, true},
        {"id at the bound", QStringLiteral("http://k:1"), QString(256, QLatin1Char('x')), true,
         true},
        {"id one byte over", QStringLiteral("http://k:1"), QString(257, QLatin1Char('x')), true,
         false},
        {"id at the bound in two-byte letters", QStringLiteral("http://k:1"), Cyrillic256, true,
         true},
        {"one more letter", QStringLiteral("http://k:1"), Cyrillic256 + QChar(0x0416), true, false},
        {"long URL", QStringLiteral("http://k:1/") + QString(600, QLatin1Char('p')),
         QStringLiteral("17"), false, true},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const TDeskTask Key = TDeskTask::Of(Case.Url, Case.Id);
        EXPECT_EQ(Key.KioskUrl == Case.Url, Case.UrlKept);
        EXPECT_EQ(Key.TaskId == Case.Id, Case.IdKept);
        EXPECT_LE(Key.KioskUrl.toUtf8().size(), TDeskTask::MAX_URL_BYTES);
        EXPECT_LE(Key.TaskId.toUtf8().size(), TDeskTask::MAX_ID_BYTES);
        // Every console makes the same key; another id makes another.
        EXPECT_EQ(Key, TDeskTask::Of(Case.Url, Case.Id));
        EXPECT_NE(Key, TDeskTask::Of(Case.Url, Case.Id + QLatin1Char('1')));
    }
}

// Two consoles asking for the same tasks at the same moment: every task goes to exactly one.
TEST_F(DeskStoreTest, ClaimsAtTheSameTimeGiveEachTaskToOneConsole) {
    constexpr int TASKS = 200;
    std::vector<int> MineA(TASKS), MineB(TASKS);
    auto Run = [](TDeskStore& Store, std::vector<int>& Mine) {
        for (int I = 0; I < TASKS; ++I) {
            Mine[static_cast<size_t>(I)] = Store.Claim(TDeskTask{TASK.KioskUrl, QString::number(I)},
                                                       30, SEEN_LONG_MS) == TClaimAnswer::Mine;
        }
    };
    std::thread First([&] { Run(A, MineA); });
    std::thread Second([&] { Run(B, MineB); });
    First.join();
    Second.join();
    for (int I = 0; I < TASKS; ++I) {
        EXPECT_EQ(MineA[static_cast<size_t>(I)] + MineB[static_cast<size_t>(I)], 1) << I;
    }
}

TEST_F(DeskStoreTest, AJournalLineSentTwiceIsStoredOnce) {
    const QString Id = NewId();
    const QByteArray Line =
        R"({"shown":"2026-03-04T10:00:00.000+03:00","decided":"2026-03-04T10:00:05.000+03:00",)"
        R"("task":"1","kiosk":"К1","operator_id":"7","action":"accept","kiosk_verdict":true,)"
        R"("posted":false})";
    // A and B send three lines with the same bytes under two ids. The repeat under the same id is
    // dropped, while B's copy under a new id is stored, so the count is 2: the id decides, not the
    // content.
    A.Journal(Id, Line);
    A.Journal(Id, Line);
    B.Journal(NewId(), Line);
    QString Count;
    // Journal gets only an id and the bytes, so finding the rows by day and operator also shows
    // that these columns are filled from the line itself.
    ASSERT_TRUE(Server
                    .Admin(QStringLiteral("SELECT count(*) FROM desk_journal WHERE day = "
                                          "'2026-03-04' AND operator_id = '7'"),
                           &Count)
                    .isEmpty());
    EXPECT_EQ(Count, QStringLiteral("2"));
    ASSERT_TRUE(Server
                    .Admin(QStringLiteral("SELECT string_agg(DISTINCT console_name, ',' ORDER "
                                          "BY console_name) FROM desk_journal"),
                           &Count)
                    .isEmpty());
    EXPECT_EQ(Count, QStringLiteral("пульт-А,пульт-Б"));
    // A reads B's line as well: the day's journal belongs to the desk, not to one console.
    EXPECT_EQ(A.JournalLines(QDate(2026, 3, 4)).size(), 2);
    EXPECT_TRUE(A.JournalLines(QDate(2026, 3, 5)).isEmpty());
}

TEST_F(DeskStoreTest, AServerWithANewerSchemaIsRefused) {
    // The stores opened in SetUp have already brought the schema into being, so there is a version
    // row to raise.
    ASSERT_TRUE(Server
                    .Admin(QStringLiteral("UPDATE desk_schema SET version = %1")
                               .arg(TDeskStore::SCHEMA_VERSION + 1))
                    .isEmpty());
    TDeskStore Later(NewId(), QStringLiteral("пульт-В"));
    // Written out instead of using EXPECT_THROW because the version carried by the exception is
    // checked too. An exception of another type leaves the test and fails it.
    try {
        Later.Open(Server.ConnectionString());
        FAIL() << "a newer schema was taken";
    } catch (const TDeskSchemaError& E) {
        EXPECT_EQ(E.Version, TDeskStore::SCHEMA_VERSION + 1);
    }
    // A refused schema must not leave a half-open store behind.
    EXPECT_FALSE(Later.IsOpen());
}

TEST_F(DeskStoreTest, AStoppedServerIsAnErrorNotAHang) {
    ASSERT_TRUE(Server.Stop());
    EXPECT_THROW(A.Claim(TASK, 30, SEEN_LONG_MS), TDeskError);
    EXPECT_FALSE(A.IsOpen());
    TDeskStore Later(NewId(), QStringLiteral("пульт-В"));
    EXPECT_THROW(Later.Open(Server.ConnectionString()), TDeskError);
    ASSERT_TRUE(Server.Start());
    Later.Open(Server.ConnectionString());
    EXPECT_EQ(Later.Claim(TASK, 30, SEEN_LONG_MS), TClaimAnswer::Mine);
}

} // namespace

namespace {

// Old claims go while the consoles stay connected, not only when one connects.
TEST_F(DeskStoreTest, CleaningUpRemovesOnlyClaimsWhoseDayIsOver) {
    const TDeskTask Old{TASK.KioskUrl, QStringLiteral("old")};
    const TDeskTask OldDelivered{TASK.KioskUrl, QStringLiteral("old-delivered")};
    const TDeskTask Held{TASK.KioskUrl, QStringLiteral("held")};
    const TDeskTask Live{TASK.KioskUrl, QStringLiteral("live")};
    for (const TDeskTask& Task : {Old, OldDelivered, Held, Live}) {
        ASSERT_EQ(A.Claim(Task, 30, SEEN_LONG_MS), TClaimAnswer::Mine);
    }
    A.Finish(OldDelivered, TDecisionOutcome::Delivered);
    A.Finish(Held, TDecisionOutcome::Delivered);
    // Made old by hand, after this console's connection cleaned up.
    ASSERT_TRUE(Server
                    .Admin(QStringLiteral("UPDATE desk_claims SET lease_until = now() - interval "
                                          "'2 days', decided_at = now() - interval '2 days' "
                                          "WHERE task_id IN ('old', 'old-delivered')"))
                    .isEmpty());
    ASSERT_TRUE(Server
                    .Admin(QStringLiteral("UPDATE desk_claims SET lease_until = now() - interval "
                                          "'2 days', decided_at = now() - interval '1 hour' "
                                          "WHERE task_id = 'held'"))
                    .isEmpty());
    A.CleanUp();
    QString Left;
    ASSERT_TRUE(Server
                    .Admin(QStringLiteral("SELECT string_agg(task_id, ',' ORDER BY task_id) "
                                          "FROM desk_claims"),
                           &Left)
                    .isEmpty());
    EXPECT_EQ(Left, QStringLiteral("held,live"));
}

// Renewals and others' claims read the undecided claims through indexes of their own.
TEST_F(DeskStoreTest, TheUndecidedClaimsAreIndexed) {
    QString Indexes;
    // PostgreSQL prints index definitions in its own normal form, parentheses included, and the
    // test matches that text. The condition keeps decided claims out of these indexes, so they do
    // not grow with the day's deliveries.
    ASSERT_TRUE(Server
                    .Admin(QStringLiteral("SELECT string_agg(indexdef, ';' ORDER BY indexname) "
                                          "FROM pg_indexes WHERE tablename = 'desk_claims' "
                                          "AND indexdef LIKE '%WHERE (outcome IS NULL)%'"),
                           &Indexes)
                    .isEmpty());
    EXPECT_TRUE(Indexes.contains(QStringLiteral("(console_id) WHERE (outcome IS NULL)")))
        << Indexes.toStdString();
    EXPECT_TRUE(Indexes.contains(QStringLiteral("(lease_until) WHERE (outcome IS NULL)")))
        << Indexes.toStdString();
}

// A task that waited past the alarm is told once across the desk: the first console that asks
// tells, every later one does not; nobody tells of a task delivered since the asking console had
// the offering; a delivered task's record goes, so that a new offering of its id is told again.
TEST_F(DeskStoreTest, EachWaitingTaskIsToldByOneConsole) {
    struct TCase {
        const char* Name;
        std::function<void(TDeskStore& A)> Before;
        qint64 BHadItMs; // how long B has had its offering when it asks
        bool ForB;
    };
    constexpr qint64 WAIT_MS = 300;
    const TCase Cases[] = {
        {"nobody asked before", [](TDeskStore&) {}, SEEN_LONG_MS, true},
        {"A told it", [](TDeskStore& S) { EXPECT_TRUE(S.Escalate(TASK, SEEN_LONG_MS)); },
         SEEN_LONG_MS, false},
        {"A asked twice: it told once",
         [](TDeskStore& S) {
             EXPECT_TRUE(S.Escalate(TASK, SEEN_LONG_MS));
             EXPECT_FALSE(S.Escalate(TASK, SEEN_LONG_MS));
         },
         SEEN_LONG_MS, false},
        {"delivered since B had the offering (B has not seen it withdrawn)",
         [](TDeskStore& S) {
             S.Claim(TASK, 30, SEEN_LONG_MS);
             S.Finish(TASK, TDecisionOutcome::Delivered);
             QThread::msleep(WAIT_MS);
         },
         SEEN_LONG_MS, false},
        {"delivered before B had this offering",
         [](TDeskStore& S) {
             S.Claim(TASK, 30, SEEN_LONG_MS);
             S.Finish(TASK, TDecisionOutcome::Delivered);
             QThread::msleep(WAIT_MS);
         },
         WAIT_MS / 3, true},
        {"told, then delivered: a new offering of the id is told again",
         [](TDeskStore& S) {
             EXPECT_TRUE(S.Escalate(TASK, SEEN_LONG_MS));
             S.Claim(TASK, 30, SEEN_LONG_MS);
             S.Finish(TASK, TDecisionOutcome::Delivered);
             QThread::msleep(WAIT_MS);
         },
         WAIT_MS / 3, true},
        {"told, then refused by the kiosk: the customer still waits, told already",
         [](TDeskStore& S) {
             EXPECT_TRUE(S.Escalate(TASK, SEEN_LONG_MS));
             S.Claim(TASK, 30, SEEN_LONG_MS);
             S.Finish(TASK, TDecisionOutcome::Refused);
         },
         WAIT_MS / 3, false},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        ASSERT_TRUE(
            Server.Admin(QStringLiteral("DELETE FROM desk_claims; DELETE FROM desk_escalations"))
                .isEmpty());
        Case.Before(A);
        EXPECT_EQ(B.Escalate(TASK, Case.BHadItMs), Case.ForB);
    }
    // Who told it is on record.
    QString Who;
    ASSERT_TRUE(
        Server.Admin(QStringLiteral("SELECT console_name FROM desk_escalations"), &Who).isEmpty());
    EXPECT_EQ(Who, QStringLiteral("пульт-А"));
}

TEST_F(DeskStoreTest, AsksAtTheSameTimeTellEachTaskOnce) {
    constexpr int TASKS = 200;
    std::vector<int> ByA(TASKS), ByB(TASKS);
    auto Run = [](TDeskStore& Store, std::vector<int>& Told) {
        for (int I = 0; I < TASKS; ++I) {
            Told[static_cast<size_t>(I)] =
                Store.Escalate(TDeskTask{TASK.KioskUrl, QString::number(I)}, SEEN_LONG_MS) ? 1 : 0;
        }
    };
    std::thread First([&] { Run(A, ByA); });
    std::thread Second([&] { Run(B, ByB); });
    First.join();
    Second.join();
    for (int I = 0; I < TASKS; ++I) {
        EXPECT_EQ(ByA[static_cast<size_t>(I)] + ByB[static_cast<size_t>(I)], 1) << I;
    }
}

// The record of who told is a table of its own, made by any console that connects (an older
// console's tables gain it) without a new schema version; a day's records go with the cleaning.
TEST_F(DeskStoreTest, TheRecordOfWhoToldIsATableOfItsOwn) {
    ASSERT_TRUE(Server.Admin(QStringLiteral("DROP TABLE desk_escalations")).isEmpty());
    TDeskStore Later(NewId(), QStringLiteral("пульт-В"));
    Later.Open(Server.ConnectionString());
    QString Version;
    ASSERT_TRUE(
        Server.Admin(QStringLiteral("SELECT max(version) FROM desk_schema"), &Version).isEmpty());
    EXPECT_EQ(Version, QStringLiteral("1"));
    EXPECT_TRUE(Later.Escalate(TASK, SEEN_LONG_MS));
    const TDeskTask Other{TASK.KioskUrl, QStringLiteral("other")};
    EXPECT_TRUE(Later.Escalate(Other, SEEN_LONG_MS));
    ASSERT_TRUE(Server
                    .Admin(QStringLiteral("UPDATE desk_escalations SET sent_at = now() - interval "
                                          "'25 hours' WHERE task_id = '4711'"))
                    .isEmpty());
    A.CleanUp();
    EXPECT_TRUE(B.Escalate(TASK, SEEN_LONG_MS));
    EXPECT_FALSE(B.Escalate(Other, SEEN_LONG_MS));
}

} // namespace
