// Two real consoles sharing one fleet of simulated kiosks through a desk on a real PostgreSQL
// server, under one private X server: each task in front of one operator at a time and decided
// once, a console killed while it shows a task, the server stopped and started again.

#include "end_to_end_harness.h"

#include "desk/postgres_server.h"
#include "logging/smtp_test_peer.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <csignal>

namespace {

// How long a claim lasts in these tests (the shortest the settings take is 5 s).
constexpr int LEASE_S = 6;

// One console: its program folder and process.
struct TConsole {
    QString Name;
    std::unique_ptr<QTemporaryDir> Dir = std::make_unique<QTemporaryDir>();
    QString Program;
    std::unique_ptr<TChild> Process;
    // More of the settings file (sections of their own).
    QByteArray MoreSettings;
};

class DeskEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        App = MakeCoreApplication();
        ASSERT_TRUE(QFile::exists(CONSOLE));
        ASSERT_TRUE(QFile::exists(SIMULATOR));
        ASSERT_TRUE(Server.Problem().isEmpty()) << Server.Problem().toStdString();
        QString Error;
        ASSERT_TRUE(Display.Start(Error)) << Error.toStdString();
        Env = ProgramEnvironment(Display.Name());
        QString Output;
        WindowManager = ::StartWindowManager(Env, Output);
        ASSERT_NE(WindowManager, nullptr) << Output.toStdString();
        QDir().mkpath(ARTEFACTS);
    }

    void TearDown() override {
        for (TConsole* C : {&A, &B}) {
            if (C->Process != nullptr) {
                C->Process->Stop();
            }
            QFile Log(ARTEFACTS +
                      QStringLiteral("/desk_e2e_%1_%2.log")
                          .arg(QString::fromLatin1(
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name()),
                               C->Name));
            if (Log.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                Log.write(LogText(*C).toUtf8());
            }
        }
        if (Simulator != nullptr) {
            Simulator->Stop();
        }
        if (WindowManager != nullptr) {
            WindowManager->Stop();
        }
    }

    // Kiosks offering one task each, every decision they take written to decisions.jsonl.
    void StartKiosks(int Count, const QString& All) {
        Simulator = std::make_unique<TChild>(
            SIMULATOR,
            QStringList{QStringLiteral("--kiosks"), QString::number(Count), QStringLiteral("--all"),
                        All, QStringLiteral("--write-kiosks-xml"), Shared.filePath("kiosks.xml"),
                        QStringLiteral("--decisions-file"), Shared.filePath("decisions.jsonl")},
            Env);
        QRegularExpressionMatch Control;
        ASSERT_TRUE(Simulator->WaitForOutput(
            QRegularExpression(QStringLiteral("control http://127\\.0\\.0\\.1:(\\d+)")), 15000,
            &Control))
            << Simulator->Output().toStdString();
        ControlPort = Control.captured(1).toInt();
        ASSERT_TRUE(
            Simulator->WaitForOutput(QRegularExpression(QStringLiteral("\\bready\\b")), 15000))
            << Simulator->Output().toStdString();
    }
    // A POST to the simulator's control port ("/_sim/kiosk/0/renumber"); its status, 0: none.
    int Control(const std::string& Path) {
        httplib::Client Client("127.0.0.1", ControlPort);
        const auto Result = Client.Post(Path.c_str());
        return Result ? Result->status : 0;
    }

    // Started once its log has Awaited (by default: it works on the desk).
    void StartConsole(TConsole& C, const QString& Name,
                      const QString& Awaited = QStringLiteral("на столе")) {
        C.Name = Name;
        C.Program = C.Dir->filePath(QStringLiteral("tolmar_facematch"));
        if (!QFile::exists(C.Program)) {
            ASSERT_TRUE(QFile::copy(CONSOLE, C.Program));
            QFile::setPermissions(C.Program, QFile::permissions(CONSOLE));
            ASSERT_TRUE(QFile::copy(Shared.filePath("kiosks.xml"),
                                    C.Dir->filePath(QStringLiteral("kiosks.xml"))));
            Write(C, QStringLiteral("staff.txt"), "5=Оператор\r\n");
            // Polled at the pace the shipped settings file sets: two consoles polling three
            // local kiosks back to back keep this machine's processors so busy that even the
            // test's own connections to the server time out.
            Write(C, QStringLiteral("tolmar_facematch.ini"),
                  QStringLiteral("[kiosks]\r\npoll_pause_ms=250\r\n[desk]\r\nserver=%1\r\n"
                                 "lease_s=%2\r\nname=%3\r\n")
                          .arg(Server.ConnectionString())
                          .arg(LEASE_S)
                          .arg(Name)
                          .toUtf8() +
                      MoreSettings + C.MoreSettings);
        }
        QProcessEnvironment Own = Env;
        // Each a console of its own on this machine (a test build's guard takes the suffix).
        Own.insert(QStringLiteral("TOLMAR_TEST_INSTANCE"),
                   Env.value(QStringLiteral("TOLMAR_TEST_INSTANCE")) + QStringLiteral("-") + Name);
        C.Process = std::make_unique<TChild>(C.Program, QStringList{}, Own, QDir::tempPath());
        ASSERT_TRUE(WaitUntil([&] { return LogText(C).contains(Awaited); }, 20000))
            << C.Process->Output().toStdString() << LogText(C).toStdString();
    }

    static void Write(TConsole& C, const QString& Name, const QByteArray& Bytes) {
        QFile File(C.Dir->filePath(Name));
        ASSERT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
        File.write(Bytes);
    }

    QString WindowId(TConsole& C) {
        if (C.Process == nullptr || C.Process->Process.state() != QProcess::Running) {
            return QString();
        }
        const QStringList Ids =
            RunTool(QStringLiteral("xdotool"),
                    {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                     QStringLiteral("--pid"), QString::number(C.Process->Process.processId())},
                    Env)
                .split(u'\n', Qt::SkipEmptyParts);
        return Ids.isEmpty() ? QString() : Ids.last();
    }
    // The task the console shows ("Киоск 2 задание k2-0001"), or empty.
    QString Shown(TConsole& C) {
        const QString Window = WindowId(C);
        if (Window.isEmpty()) {
            return QString();
        }
        static const QRegularExpression Task(QStringLiteral(": (Киоск \\d задание \\S+)$"));
        const QRegularExpressionMatch Match = Task.match(
            RunTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), Window}, Env));
        return Match.hasMatch() ? Match.captured(1) : QString();
    }
    void PressKey(TConsole& C, const QString& Key) {
        RunTool(QStringLiteral("xdotool"),
                {QStringLiteral("windowactivate"), QStringLiteral("--sync"), WindowId(C),
                 QStringLiteral("key"), Key},
                Env);
    }

    static QString LogText(TConsole& C) {
        QString Text;
        const QDir Logs(C.Dir->filePath(QStringLiteral("logs")));
        for (const QString& Name :
             Logs.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
            QFile File(Logs.filePath(Name));
            if (File.open(QIODevice::ReadOnly)) {
                Text += QString::fromUtf8(File.readAll());
            }
        }
        return Text;
    }
    static QList<QByteArray> Lines(const QString& FileName) {
        QList<QByteArray> Result;
        QFile File(FileName);
        if (File.open(QIODevice::ReadOnly)) {
            for (const QByteArray& Line : File.readAll().split('\n')) {
                if (!Line.trimmed().isEmpty()) {
                    Result.append(Line);
                }
            }
        }
        return Result;
    }
    // The decisions the kiosks received as "kiosk index:task id", in order.
    QStringList ReceivedAt() {
        QStringList Decisions;
        for (const QByteArray& Line : Lines(Shared.filePath("decisions.jsonl"))) {
            const QJsonObject Decision = QJsonDocument::fromJson(Line).object();
            Decisions.append(QString::number(Decision.value(QStringLiteral("kiosk")).toInt()) +
                             u':' + Decision.value(QStringLiteral("id")).toString());
        }
        return Decisions;
    }
    // The ids of the decisions the kiosks received, in order.
    QStringList Received() {
        QStringList Ids;
        for (const QByteArray& Line : Lines(Shared.filePath("decisions.jsonl"))) {
            const QJsonObject Decision = QJsonDocument::fromJson(Line).object();
            Ids.append(
                QJsonDocument::fromJson(Decision.value(QStringLiteral("body")).toString().toUtf8())
                    .object()
                    .value(QStringLiteral("id"))
                    .toString());
        }
        return Ids;
    }
    static QList<QByteArray> JournalLines(TConsole& C) {
        return Lines(C.Dir->filePath(QStringLiteral("journal/") +
                                     QDate::currentDate().toString(Qt::ISODate) +
                                     QStringLiteral(".jsonl")));
    }
    int DeskJournalRows() {
        QString Count;
        const QString Problem =
            Server.Admin(QStringLiteral("SELECT count(*) FROM desk_journal"), &Count);
        return Problem.isEmpty() ? Count.toInt() : -1;
    }

    // The one task of one kiosk, the console that shows it and the other.
    struct TTaken {
        QString Task;
        TConsole* Holder = nullptr;
        TConsole* Other = nullptr;
    };
    // One kiosk with one task, both consoles started: true once one console shows the task and
    // the other has been seen not to show it for 2 s.
    bool HolderOfTheOneTask(TTaken& Taken) {
        StartKiosks(1, QStringLiteral("tasks=1,interval=300"));
        StartConsole(A, QStringLiteral("A"));
        StartConsole(B, QStringLiteral("B"));
        if (HasFatalFailure()) {
            return false;
        }
        const bool Shows = WaitUntil(
            [&] {
                for (TConsole* C : {&A, &B}) {
                    Taken.Task = Shown(*C);
                    if (!Taken.Task.isEmpty()) {
                        Taken.Holder = C;
                        Taken.Other = C == &A ? &B : &A;
                        return true;
                    }
                }
                return false;
            },
            30000);
        if (!Shows) {
            ADD_FAILURE() << "neither console shows the task";
            return false;
        }
        // The other console has the task too, but does not show it.
        QThread::msleep(2000);
        EXPECT_EQ(Shown(*Taken.Other), QString());
        return true;
    }

    // Other shows Task within BoundMs (the time taken is printed).
    void ExpectTakenOver(TConsole& Other, const QString& Task, int BoundMs) {
        QElapsedTimer Clock;
        Clock.start();
        EXPECT_TRUE(WaitUntil([&] { return Shown(Other) == Task; }, BoundMs))
            << "not shown after " << Clock.elapsed() << " ms\n"
            << LogText(Other).toStdString();
        std::printf("taken over after %lld ms (lease %d s)\n",
                    static_cast<long long>(Clock.elapsed()), LEASE_S);
    }

    // Decides, by key, whatever either console shows, until the kiosks received Count decisions;
    // no task is ever on both displays at once.
    void DecideAll(int Count, int TimeoutMs) {
        QElapsedTimer Clock;
        Clock.start();
        QHash<QString, qint64> SeenAt;
        while (Received().size() < Count && Clock.elapsed() < TimeoutMs) {
            const QString OnA = Shown(A);
            const QString OnB = Shown(B);
            ASSERT_TRUE(OnA.isEmpty() || OnA != OnB) << "both show " << OnA.toStdString();
            for (auto [C, Task] : {std::pair{&A, OnA}, std::pair{&B, OnB}}) {
                if (Task.isEmpty()) {
                    continue;
                }
                const QString Key = C->Name + Task;
                if (!SeenAt.contains(Key)) {
                    SeenAt.insert(Key, Clock.elapsed());
                } else if (Clock.elapsed() - SeenAt.value(Key) > 700) {
                    // Past the key guard: the operator rejects it.
                    PressKey(*C, QStringLiteral("r"));
                    SeenAt.insert(Key, Clock.elapsed() + 5000);
                }
            }
            QThread::msleep(100);
        }
    }

    std::unique_ptr<QCoreApplication> App;
    TPostgresServer Server;
    TXvfbDisplay Display;
    QProcessEnvironment Env;
    QTemporaryDir Shared;
    std::unique_ptr<TChild> WindowManager;
    // Console A alone on one kiosk that holds its answers to decisions 60 s: the first decision
    // is under way, the next two wait behind it (their tasks withdrawn by the kiosk, to offer
    // the next), and a fourth task is on display. Frozen: the server is stopped with SIGSTOP
    // 14 s after the window is closed, near the end of the wait for the post under way, so that
    // the desk still takes it for reached as the window hands it the claims to let go and the
    // journal's last lines. Ms: how long after the close the program ended.
    void CloseWithDecisionsWaiting(bool Frozen, qint64& Ms) {
        StartKiosks(1, QStringLiteral("decision-hold=60000,interval=300"));
        StartConsole(A, QStringLiteral("A"));
        for (const QString& Task :
             {QStringLiteral("k1-0001"), QStringLiteral("k1-0002"), QStringLiteral("k1-0003")}) {
            ASSERT_TRUE(WaitUntil([&] { return Shown(A).endsWith(Task); }, 30000))
                << Shown(A).toStdString() << "\n"
                << LogText(A).toStdString();
            QThread::msleep(700); // past the key guard
            PressKey(A, QStringLiteral("r"));
            ASSERT_TRUE(
                WaitUntil([&] { return JournalLines(A).size() == Task.right(1).toInt(); }, 10000));
            if (Task != QStringLiteral("k1-0001")) {
                ASSERT_EQ(Control("/_sim/kiosk/0/withdraw"), 200);
            }
        }
        ASSERT_TRUE(WaitUntil([&] { return Shown(A).endsWith(QStringLiteral("k1-0004")); }, 30000))
            << Shown(A).toStdString();
        ASSERT_EQ(Received(), QStringList{QStringLiteral("k1-0001")});
        const QString Window = WindowId(A);
        ASSERT_FALSE(Window.isEmpty());
        QElapsedTimer Clock;
        Clock.start();
        ASSERT_TRUE(CloseWindow(Display.Name(), Window.toULong()));
        if (Frozen) {
            QThread::msleep(14000);
            Server.Pause();
        }
        // The bound: the wait for the post under way (15 s) and 2 s, whatever the server does.
        const bool Ended = A.Process->Process.waitForFinished(
            std::max<int>(0, 15000 + 2000 + 500 - static_cast<int>(Clock.elapsed())));
        Ms = Clock.elapsed();
        if (Frozen) {
            Server.Resume();
        }
        ASSERT_TRUE(Ended) << "still running after " << Ms << " ms";
        std::printf("program ended %lld ms after the close (server %s)\n",
                    static_cast<long long>(Ms), Frozen ? "frozen" : "up");
        const QString Log = LogText(A);
        for (const char* Task : {"k1-0002", "k1-0003"}) {
            EXPECT_TRUE(Log.contains(QStringLiteral("Решение не отправлено, программа закрыта: "
                                                    "киоск Киоск 1, задание %1, оператор 5, reject")
                                         .arg(QString::fromLatin1(Task))))
                << Log.toStdString();
        }
        int NotSent = 0;
        for (const QByteArray& Line : JournalLines(A)) {
            NotSent += Line.contains("\"outcome\":\"not_sent\"") ? 1 : 0;
        }
        EXPECT_EQ(NotSent, 2);
    }

    std::unique_ptr<TChild> Simulator;
    TConsole A;
    TConsole B;
    int ControlPort = 0;
    // Further sections of both consoles' settings files.
    QByteArray MoreSettings;
};

