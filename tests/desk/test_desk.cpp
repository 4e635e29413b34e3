// The desk's thread against a real PostgreSQL server: claims answered by signal, a server that
// stops or freezes, journal lines that wait on disk and reach the server once.
#include "desk_test_support.h"

#include "desk/desk.h"
#include "desk/desk_store.h"
#include "desk/postgres_server.h"
#include "logging/level_sink.h"
#include "logging/log_manager.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace {

// An offering the console has had for a minute (TDeskLink::Claim's clock).
qint64 SeenLong() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count() -
           60000;
}

// Everything a desk said, as the window would see it (queued to this thread).
struct TRecorder {
    explicit TRecorder(TDesk& Desk) {
        QObject::connect(&Desk, &TDeskLink::Claimed, &Desk,
                         [this](const TDeskTask& Task, TClaimAnswer Answer) {
                             Claims.push_back({Task, Answer});
                         });
        QObject::connect(&Desk, &TDeskLink::HeldByOthers, &Desk,
                         [this](const std::vector<TDeskHold>& Holds) {
                             std::vector<TDeskTask> Tasks;
                             for (const TDeskHold& Hold : Holds) {
                                 Tasks.push_back(Hold.Task);
                             }
                             Others = Tasks;
                             ++OthersSignals;
                         });
        QObject::connect(&Desk, &TDeskLink::Reach, &Desk,
                         [this](bool Reached) { Reaches.push_back(Reached); });
    }
    // The answer to the latest claim of Task, if any came.
    std::optional<TClaimAnswer> AnswerFor(const TDeskTask& Task) const {
        for (auto It = Claims.rbegin(); It != Claims.rend(); ++It) {
            if (It->first == Task) {
                return It->second;
            }
        }
        return std::nullopt;
    }
    bool Reached() const { return !Reaches.empty() && Reaches.back(); }
    bool Lost() const { return !Reaches.empty() && !Reaches.back(); }

    std::vector<std::pair<TDeskTask, TClaimAnswer>> Claims;
    std::vector<TDeskTask> Others;
    int OthersSignals = 0;
    std::vector<bool> Reaches;
};

const TDeskTask TASK{QStringLiteral("http://127.0.0.1:9/"), QStringLiteral("77")};

QByteArray JournalLine(int N) {
    return QStringLiteral(R"({"shown":"2026-03-04T10:00:00.000+03:00",)"
                          R"("decided":"2026-03-04T10:00:0%1.000+03:00","task":"%1",)"
                          R"("kiosk":"К1","operator_id":"5","action":"accept",)"
                          R"("kiosk_verdict":true,"posted":false})")
        .arg(N)
        .toUtf8();
}

class DeskTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        ASSERT_TRUE(Server.Problem().isEmpty()) << Server.Problem().toStdString();
        ASSERT_TRUE(Folder.isValid());
    }

    TDeskSettings Settings(const QString& Name, const QString& Outbox = QString()) const {
        TDeskSettings S;
        S.Server = Server.ConnectionString();
        S.LeaseS = 6;
        S.Name = Name;
        S.OutboxFolder = Outbox.isEmpty() ? Folder.path() : Outbox;
        return S;
    }

    // Waits until A reaches the server, then until its journal line N is stored there (the
    // first row).
    void ReachWithOneLine(TDesk& A, TRecorder& Seen, int N) {
        ASSERT_TRUE(WaitUntil([&] { return Seen.Reached(); }));
        A.Journal(JournalLine(N));
        ASSERT_TRUE(WaitUntil([&] { return JournalRows() == 1; }));
    }

    int JournalRows() const {
        QString Count;
        const QString Problem =
            Server.Admin(QStringLiteral("SELECT count(*) FROM desk_journal"), &Count);
        return Problem.isEmpty() ? Count.toInt() : -1;
    }

    TLevelSink Sink;
    TLogManager Log;
    TPostgresServer Server;
    QTemporaryDir Folder;
};

