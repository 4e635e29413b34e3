// The desk's claims against a real PostgreSQL server: who may show a task, for how long, and
// what an outcome leaves behind.
#include "desk/desk_store.h"
#include "desk/postgres_server.h"

#include <QDeadlineTimer>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

QString NewId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Two stores with ids of their own share one server, so a single process plays two consoles
// competing for tasks.
class DeskStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Server.Problem().isEmpty()) << Server.Problem().toStdString();
        A.Open(Server.ConnectionString());
        B.Open(Server.ConnectionString());
    }

    // B's answer once it is Mine, polled until Bound ms; Others if it never is.
    TClaimAnswer ClaimByBWithin(const TDeskTask& Task, int BoundMs) {
        // Polling ends the wait soon after the lease runs out, while the generous bound keeps a
        // slow machine from failing the test.
        const QDeadlineTimer Deadline(BoundMs);
        while (!Deadline.hasExpired()) {
            // Each poll is a real claim. The one that succeeds leaves B holding the task for 30
            // seconds, and later checks that A is turned away rely on it.
            if (B.Claim(Task, 30) == TClaimAnswer::Mine) {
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

// Only a live claim or a delivered decision keeps B out. Letting go, a refusal and a failed post
// all put the task back within reach at once, although A's 30-second lease has not run out.
TEST_F(DeskStoreTest, ClaimAnswersByWhatTheOtherConsoleDid) {
    const TClaimCase Cases[] = {
        {"no claim", [](TDeskStore&) {}, TClaimAnswer::Mine},
        {"live claim", [](TDeskStore& S) { S.Claim(TASK, 30); }, TClaimAnswer::Others},
        {"let go undecided",
         [](TDeskStore& S) {
             S.Claim(TASK, 30);
             // An empty outcome means that A gives the task up without a decision.
             S.Finish(TASK, QString());
         },
         TClaimAnswer::Mine},
        {"refused by the kiosk",
         [](TDeskStore& S) {
             S.Claim(TASK, 30);
             S.Finish(TASK, QStringLiteral("refused"));
         },
         TClaimAnswer::Mine},
        {"failed post",
         [](TDeskStore& S) {
             S.Claim(TASK, 30);
             S.Finish(TASK, QStringLiteral("failed"));
         },
         TClaimAnswer::Mine},
        {"delivered",
         [](TDeskStore& S) {
             S.Claim(TASK, 30);
             // Delivered is the one outcome in the table that keeps the task from the other
             // console after A has finished with it.
             S.Finish(TASK, QStringLiteral("delivered"));
         },
         TClaimAnswer::Others},
    };
    for (const TClaimCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // The cases share one task, so leftovers would change the next answer. After "no claim" B
        // holds the task for 30 seconds; without the delete, B would get Mine in "live claim"
        // instead of Others. Admin returns the error text, which is empty on success.
        ASSERT_TRUE(Server.Admin(QStringLiteral("DELETE FROM desk_claims")).isEmpty());
        Case.Before(A);
        EXPECT_EQ(B.Claim(TASK, 30), Case.ForB);
    }
}

TEST_F(DeskStoreTest, TheHolderClaimsItsOwnTaskAgainAndOthersSeeIt) {
    ASSERT_EQ(A.Claim(TASK, 30), TClaimAnswer::Mine);
    // Claiming again is no conflict for the holder, so a console may repeat the call.
    EXPECT_EQ(A.Claim(TASK, 30), TClaimAnswer::Mine);
    const TDeskTask Second{TASK.KioskUrl, QStringLiteral("4712")};
    ASSERT_EQ(A.Claim(Second, 30), TClaimAnswer::Mine);
    const std::vector<TDeskTask> Seen = B.Others();
    // Asserted rather than expected, because the lines below index into the list. They also fix
    // its order: 4711 before 4712.
    ASSERT_EQ(Seen.size(), 2u);
    EXPECT_EQ(Seen[0], TASK);
    EXPECT_EQ(Seen[1], Second);
    // A console's own claims are left out of its list of others.
    EXPECT_TRUE(A.Others().empty());
    // A decided task is no longer held by anyone.
    A.Finish(Second, QStringLiteral("delivered"));
    EXPECT_EQ(B.Others().size(), 1u);
}

TEST_F(DeskStoreTest, ALeaseThatRunsOutFreesTheTask) {
    // A one-second lease keeps the test short; the next claim has to reach the server within that
    // second.
    ASSERT_EQ(A.Claim(TASK, 1), TClaimAnswer::Mine);
    EXPECT_EQ(B.Claim(TASK, 30), TClaimAnswer::Others);
    EXPECT_EQ(ClaimByBWithin(TASK, 10000), TClaimAnswer::Mine);
    // The first holder has no right of return: once B has claimed the task, A is turned away like
    // anyone else.
    EXPECT_EQ(A.Claim(TASK, 30), TClaimAnswer::Others);
}

TEST_F(DeskStoreTest, RenewingKeepsTheTaskAndStoppingLetsItGo) {
    ASSERT_EQ(A.Claim(TASK, 2), TClaimAnswer::Mine);
    // Four seconds of renewals every half second: twice the lease, never free.
    const QDeadlineTimer Renewing(4000);
    while (!Renewing.hasExpired()) {
        // Renew returns how many claims it prolonged, here the single one on TASK.
        EXPECT_EQ(A.Renew(2), 1);
        // Asserted, because once B got the task its 30-second lease would make the remaining
        // rounds meaningless.
        ASSERT_EQ(B.Claim(TASK, 30), TClaimAnswer::Others);
        QThread::msleep(500);
    }
    EXPECT_EQ(ClaimByBWithin(TASK, 10000), TClaimAnswer::Mine);
    // With the task gone to B there is nothing left to renew, and 0 tells A that it lost the
    // claim.
    EXPECT_EQ(A.Renew(2), 0);
}

TEST_F(DeskStoreTest, ADeliveredTaskComesBackWithinReachAfterADay) {
    ASSERT_EQ(A.Claim(TASK, 30), TClaimAnswer::Mine);
    A.Finish(TASK, QStringLiteral("delivered"));
    ASSERT_EQ(B.Claim(TASK, 30), TClaimAnswer::Others);
    // The console that delivered it is not kept from it: the kiosk offers it again.
    EXPECT_EQ(A.Claim(TASK, 30), TClaimAnswer::Mine);
    // Finished a second time, so that what B meets below is a delivery that has aged and not a
    // live claim of A.
    A.Finish(TASK, QStringLiteral("delivered"));
    // Moves the decision back instead of waiting; 25 hours is just past the day for which a
    // delivery keeps others away. The time comes from the server's now(), so the test machine's
    // clock plays no part.
    ASSERT_TRUE(Server
                    .Admin(QStringLiteral(
                        "UPDATE desk_claims SET decided_at = now() - interval '25 hours'"))
                    .isEmpty());
    EXPECT_EQ(B.Claim(TASK, 30), TClaimAnswer::Mine);
}

// Two consoles asking for the same tasks at the same moment: every task goes to exactly one.
TEST_F(DeskStoreTest, ClaimsAtTheSameTimeGiveEachTaskToOneConsole) {
    constexpr int TASKS = 200;
    // Each thread writes to a vector of its own, sized beforehand, so the threads share no data
    // here. Integers let the two answers be added up.
    std::vector<int> MineA(TASKS), MineB(TASKS);
    // Both threads walk the tasks in the same order, so they keep meeting on the same rows.
    auto Run = [](TDeskStore& Store, std::vector<int>& Mine) {
        for (int I = 0; I < TASKS; ++I) {
            Mine[static_cast<size_t>(I)] =
                Store.Claim(TDeskTask{TASK.KioskUrl, QString::number(I)}, 30) == TClaimAnswer::Mine;
        }
    };
    std::thread First([&] { Run(A, MineA); });
    std::thread Second([&] { Run(B, MineB); });
    // Both threads must have ended before their results are read.
    First.join();
    Second.join();
    for (int I = 0; I < TASKS; ++I) {
        // A sum of 2 would mean that both consoles were given the task, 0 that neither was.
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
    EXPECT_THROW(A.Claim(TASK, 30), TDeskError);
    // A call that fails on a lost connection also closes the store.
    EXPECT_FALSE(A.IsOpen());
    TDeskStore Later(NewId(), QStringLiteral("пульт-В"));
    // The same store object fails first and opens after the restart, so a failed Open does not
    // spoil it for another try.
    EXPECT_THROW(Later.Open(Server.ConnectionString()), TDeskError);
    ASSERT_TRUE(Server.Start());
    Later.Open(Server.ConnectionString());
    EXPECT_EQ(Later.Claim(TASK, 30), TClaimAnswer::Mine);
}

} // namespace

namespace {

// Old claims go while the consoles stay connected, not only when one connects.
TEST_F(DeskStoreTest, CleaningUpRemovesOnlyClaimsWhoseDayIsOver) {
    // Four states are set up: a lease long over without a decision, an old delivery, a recent
    // delivery and a live claim.
    const TDeskTask Old{TASK.KioskUrl, QStringLiteral("old")};
    const TDeskTask OldDelivered{TASK.KioskUrl, QStringLiteral("old-delivered")};
    const TDeskTask Held{TASK.KioskUrl, QStringLiteral("held")};
    const TDeskTask Live{TASK.KioskUrl, QStringLiteral("live")};
    for (const TDeskTask& Task : {Old, OldDelivered, Held, Live}) {
        ASSERT_EQ(A.Claim(Task, 30), TClaimAnswer::Mine);
    }
    A.Finish(OldDelivered, QStringLiteral("delivered"));
    A.Finish(Held, QStringLiteral("delivered"));
    // Made old by hand, after this console's connection cleaned up.
    ASSERT_TRUE(Server
                    .Admin(QStringLiteral("UPDATE desk_claims SET lease_until = now() - interval "
                                          "'2 days', decided_at = now() - interval '2 days' "
                                          "WHERE task_id IN ('old', 'old-delivered')"))
                    .isEmpty());
    // This lease ended two days ago as well, but the decision is one hour old. Going by the lease
    // alone would delete the row and offer the delivered task to the other console again.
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

} // namespace