// Three tasks, two operators deciding what they see: each task is shown on one console at a time
// and reaches its kiosk once; every journal line of both consoles is on the desk once.
TEST_F(DeskEndToEndTest, EachTaskIsShownOnOneConsoleAndDecidedOnce) {
    StartKiosks(3, QStringLiteral("tasks=1,interval=300"));
    StartConsole(A, QStringLiteral("A"));
    StartConsole(B, QStringLiteral("B"));
    DecideAll(3, 60000);
    QThread::msleep(2000); // nothing else arrives
    QStringList Ids = Received();
    EXPECT_EQ(Ids.size(), 3) << Ids.join(u' ').toStdString();
    EXPECT_EQ(QSet<QString>(Ids.begin(), Ids.end()).size(), 3) << Ids.join(u' ').toStdString();
    const int FileLines = static_cast<int>(JournalLines(A).size() + JournalLines(B).size());
    EXPECT_EQ(FileLines, 6);
    EXPECT_TRUE(WaitUntil([&] { return DeskJournalRows() == FileLines; }, 10000))
        << DeskJournalRows();
}

// A console killed while it shows a task: the other shows that task within a lease and 2 s.
TEST_F(DeskEndToEndTest, ATaskOfAKilledConsoleGoesToTheOtherWithinALease) {
    TTaken Taken;
    ASSERT_TRUE(HolderOfTheOneTask(Taken));
    ::kill(static_cast<pid_t>(Taken.Holder->Process->Process.processId()), SIGKILL);
    ExpectTakenOver(*Taken.Other, Taken.Task, (LEASE_S + 2) * 1000);
}