int CountLines(const QStringList& Lines, const QString& Line) {
    return static_cast<int>(Lines.count(Line));
}

TEST_F(DeskTest, TwoConsolesShareATask) {
    TDesk A(Settings(QStringLiteral("пульт-А")), Log);
    TDesk B(Settings(QStringLiteral("пульт-Б"), Folder.filePath(QStringLiteral("b"))), Log);
    TRecorder SeenA(A), SeenB(B);
    ASSERT_TRUE(WaitUntil([&] { return SeenA.Reached() && SeenB.Reached(); }));

    A.Claim(TASK, SeenLong());
    ASSERT_TRUE(WaitUntil([&] { return SeenA.AnswerFor(TASK).has_value(); }));
    EXPECT_EQ(*SeenA.AnswerFor(TASK), TClaimAnswer::Mine);
    B.Claim(TASK, SeenLong());
    ASSERT_TRUE(WaitUntil([&] { return SeenB.AnswerFor(TASK).has_value(); }));
    EXPECT_EQ(*SeenB.AnswerFor(TASK), TClaimAnswer::Others);
    // B learns what A holds, and that A let it go.
    ASSERT_TRUE(WaitUntil([&] { return SeenB.Others == std::vector<TDeskTask>{TASK}; }));
    EXPECT_TRUE(SeenA.Others.empty());
    A.Finish(TASK, std::nullopt);
    ASSERT_TRUE(WaitUntil([&] { return SeenB.Others.empty(); }));
    B.Claim(TASK, SeenLong());
    ASSERT_TRUE(WaitUntil([&] { return SeenB.Claims.size() == 2; }));
    EXPECT_EQ(SeenB.Claims.back().second, TClaimAnswer::Mine);
    // Held for longer than its lease of 6 s: the desk renews it.
    QThread::sleep(8);
    A.Claim(TASK, SeenLong());
    SeenA.Claims.clear();
    ASSERT_TRUE(WaitUntil([&] { return !SeenA.Claims.empty(); }));
    EXPECT_EQ(SeenA.Claims.back().second, TClaimAnswer::Others);
}

// A statement the server refuses for one task's own sake (here a changed table that takes
// only numbers as ids) answers that task alone: the connection, the other tasks' claims and
// the desk's reach stay, and nothing reconnects.
TEST_F(DeskTest, ATaskTheServerRefusesIsAnsweredAloneAndTheRestGoOn) {
    TDesk A(Settings(QStringLiteral("пульт-А")), Log);
    TRecorder Seen(A);
    std::vector<std::pair<TDeskTask, QString>> Refusals;
    QObject::connect(&A, &TDeskLink::ClaimRefused, &A,
                     [&](const TDeskTask& Task, const QString& Reason) {
                         Refusals.push_back({Task, Reason});
                     });
    ASSERT_TRUE(WaitUntil([&] { return Seen.Reached(); }));
    ASSERT_TRUE(Server
                    .Admin(QStringLiteral("ALTER TABLE desk_claims ALTER COLUMN task_id TYPE "
                                          "bigint USING task_id::bigint"))
                    .isEmpty());
    const TDeskTask Word{TASK.KioskUrl, QStringLiteral("семнадцать")};
    const TDeskTask Number{TASK.KioskUrl, QStringLiteral("18")};
    for (int Round = 0; Round < 3; ++Round) {
        A.Claim(Word, SeenLong());
        A.Claim(Number, SeenLong());
    }
    ASSERT_TRUE(WaitUntil([&] { return Seen.Claims.size() == 6; }));
    for (const auto& [Task, Answer] : Seen.Claims) {
        EXPECT_EQ(Answer, Task == Word ? TClaimAnswer::Refused : TClaimAnswer::Mine)
            << Task.TaskId.toStdString();
    }
    ASSERT_EQ(Refusals.size(), 3u);
    EXPECT_EQ(Refusals[0].first, Word);
    EXPECT_FALSE(Refusals[0].second.isEmpty());
    // The number's claim is held and renewed: another console cannot take it.
    TDesk B(Settings(QStringLiteral("пульт-Б"), Folder.filePath(QStringLiteral("b"))), Log);
    TRecorder SeenB(B);
    ASSERT_TRUE(WaitUntil([&] { return SeenB.Reached(); }));
    B.Claim(Number, SeenLong());
    ASSERT_TRUE(WaitUntil([&] { return SeenB.AnswerFor(Number).has_value(); }));
    EXPECT_EQ(*SeenB.AnswerFor(Number), TClaimAnswer::Others);
    // The desk was never lost for it.
    EXPECT_EQ(Seen.Reaches, std::vector<bool>{true});
    // An outcome refused the same way is one line, the first of a run technical.
    A.Finish(Word, TDecisionOutcome::Delivered);
    A.Finish(Word, TDecisionOutcome::Refused);
    ASSERT_TRUE(WaitUntil([&] {
        return Sink.Lines().filter(QStringLiteral("Стол не принял итог по заданию")).size() == 2;
    }));
    const QStringList Lines = Sink.Lines().filter(QStringLiteral("Стол не принял итог"));
    EXPECT_TRUE(Lines[0].startsWith(QStringLiteral("[T] "))) << Lines[0].toStdString();
    EXPECT_TRUE(Lines[1].startsWith(QStringLiteral("[O] "))) << Lines[1].toStdString();
    EXPECT_TRUE(Sink.Lines().filter(QStringLiteral("Стол недоступен")).isEmpty());
}

TEST_F(DeskTest, AStoppedServerLeavesTheConsoleAloneAndLosesNoJournalLine) {
    TDesk A(Settings(QStringLiteral("пульт-А")), Log);
    TRecorder Seen(A);
    ASSERT_NO_FATAL_FAILURE(ReachWithOneLine(A, Seen, 1));

    ASSERT_TRUE(Server.Stop());
    ASSERT_TRUE(WaitUntil([&] { return Seen.Lost(); }));
    A.Claim(TASK, SeenLong());
    ASSERT_TRUE(WaitUntil([&] { return Seen.AnswerFor(TASK).has_value(); }));
    EXPECT_EQ(*Seen.AnswerFor(TASK), TClaimAnswer::Alone);
    for (int N = 2; N <= 4; ++N) {
        A.Journal(JournalLine(N));
    }
    EXPECT_EQ(A.OutboxLines(), 3);
    // Long enough for two failed reconnections (after 1 s and 2 s more): still one lost line.
    QThread::sleep(4);

    ASSERT_TRUE(Server.Start());
    ASSERT_TRUE(WaitUntil([&] { return Seen.Reached(); }, 60000));
    ASSERT_TRUE(WaitUntil([&] { return A.OutboxLines() == 0; }));
    EXPECT_EQ(JournalRows(), 4);
    EXPECT_FALSE(QFile::exists(Folder.filePath(QString::fromLatin1(TDeskOutbox::FILE_NAME))));
    A.Claim(TASK, SeenLong());
    ASSERT_TRUE(WaitUntil([&] { return Seen.Claims.size() == 2; }));
    EXPECT_EQ(Seen.Claims.back().second, TClaimAnswer::Mine);

    const QStringList Lines = Sink.Lines();
    int Lost = 0;
    for (const QString& Line : Lines) {
        Lost += Line.startsWith(TLevelSink::Tech(QStringLiteral("Стол недоступен - ")));
    }
    EXPECT_EQ(Lost, 1) << Lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(CountLines(Lines, TLevelSink::Ordinary(QStringLiteral("Стол снова доступен"))), 1);
}