// A console its operator closes while it shows a task lets the task go as it ends: the other
// shows it well within the lease (its next look at others' claims, once a second, and a claim).
TEST_F(DeskEndToEndTest, ATaskOfAClosedConsoleGoesToTheOtherAtOnce) {
    TTaken Taken;
    ASSERT_TRUE(HolderOfTheOneTask(Taken));
    TConsole& Holder = *Taken.Holder;
    const QString Window = WindowId(Holder);
    ASSERT_FALSE(Window.isEmpty());
    bool Ended = false;
    for (int Try = 0; Try < 20 && !Ended; ++Try) {
        ASSERT_TRUE(CloseWindow(Display.Name(), Window.toULong()));
        Ended = Holder.Process->Process.state() == QProcess::NotRunning ||
                Holder.Process->Process.waitForFinished(500);
    }
    ASSERT_TRUE(Ended) << "still running after close";
    EXPECT_EQ(Holder.Process->Process.exitCode(), 0);
    // By the time the program has ended, its claim is gone from the desk.
    QString Held;
    EXPECT_EQ(Server.Admin(QStringLiteral("SELECT count(*) FROM desk_claims WHERE console_name = "
                                          "'%1' AND outcome IS NULL")
                               .arg(Holder.Name),
                           &Held),
              QString());
    EXPECT_EQ(Held, QStringLiteral("0"));
    ExpectTakenOver(*Taken.Other, Taken.Task, (LEASE_S - 2) * 1000);
}

// The server stopped: both consoles work alone, every task shown; started again: claims resume
// (no task on both displays) and the journal lines written meanwhile reach the desk once.
TEST_F(DeskEndToEndTest, WithoutTheServerBothWorkAloneAndCatchUpAfter) {
    StartKiosks(2, QStringLiteral("tasks=2,interval=300"));
    StartConsole(A, QStringLiteral("A"));
    StartConsole(B, QStringLiteral("B"));
    ASSERT_TRUE(WaitUntil([&] { return !Shown(A).isEmpty() && !Shown(B).isEmpty(); }, 30000));
    ASSERT_NE(Shown(A), Shown(B));
    ASSERT_TRUE(Server.Stop());
    for (TConsole* C : {&A, &B}) {
        EXPECT_TRUE(WaitUntil(
            [&] { return LogText(*C).contains(QStringLiteral("Стол недоступен")); }, 20000))
            << LogText(*C).toStdString();
    }
    // One operator decides meanwhile; the journal keeps it, and the next task that console
    // shows is the oldest it has, though the other console shows it too.
    QThread::msleep(700);
    PressKey(A, QStringLiteral("r"));
    ASSERT_TRUE(WaitUntil([&] { return Received().size() == 1; }, 10000));
    ASSERT_TRUE(WaitUntil([&] { return JournalLines(A).size() == 2; }, 10000));
    ASSERT_TRUE(WaitUntil([&] { return !Shown(A).isEmpty() && Shown(A) == Shown(B); }, 20000))
        << Shown(A).toStdString() << " / " << Shown(B).toStdString();

    ASSERT_TRUE(Server.Start());
    for (TConsole* C : {&A, &B}) {
        EXPECT_TRUE(WaitUntil(
            [&] { return LogText(*C).contains(QStringLiteral("Стол снова доступен")); }, 40000))
            << LogText(*C).toStdString();
    }
    // Claims resume: within a few seconds no task is on both displays any more.
    EXPECT_TRUE(WaitUntil(
        [&] {
            const QString OnA = Shown(A);
            return OnA.isEmpty() || OnA != Shown(B);
        },
        (LEASE_S + 2) * 1000));
    EXPECT_TRUE(WaitUntil([&] { return DeskJournalRows() == 2; }, 15000)) << DeskJournalRows();
    QThread::msleep(2000);
    EXPECT_EQ(DeskJournalRows(), 2);
}