TEST_F(DeskTest, AFrozenServerNeverHoldsTheCallerAndIsDeclaredLost) {
    auto A = std::make_unique<TDesk>(Settings(QStringLiteral("пульт-А")), Log);
    TRecorder Seen(*A);
    ASSERT_TRUE(WaitUntil([&] { return Seen.Reached(); }));
    Server.Pause();
    // Calls made while the server is frozen return at once and are answered.
    A->Claim(TASK, SeenLong());
    A->Journal(JournalLine(1));
    ASSERT_TRUE(WaitUntil([&] { return Seen.Lost(); }, 30000));
    ASSERT_TRUE(WaitUntil([&] { return Seen.AnswerFor(TASK).has_value(); }));
    EXPECT_EQ(*Seen.AnswerFor(TASK), TClaimAnswer::Alone);
    // Once lost, a claim is answered without the desk's thread, which may be waiting for the
    // frozen server: the answer comes from the caller's own event loop.
    QThread* AnsweredOn = nullptr;
    const TDeskTask Later{TASK.KioskUrl, QStringLiteral("78")};
    QObject::connect(
        A.get(), &TDeskLink::Claimed, A.get(),
        [&](const TDeskTask& Task, TClaimAnswer) {
            if (Task == Later) {
                AnsweredOn = QThread::currentThread();
            }
        },
        Qt::DirectConnection);
    A->Claim(Later, SeenLong());
    ASSERT_TRUE(WaitUntil([&] { return AnsweredOn != nullptr; }));
    EXPECT_EQ(AnsweredOn, QThread::currentThread());
    EXPECT_EQ(*Seen.AnswerFor(Later), TClaimAnswer::Alone);
    // Closing the window does not wait for the frozen server.
    A.reset();
    Server.Resume();
    EXPECT_EQ(JournalRows(), 0);
    // The line waited on disk: the next run sends it.
    TDesk Next(Settings(QStringLiteral("пульт-А")), Log);
    ASSERT_TRUE(WaitUntil([&] { return JournalRows() == 1; }, 60000));
}

TEST_F(DeskTest, TheOutboxOfAKilledRunIsSentOnceByTheNext) {
    ASSERT_TRUE(Server.Stop());
    {
        TDesk A(Settings(QStringLiteral("пульт-А")), Log);
        A.Journal(JournalLine(1));
        A.Journal(JournalLine(2));
    }
    QFile Outbox(Folder.filePath(QString::fromLatin1(TDeskOutbox::FILE_NAME)));
    ASSERT_TRUE(Outbox.open(QIODevice::ReadOnly));
    const QByteArray Kept = Outbox.readAll();
    Outbox.close();
    EXPECT_EQ(Kept.count('\n'), 2);
    EXPECT_EQ(Outbox.permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    ASSERT_TRUE(Server.Start());
    {
        TDesk Next(Settings(QStringLiteral("пульт-А")), Log);
        ASSERT_TRUE(WaitUntil([&] { return Next.OutboxLines() == 0; }));
    }
    EXPECT_EQ(JournalRows(), 2);
    // A run killed after sending but before it could clear the outbox sends the lines again:
    // the server keeps each once.
    ASSERT_TRUE(Outbox.open(QIODevice::WriteOnly));
    Outbox.write(Kept);
    Outbox.close();
    {
        TDesk Again(Settings(QStringLiteral("пульт-А")), Log);
        ASSERT_TRUE(WaitUntil([&] { return Again.OutboxLines() == 0; }));
    }
    EXPECT_EQ(JournalRows(), 2);
}

TEST_F(DeskTest, ANewerSchemaIsRefusedOnceAndTheConsoleWorksAlone) {
    {
        TDeskStore Store(QStringLiteral("00000000-0000-0000-0000-000000000001"),
                         QStringLiteral("x"));
        Store.Open(Server.ConnectionString());
    }
    ASSERT_TRUE(Server.Admin(QStringLiteral("UPDATE desk_schema SET version = 99")).isEmpty());
    TDesk A(Settings(QStringLiteral("пульт-А")), Log);
    TRecorder Seen(A);
    ASSERT_TRUE(WaitUntil([&] { return Seen.Lost(); }));
    A.Claim(TASK, SeenLong());
    ASSERT_TRUE(WaitUntil([&] { return Seen.AnswerFor(TASK).has_value(); }));
    EXPECT_EQ(*Seen.AnswerFor(TASK), TClaimAnswer::Alone);
    // Long enough for two reconnections, were there any.
    QThread::sleep(4);
    const QString Line = TLevelSink::Tech(
        QStringLiteral("Схема стола на сервере новее, чем знает эта программа (версия 99); "
                       "пульт работает один"));
    EXPECT_EQ(CountLines(Sink.Lines(), Line), 1)
        << Sink.Lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(Sink.Find(QStringLiteral("Стол недоступен")).isEmpty());
}

} // namespace