// A console that meets a desk made by a newer program says so once and works alone: it shows
// the task, its operator decides, the kiosk has the decision, and the desk is left as it was.
TEST_F(DeskEndToEndTest, AConsoleMeetingANewerSchemaWorksAlone) {
    // As a newer program would leave it: the desk's role owns its tables.
    ASSERT_EQ(Server.Admin(QStringLiteral("CREATE TABLE desk_schema (version integer NOT NULL); "
                                          "INSERT INTO desk_schema VALUES (99); "
                                          "ALTER TABLE desk_schema OWNER TO %1")
                               .arg(QString::fromLatin1(TPostgresServer::ROLE))),
              QString());
    StartKiosks(1, QStringLiteral("tasks=1,interval=300"));
    const QString Refusal = QStringLiteral(
        "Схема стола на сервере новее, чем знает эта программа (версия 99); пульт работает один");
    ASSERT_NO_FATAL_FAILURE(StartConsole(A, QStringLiteral("A"), Refusal));
    ASSERT_TRUE(WaitUntil([&] { return !Shown(A).isEmpty(); }, 30000)) << LogText(A).toStdString();
    QThread::msleep(700);
    PressKey(A, QStringLiteral("r"));
    ASSERT_TRUE(WaitUntil([&] { return Received().size() == 1; }, 10000));
    // Long enough for reconnections, were there any (the first after 1 s, the next 2 s later).
    QThread::msleep(3500);
    const QString Log = LogText(A);
    EXPECT_EQ(Log.count(Refusal), 1) << Log.toStdString();
    EXPECT_FALSE(Log.contains(QStringLiteral("на столе"))) << Log.toStdString();
    EXPECT_FALSE(Log.contains(QStringLiteral("Стол недоступен"))) << Log.toStdString();
    QString Tables;
    EXPECT_EQ(Server.Admin(QStringLiteral("SELECT string_agg(tablename, ',' ORDER BY tablename) "
                                          "FROM pg_tables WHERE tablename LIKE 'desk%'"),
                           &Tables),
              QString());
    EXPECT_EQ(Tables, QStringLiteral("desk_schema"));
}

// Three kiosks that number their tasks each from 1 offer three tasks "1" at once: each is a task
// of its own, shown on one console and decided once, and none is lost behind another.
TEST_F(DeskEndToEndTest, EqualIdsAtThreeKiosksAreThreeTasks) {
    StartKiosks(3, QStringLiteral("tasks=1,interval=300,ids=plain"));
    StartConsole(A, QStringLiteral("A"));
    StartConsole(B, QStringLiteral("B"));
    DecideAll(3, 40000);
    QThread::msleep(1500); // nothing else arrives
    QStringList Decided = ReceivedAt();
    std::sort(Decided.begin(), Decided.end());
    EXPECT_EQ(Decided, (QStringList{"0:1", "1:1", "2:1"}))
        << LogText(A).toStdString() << LogText(B).toStdString();
}

// A kiosk that restarts its numbering offers a new customer under an id the desk has seen
// decided: once the kiosk has withdrawn the decided task, the new one is a task like any other,
// also for consoles started since (every run is a console of its own on the desk).
TEST_F(DeskEndToEndTest, AnIdOfferedAgainAfterItsDecisionIsANewTask) {
    StartKiosks(1, QStringLiteral("interval=8000,ids=plain"));
    StartConsole(A, QStringLiteral("A"));
    StartConsole(B, QStringLiteral("B"));
    DecideAll(1, 30000);
    ASSERT_EQ(ReceivedAt(), QStringList{"0:1"});
    // Both consoles start anew, and the kiosk restarts before it offers its next customer: "1"
    // again.
    for (TConsole* C : {&A, &B}) {
        C->Process->Stop();
        ASSERT_NO_FATAL_FAILURE(StartConsole(*C, C->Name));
    }
    ASSERT_EQ(Control("/_sim/kiosk/0/renumber"), 200);
    DecideAll(2, 30000);
    EXPECT_EQ(ReceivedAt(), (QStringList{"0:1", "0:1"}))
        << LogText(A).toStdString() << LogText(B).toStdString();
}

// A kiosk whose ids are 6,000 characters long leaves the desk as it is: its tasks are claimed
// under a digest, no console loses or finds the desk again, and every task is decided once.
TEST_F(DeskEndToEndTest, LongIdsAreClaimedAndTheDeskStays) {
    StartKiosks(2, QStringLiteral("tasks=2,interval=300,id-length=6000"));
    StartConsole(A, QStringLiteral("A"));
    StartConsole(B, QStringLiteral("B"));
    DecideAll(4, 60000);
    QThread::msleep(1500);
    QStringList Ids = Received();
    EXPECT_EQ(Ids.size(), 4);
    EXPECT_EQ(QSet<QString>(Ids.begin(), Ids.end()).size(), 4);
    for (TConsole* C : {&A, &B}) {
        const QString Log = LogText(*C);
        EXPECT_FALSE(Log.contains(QStringLiteral("Стол недоступен"))) << Log.toStdString();
        EXPECT_FALSE(Log.contains(QStringLiteral("Стол снова доступен"))) << Log.toStdString();
    }
}

// The desk's table changed under the console (task ids made numbers): a claim the server
// refuses answers that task alone, shown with one line naming the kiosk; the desk stays, and
// the tasks it takes are claimed there as before.
TEST_F(DeskEndToEndTest, AClaimTheServerRefusesLeavesTheDeskForTheOtherTasks) {
    StartKiosks(2, QStringLiteral("tasks=0,interval=300"));
    StartConsole(A, QStringLiteral("A"));
    ASSERT_EQ(Server.Admin(QStringLiteral("ALTER TABLE desk_claims ALTER COLUMN task_id TYPE "
                                          "bigint USING task_id::bigint")),
              QString());
    // Kiosk 2 numbers its tasks "1", "2": numbers the table takes; kiosk 1's "k1-0001" it does not.
    ASSERT_EQ(Control("/_sim/kiosk/1?ids=plain"), 200);
    ASSERT_EQ(Control("/_sim/kiosk/0/offer"), 200);
    ASSERT_EQ(Control("/_sim/kiosk/1/offer"), 200);
    DecideAll(2, 40000);
    QThread::msleep(1500);
    QStringList Decided = ReceivedAt();
    std::sort(Decided.begin(), Decided.end());
    EXPECT_EQ(Decided, (QStringList{"0:k1-0001", "1:1"}));
    const QString Log = LogText(A);
    EXPECT_GE(Log.count(QStringLiteral("Стол не принял заявку на задание k1-0001 киоска Киоск 1")),
              1)
        << Log.toStdString();
    EXPECT_FALSE(Log.contains(QStringLiteral("Стол недоступен"))) << Log.toStdString();
    EXPECT_FALSE(Log.contains(QStringLiteral("Стол не принял заявку на задание 1 ")))
        << Log.toStdString();
    // Kiosk 2's task was claimed on the desk and delivered there.
    QString Delivered;
    EXPECT_EQ(Server.Admin(QStringLiteral("SELECT count(*) FROM desk_claims WHERE task_id = 1 AND "
                                          "outcome = 'delivered'"),
                           &Delivered),
              QString());
    EXPECT_EQ(Delivered, QStringLiteral("1"));
}