namespace {

// A desk closed while it waits for a frozen server says nothing of a lost server: nothing was
// lost but its own wait.
TEST_F(DeskTest, ClosingWhileTheServerIsFrozenLogsNoLoss) {
    Server.Pause();
    {
        TDesk A(Settings(QStringLiteral("пульт-А")), Log);
        QThread::msleep(1000);
    }
    Server.Resume();
    EXPECT_TRUE(Sink.Find(QStringLiteral("Стол недоступен")).isEmpty())
        << Sink.Lines().join(QLatin1Char('\n')).toStdString();
}

} // namespace

namespace {

// The program closes its desk right after its window lets the task on display go (and records
// the outcome of a decision that ended as it closed): both reach the server before Close
// returns, so another console takes a let-go task at once, not when its lease runs out,
// and a delivered task is not offered to another operator.
TEST_F(DeskTest, OutcomesSentAsTheConsoleClosesReachTheServer) {
    TDesk B(Settings(QStringLiteral("пульт-Б"), Folder.filePath(QStringLiteral("b"))), Log);
    TRecorder SeenB(B);
    ASSERT_TRUE(WaitUntil([&] { return SeenB.Reached(); }));
    for (int Round = 0; Round < 8; ++Round) {
        const TDeskTask Task{TASK.KioskUrl, QStringLiteral("close-%1").arg(Round)};
        const QString Outcome = Round % 2 == 0 ? QString() : QStringLiteral("delivered");
        {
            TDesk A(Settings(QStringLiteral("пульт-А")), Log);
            TRecorder SeenA(A);
            ASSERT_TRUE(WaitUntil([&] { return SeenA.Reached(); }));
            A.Claim(Task, SeenLong());
            ASSERT_TRUE(WaitUntil([&] { return SeenA.AnswerFor(Task).has_value(); }));
            ASSERT_EQ(*SeenA.AnswerFor(Task), TClaimAnswer::Mine);
            A.Finish(Task,
                     Outcome.isEmpty() ? std::nullopt : std::optional(TDecisionOutcome::Delivered));
            // What the program does once its window is gone; it then ends without destroying
            // the desk.
            A.Close();
        }
        QString Stored;
        // The claim's row: gone when let go, its outcome when decided.
        ASSERT_EQ(Server.Admin(QStringLiteral("SELECT coalesce(outcome, 'held') FROM desk_claims "
                                              "WHERE task_id = '%1'")
                                   .arg(Task.TaskId),
                               &Stored),
                  QString());
        EXPECT_EQ(Stored, Outcome) << "round " << Round;
        B.Claim(Task, SeenLong());
        ASSERT_TRUE(WaitUntil([&] { return SeenB.AnswerFor(Task).has_value(); }));
        if (Outcome.isEmpty()) {
            EXPECT_EQ(*SeenB.AnswerFor(Task), TClaimAnswer::Mine) << "round " << Round;
        } else {
            EXPECT_EQ(*SeenB.AnswerFor(Task), TClaimAnswer::Others) << "round " << Round;
        }
    }
}

// Journal lines written just before the console closes (the shift's last decisions) reach the
// desk as it closes, not at its next start: the desk's figures of the day have them.
TEST_F(DeskTest, JournalLinesWrittenAsTheConsoleClosesReachTheDesk) {
    constexpr int LINES = 50;
    const QString Outbox = Folder.filePath(QStringLiteral("closing"));
    {
        TDesk A(Settings(QStringLiteral("пульт-А"), Outbox), Log);
        TRecorder Seen(A);
        ASSERT_TRUE(WaitUntil([&] { return Seen.Reached(); }));
        for (int N = 1; N <= LINES; ++N) {
            A.Journal(JournalLine(N));
        }
        A.Close();
        EXPECT_EQ(JournalRows(), LINES);
        EXPECT_EQ(A.OutboxLines(), 0);
    }
    EXPECT_FALSE(QFile::exists(QDir(Outbox).filePath(QString::fromLatin1(TDeskOutbox::FILE_NAME))));
}

// A long outbox (a server away for a busy shift) reaches the server whole, in order, once,
// and claims are answered while it drains.
TEST_F(DeskTest, ALongOutboxDrainsInOrderOnce) {
    constexpr int LINES = 2500;
    ASSERT_TRUE(Server.Stop());
    TDesk A(Settings(QStringLiteral("пульт-А")), Log);
    TRecorder Seen(A);
    // The desk's thread may find the server gone before the recorder listens: its line tells.
    ASSERT_TRUE(WaitUntil(
        [&] { return !Sink.Lines().filter(QStringLiteral("Стол недоступен")).isEmpty(); }));
    for (int N = 1; N <= LINES; ++N) {
        A.Journal(JournalLine(N));
    }
    ASSERT_EQ(A.OutboxLines(), LINES);
    ASSERT_TRUE(Server.Start());
    ASSERT_TRUE(WaitUntil([&] { return Seen.Reached(); }, 60000));
    A.Claim(TASK, SeenLong());
    ASSERT_TRUE(WaitUntil([&] { return Seen.AnswerFor(TASK).has_value(); }, 60000));
    EXPECT_EQ(*Seen.AnswerFor(TASK), TClaimAnswer::Mine);
    ASSERT_TRUE(WaitUntil([&] { return A.OutboxLines() == 0; }, 120000));
    EXPECT_EQ(JournalRows(), LINES);
    QString Order, Expected;
    for (int N = 1; N <= LINES; ++N) {
        Expected += (N > 1 ? QStringLiteral(",") : QString()) + QString::number(N);
    }
    ASSERT_TRUE(Server
                    .Admin(QStringLiteral("SELECT string_agg(line->>'task', ',' ORDER BY "
                                          "stored_at, id) FROM desk_journal"),
                           &Order)
                    .isEmpty());
    EXPECT_EQ(Order, Expected);
    EXPECT_FALSE(QFile::exists(Folder.filePath(QString::fromLatin1(TDeskOutbox::FILE_NAME))));
}

} // namespace