// Closing while decisions wait behind a kiosk's post under way: the claims of the tasks whose
// decisions were not sent are let go as the program ends (another console may show them at
// once), the one under way keeps its claim until its lease runs out (the kiosk may have it),
// and the desk's figures count none of the three delivered.
TEST_F(DeskEndToEndTest, ClosingLetsTheClaimsOfDecisionsNotSentGo) {
    qint64 Ms = 0;
    ASSERT_NO_FATAL_FAILURE(CloseWithDecisionsWaiting(false, Ms));
    auto Count = [this](const QString& Where) {
        QString Rows;
        const QString Problem =
            Server.Admin(QStringLiteral("SELECT count(*) FROM desk_claims WHERE ") + Where, &Rows);
        return Problem.isEmpty() ? Rows.toInt() : -1;
    };
    EXPECT_EQ(Count(QStringLiteral("task_id IN ('k1-0002', 'k1-0003', 'k1-0004')")), 0);
    EXPECT_EQ(Count(QStringLiteral("task_id = 'k1-0001' AND outcome IS NULL")), 1);
    // Every line of the journal reached the desk as the program ended.
    QString NotSent;
    EXPECT_EQ(Server.Admin(QStringLiteral("SELECT count(*) FROM desk_journal WHERE "
                                          "line->>'outcome' = 'not_sent'"),
                           &NotSent),
              QString());
    EXPECT_EQ(NotSent, QStringLiteral("2"));
    QProcess Stats;
    Stats.setProcessEnvironment(Env);
    Stats.start(A.Program, {QStringLiteral("--stats"), QStringLiteral("--desk")});
    ASSERT_TRUE(Stats.waitForFinished(10000));
    const QString Table = QString::fromUtf8(Stats.readAllStandardOutput());
    EXPECT_TRUE(Table.contains(QRegularExpression(QStringLiteral("\\nИтого +3 +0 +3 .* 3\\n"))))
        << Table.toStdString() << Stats.readAllStandardError().toStdString();
}

// The same close with the desk's server frozen near its end: the program still ends within the
// bound (the desk gives what it has to send 1 s), and the journal has the decisions not sent.
TEST_F(DeskEndToEndTest, ClosingWithTheServerFrozenEndsWithinTheBound) {
    qint64 Ms = 0;
    ASSERT_NO_FATAL_FAILURE(CloseWithDecisionsWaiting(true, Ms));
}

// Three kiosks with a task each and a 3 s alarm: each console shows one task, the third waits on
// both. Each task is mailed once across the desk (the third by whichever console asked the desk
// first, the shown ones by the console that shows them) and logged once, and the desk records
// who told each.
TEST_F(DeskEndToEndTest, EachTaskPastTheAlarmIsMailedOnceAcrossTheDesk) {
    QTemporaryDir Certificates;
    const QString Problem = TSmtpTestPeer::MakeCertificates(Certificates.path());
    ASSERT_TRUE(Problem.isEmpty()) << Problem.toStdString();
    TSmtpTestPeer Smtp;
    TSmtpTestPeer::TOptions Options;
    Options.Certificate = Certificates.filePath(QStringLiteral("server.pem"));
    Options.Key = Certificates.filePath(QStringLiteral("server.key"));
    Options.User = QStringLiteral("robot@example.test");
    Options.Password = QStringLiteral("S3cret-pa55");
    const QString Error = Smtp.Start(Options, Shared.filePath(QStringLiteral("smtp")));
    ASSERT_TRUE(Error.isEmpty()) << Error.toStdString();
    MoreSettings = QStringLiteral("[operator]\r\nwait_alarm_s=3\r\n"
                                  "[mail]\r\nhost=127.0.0.1\r\nport=%1\r\n"
                                  "username=robot@example.test\r\npassword=S3cret-pa55\r\n"
                                  "cafile=%2\r\ntech_recipients=ops@example.test\r\n"
                                  "[escalation]\r\nmail_to=shift@example.test\r\n")
                       .arg(Smtp.Port())
                       .arg(Certificates.filePath(QStringLiteral("ca.pem")))
                       .toUtf8();
    StartKiosks(3, QStringLiteral("tasks=1,interval=300"));
    StartConsole(A, QStringLiteral("A"));
    StartConsole(B, QStringLiteral("B"));
    const QString Subject = QStringLiteral("Клиент ждёт подтверждения дольше 3 с");
    auto Told = [&] {
        QStringList Tasks;
        static const QRegularExpression Task(QStringLiteral("Задание: (\\S+)\r\n"));
        for (const QJsonObject& Mail : Smtp.Mails()) {
            if (Mail.value(QStringLiteral("subject")).toString() == Subject) {
                const QString Text = Mail.value(QStringLiteral("parts"))
                                         .toArray()
                                         .at(0)
                                         .toObject()
                                         .value(QStringLiteral("text"))
                                         .toString();
                Tasks.append(Task.match(Text).captured(1));
            }
        }
        Tasks.sort();
        return Tasks;
    };
    ASSERT_TRUE(WaitUntil([&] { return Told().size() >= 3; }, 30000))
        << Told().join(u' ').toStdString() << LogText(A).toStdString() << LogText(B).toStdString();
    // Both consoles have every task past its alarm for a while longer: nothing more.
    QThread::msleep(5000);
    EXPECT_EQ(Told(), QStringList({QStringLiteral("k1-0001"), QStringLiteral("k2-0001"),
                                   QStringLiteral("k3-0001")}));
    for (const QString& Task : Told()) {
        const QString Line =
            Subject + QStringLiteral(": киоск Киоск %1, задание %2").arg(Task.mid(1, 1), Task);
        EXPECT_EQ(LogText(A).count(Line) + LogText(B).count(Line), 1) << Line.toStdString();
    }
    QString Rows;
    EXPECT_EQ(Server.Admin(QStringLiteral("SELECT count(*) || ' ' || count(DISTINCT task_id) "
                                          "FROM desk_escalations"),
                           &Rows),
              QString());
    EXPECT_EQ(Rows, QStringLiteral("3 3"));
    // The shown tasks are the showing console's: one each.
    QString PerConsole;
    EXPECT_EQ(Server.Admin(QStringLiteral("SELECT string_agg(console_name, ',' ORDER BY "
                                          "console_name) FROM desk_escalations"),
                           &PerConsole),
              QString());
    EXPECT_TRUE(PerConsole == QStringLiteral("A,A,B") || PerConsole == QStringLiteral("A,B,B"))
        << PerConsole.toStdString();
}

} // namespace