namespace {

// A server that refuses the journal's inserts for a while (rights taken away, a full disk)
// keeps the lines waiting, tried again now and then, while claims go on: once it takes them
// again, each arrives once.
TEST_F(DeskTest, ALineRefusedForAWhileIsKeptAndSentOnce) {
    TDesk A(Settings(QStringLiteral("пульт-А")), Log);
    TRecorder Seen(A);
    ASSERT_NO_FATAL_FAILURE(ReachWithOneLine(A, Seen, 1));

    ASSERT_TRUE(Server
                    .Admin(QStringLiteral("REVOKE INSERT ON desk_journal FROM %1")
                               .arg(QString::fromLatin1(TPostgresServer::ROLE)))
                    .isEmpty());
    A.Journal(JournalLine(2));
    A.Journal(JournalLine(3));
    const QString Refused = QStringLiteral("Стол не принимает строки журнала - ");
    ASSERT_TRUE(WaitUntil([&] { return !Sink.Find(Refused).isEmpty(); }));
    A.Claim(TASK, SeenLong());
    ASSERT_TRUE(WaitUntil([&] { return Seen.AnswerFor(TASK).has_value(); }));
    EXPECT_EQ(*Seen.AnswerFor(TASK), TClaimAnswer::Mine);
    // Long enough for two more tries.
    QThread::sleep(4);
    EXPECT_EQ(JournalRows(), 1);
    EXPECT_EQ(A.OutboxLines(), 2);
    int RefusedLines = 0;
    for (const QString& Line : Sink.Lines()) {
        RefusedLines += Line.startsWith(TLevelSink::Tech(Refused));
    }
    EXPECT_EQ(RefusedLines, 1) << Sink.Lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(Seen.Reached());

    ASSERT_TRUE(Server
                    .Admin(QStringLiteral("GRANT INSERT ON desk_journal TO %1")
                               .arg(QString::fromLatin1(TPostgresServer::ROLE)))
                    .isEmpty());
    ASSERT_TRUE(WaitUntil([&] { return A.OutboxLines() == 0; }, 60000));
    QString Tasks;
    ASSERT_TRUE(Server
                    .Admin(QStringLiteral("SELECT string_agg(line->>'task', ',' ORDER BY "
                                          "stored_at, id) FROM desk_journal"),
                           &Tasks)
                    .isEmpty());
    EXPECT_EQ(Tasks, QStringLiteral("1,2,3"));
    EXPECT_TRUE(Sink.Find(QStringLiteral("Стол не принял строку журнала")).isEmpty())
        << Sink.Lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(Sink.Find(QStringLiteral("Стол недоступен")).isEmpty());
    EXPECT_EQ(CountLines(Sink.Lines(), TLevelSink::Ordinary(
                                           QStringLiteral("Стол снова принимает строки журнала"))),
              1);
}

// A line whose own data the server refuses (a NUL character jsonb cannot hold) would be refused
// again: it is logged and passed over, and the lines after it are sent.
TEST_F(DeskTest, ALineWithDataTheServerRefusesIsPassedOver) {
    TDesk A(Settings(QStringLiteral("пульт-А")), Log);
    TRecorder Seen(A);
    ASSERT_TRUE(WaitUntil([&] { return Seen.Reached(); }));
    A.Journal(QByteArrayLiteral(R"({"task":"bad\u0000","operator_id":"5"})"));
    A.Journal(JournalLine(2));
    ASSERT_TRUE(WaitUntil([&] { return A.OutboxLines() == 0; }));
    EXPECT_EQ(JournalRows(), 1);
    EXPECT_FALSE(Sink.Find(QStringLiteral("Стол не принял строку журнала")).isEmpty());
    EXPECT_TRUE(Seen.Reached());
}

// A claim made while a slow server takes a long outbox is answered after the line under way,
// not after the rest of the batch.
TEST_F(DeskTest, AClaimIsAnsweredBetweenTwoJournalLines) {
    TDesk A(Settings(QStringLiteral("пульт-А")), Log);
    TRecorder Seen(A);
    ASSERT_NO_FATAL_FAILURE(ReachWithOneLine(A, Seen, 0));
    ASSERT_TRUE(Server
                    .Admin(QStringLiteral(
                        "CREATE FUNCTION slow_insert() RETURNS trigger LANGUAGE plpgsql AS "
                        "$$BEGIN PERFORM pg_sleep(0.05); RETURN NEW; END$$"))
                    .isEmpty());
    ASSERT_TRUE(Server
                    .Admin(QStringLiteral("CREATE TRIGGER slow_insert BEFORE INSERT ON "
                                          "desk_journal FOR EACH ROW EXECUTE FUNCTION "
                                          "slow_insert()"))
                    .isEmpty());
    for (int N = 1; N <= 300; ++N) {
        A.Journal(JournalLine(N));
    }
    ASSERT_TRUE(WaitUntil([&] { return JournalRows() >= 20; }));
    const int Before = JournalRows();
    A.Claim(TASK, SeenLong());
    ASSERT_TRUE(WaitUntil([&] { return Seen.AnswerFor(TASK).has_value(); }));
    const int After = JournalRows();
    EXPECT_EQ(*Seen.AnswerFor(TASK), TClaimAnswer::Mine);
    // About 50 lines on average had the claim waited for its batch's end.
    EXPECT_LE(After - Before, 5);
}

} // namespace