// Both operators leave their consoles (away_s=2). The task on the console that shows it goes to
// the other within away_s and 3 s and is no longer on the first, whose window and log say why;
// the desk has both consoles' presence. Once both are away nobody shows a task; a key on the
// first brings its operator back: it takes a free task again, and the key decides nothing.
TEST_F(DeskEndToEndTest, ATaskLeftUntouchedGoesToTheOtherConsoleAndAKeyBringsItsOperatorBack) {
    StartKiosks(2, QStringLiteral("tasks=0,interval=300"));
    for (TConsole* C : {&A, &B}) {
        C->MoreSettings = "[operator]\r\naway_s=2\r\n";
    }
    StartConsole(A, QStringLiteral("A"));
    StartConsole(B, QStringLiteral("B"));
    const QString First = QStringLiteral("Киоск 1 задание k1-0001");
    ASSERT_EQ(Control("/_sim/kiosk/0/offer"), 200);
    TConsole* Holder = nullptr;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (TConsole* C : {&A, &B}) {
                if (Shown(*C) == First) {
                    Holder = C;
                    return true;
                }
            }
            return false;
        },
        30000));
    TConsole& Other = Holder == &A ? B : A;
    QElapsedTimer Clock;
    Clock.start();
    ASSERT_TRUE(WaitUntil([&] { return Shown(Other) == First; }, (2 + 3) * 1000))
        << LogText(*Holder).toStdString();
    std::printf("taken over %lld ms after it was first seen on display\n",
                static_cast<long long>(Clock.elapsed()));
    EXPECT_EQ(Shown(*Holder), QString());
    EXPECT_TRUE(LogText(*Holder).contains(
        QStringLiteral("Оператор отошёл от пульта, задание k1-0001 киоска Киоск 1 передано "
                       "столу")))
        << LogText(*Holder).toStdString();
    QString Row;
    EXPECT_EQ(Server.Admin(QStringLiteral("SELECT presence || '/' || coalesce(task_id, '') FROM "
                                          "desk_consoles WHERE console_name = '%1'")
                               .arg(Holder->Name),
                           &Row),
              QString());
    EXPECT_EQ(Row, QStringLiteral("away/"));

    // The other operator is away too: nobody shows a task, not even a new one.
    ASSERT_TRUE(WaitUntil(
        [&] { return LogText(Other).contains(QStringLiteral("Оператор отошёл от пульта")); },
        10000));
    ASSERT_EQ(Control("/_sim/kiosk/1/offer"), 200);
    QThread::msleep(2000);
    EXPECT_EQ(Shown(A), QString());
    EXPECT_EQ(Shown(B), QString());
    EXPECT_EQ(Server.Admin(QStringLiteral("SELECT string_agg(presence, ',' ORDER BY console_name) "
                                          "FROM desk_consoles"),
                           &Row),
              QString());
    EXPECT_EQ(Row, QStringLiteral("away,away"));

    // The accept key brings the first operator back; it decides nothing.
    PressKey(*Holder, QStringLiteral("a"));
    QString Taken;
    EXPECT_TRUE(WaitUntil(
        [&] {
            Taken = Shown(*Holder);
            return !Taken.isEmpty();
        },
        5000))
        << LogText(*Holder).toStdString();
    EXPECT_TRUE(LogText(*Holder).contains(QStringLiteral("Оператор вернулся к пульту")));
    EXPECT_EQ(Server.Admin(QStringLiteral("SELECT presence || '/' || coalesce(task_id, '') FROM "
                                          "desk_consoles WHERE console_name = '%1'")
                               .arg(Holder->Name),
                           &Row),
              QString());
    EXPECT_EQ(Row, QStringLiteral("on_duty/") + Taken.section(u' ', -1));
    QThread::msleep(1000);
    EXPECT_EQ(Received(), QStringList());
}
