// What becomes of a decision in the real program against simulated kiosks that refuse it, drop
// it, answer it at length or late, and against a kiosk that changes its task id at every fetch.

#include "end_to_end_harness.h"

#include <QDate>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

class DecisionEndToEndTest : public EndToEndTest {
protected:
    void TearDown() override {
        if (Console != nullptr) {
            Console->Stop();
        }
        // The log and the journal stay beside the screenshots, for a look after the run.
        const QString Name =
            QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        QFile Log(ARTEFACTS + QStringLiteral("/decision_e2e_") + Name + QStringLiteral(".log"));
        if (Log.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            Log.write(LogText().toUtf8());
        }
        QFile::remove(ARTEFACTS + QStringLiteral("/decision_e2e_") + Name +
                      QStringLiteral(".jsonl"));
        QFile::copy(Dir.filePath(QStringLiteral("journal/") +
                                 QDate::currentDate().toString(Qt::ISODate) +
                                 QStringLiteral(".jsonl")),
                    ARTEFACTS + QStringLiteral("/decision_e2e_") + Name + QStringLiteral(".jsonl"));
        if (WindowManager != nullptr) {
            WindowManager->Stop();
        }
    }

    void StartWindowManager() {
        QString Output;
        WindowManager = ::StartWindowManager(Env, Output);
        ASSERT_NE(WindowManager, nullptr) << Output.toStdString();
    }

    // Kiosks as --kiosk settings, every decision they take written to decisions.jsonl.
    void StartSimulator(const QStringList& Kiosks) {
        QStringList Extra = {QStringLiteral("--decisions-file"),
                             Dir.filePath(QStringLiteral("decisions.jsonl"))};
        for (const QString& Settings : Kiosks) {
            Extra << QStringLiteral("--kiosk") << Settings;
        }
        StartKiosks(0, QStringLiteral("interval=300"), Extra);
    }

    void PressKeys(const QStringList& Keys) {
        RunTool(QStringLiteral("xdotool"),
                QStringList{QStringLiteral("windowactivate"), QStringLiteral("--sync"), WindowId(),
                            QStringLiteral("key")} +
                    Keys,
                Env);
    }

    static QList<QJsonObject> JsonLines(const QString& FileName) {
        QList<QJsonObject> Lines;
        QFile File(FileName);
        if (File.open(QIODevice::ReadOnly)) {
            for (const QByteArray& Line : File.readAll().split('\n')) {
                if (!Line.trimmed().isEmpty()) {
                    Lines.append(QJsonDocument::fromJson(Line).object());
                }
            }
        }
        return Lines;
    }
    // The decisions the kiosks received (a dropped one never is).
    QList<QJsonObject> Received() {
        return JsonLines(Dir.filePath(QStringLiteral("decisions.jsonl")));
    }
    // The journal's second lines (after the post), in the order written.
    QList<QJsonObject> Outcomes() {
        QList<QJsonObject> After;
        for (const QJsonObject& Line : JsonLines(Dir.filePath(
                 QStringLiteral("journal/") + QDate::currentDate().toString(Qt::ISODate) +
                 QStringLiteral(".jsonl")))) {
            if (Line.contains(QStringLiteral("post_ms"))) {
                After.append(Line);
            }
        }
        return After;
    }
    int Offers(const QString& Id) {
        return static_cast<int>(LogText().count(
            QStringLiteral("Получили новое задание от киоска Киоск 1 (") + Id + QLatin1Char(')')));
    }
    QString WindowState(const QString& Window) {
        return RunTool(QStringLiteral("xprop"),
                       {QStringLiteral("-id"), Window, QStringLiteral("_NET_WM_STATE")}, Env);
    }
    // The console's resident memory in KiB (VmRSS), or -1.
    qint64 ResidentKiB() {
        QFile Status(QStringLiteral("/proc/%1/status").arg(Console->Process.processId()));
        if (!Status.open(QIODevice::ReadOnly)) {
            return -1;
        }
        for (const QByteArray& Line : Status.readAll().split('\n')) {
            if (Line.startsWith("VmRSS:")) {
                return Line.mid(6).trimmed().split(' ').value(0).toLongLong();
            }
        }
        return -1;
    }

    std::unique_ptr<TChild> WindowManager;
};

// A kiosk that answers 503 and keeps its task: the refusal is reported as a failed post and the
// task comes back to the window as a new one; nothing is posted again without a new decision.
TEST_F(DecisionEndToEndTest, RefusedDecisionBringsTheTaskBack) {
    StartWindowManager();
    StartSimulator({QStringLiteral("decisions=refuse,interval=300")});
    StartConsole();
    QString Kiosk, Id;
    WaitForShownTask(Kiosk, Id);
    ASSERT_EQ(Id, QStringLiteral("k1-0001"));
    QThread::msleep(700); // past the key guard
    PressKeys({QStringLiteral("r")});
    ASSERT_TRUE(WaitUntil([&] { return Received().size() == 1; }, 10000))
        << Simulator->Output().toStdString();
    EXPECT_EQ(Received()[0].value(QStringLiteral("status")).toInt(), 503);

    ASSERT_TRUE(WaitUntil([&] { return Outcomes().size() == 1; }, 10000));
    const QJsonObject After = Outcomes()[0];
    EXPECT_EQ(After.value(QStringLiteral("outcome")).toString(), QStringLiteral("refused"));
    EXPECT_EQ(After.value(QStringLiteral("http_status")).toInt(), 503);
    EXPECT_FALSE(After.value(QStringLiteral("posted")).toBool());
    // The URL as an ordinary line, then the refusal.
    EXPECT_TRUE(LogText().contains(QStringLiteral("/facematch\r\n")));
    EXPECT_TRUE(LogText().contains(QStringLiteral(" Ошибка - HTTP 503 Service Unavailable\r\n")))
        << LogText().toStdString();

    // The kiosk still holds the task: it is offered and shown again.
    ASSERT_TRUE(WaitUntil([&] { return Offers(Id) == 2; }, 15000)) << LogText().toStdString();
    ASSERT_TRUE(
        WaitUntil([&] { return Title().endsWith(QStringLiteral(" задание k1-0001")); }, 10000))
        << Title().toStdString();
    // Nothing went out again by itself.
    QThread::msleep(3000);
    EXPECT_EQ(Received().size(), 1);

    // Once the kiosk takes decisions, the operator's second decision delivers it.
    SetKiosks("decisions=ok", 1);
    PressKeys({QStringLiteral("r")});
    ASSERT_TRUE(WaitUntil([&] { return Outcomes().size() == 2; }, 10000));
    EXPECT_EQ(Received().size(), 2);
    EXPECT_EQ(Outcomes()[1].value(QStringLiteral("outcome")).toString(),
              QStringLiteral("delivered"));
    EXPECT_EQ(Outcomes()[1].value(QStringLiteral("http_status")).toInt(), 200);
    EXPECT_TRUE(Outcomes()[1].value(QStringLiteral("posted")).toBool());
}

// A kiosk that closes the decision's connection before reading its body: a failed post, and
// the task, which the kiosk still holds, comes back.
TEST_F(DecisionEndToEndTest, DroppedDecisionBringsTheTaskBack) {
    StartWindowManager();
    StartSimulator({QStringLiteral("decisions=drop,interval=300")});
    StartConsole();
    QString Kiosk, Id;
    WaitForShownTask(Kiosk, Id);
    QThread::msleep(700);
    PressKeys({QStringLiteral("r")});
    ASSERT_TRUE(WaitUntil([&] { return Outcomes().size() == 1; }, 15000))
        << LogText().toStdString();
    EXPECT_TRUE(Simulator->Output().contains(QStringLiteral("dropped decision kiosk 0")));
    EXPECT_TRUE(Received().isEmpty()); // no body reached the kiosk
    EXPECT_EQ(Outcomes()[0].value(QStringLiteral("outcome")).toString(), QStringLiteral("failed"));
    EXPECT_TRUE(Outcomes()[0].value(QStringLiteral("http_status")).isNull());
    EXPECT_TRUE(LogText().contains(QStringLiteral(" Ошибка - ")));
    ASSERT_TRUE(WaitUntil([&] { return Offers(Id) == 2; }, 15000)) << LogText().toStdString();
    ASSERT_TRUE(
        WaitUntil([&] { return Title().endsWith(QStringLiteral(" задание ") + Id); }, 10000));
}

// 200 with a 200 KiB body: delivered, no error.
TEST_F(DecisionEndToEndTest, LongAnswerIsDelivered) {
    StartWindowManager();
    StartSimulator({QStringLiteral("decisions=big,interval=600000")});
    StartConsole();
    QString Kiosk, Id;
    WaitForShownTask(Kiosk, Id);
    QThread::msleep(700);
    PressKeys({QStringLiteral("r")});
    ASSERT_TRUE(WaitUntil([&] { return Outcomes().size() == 1; }, 10000));
    EXPECT_EQ(Outcomes()[0].value(QStringLiteral("outcome")).toString(),
              QStringLiteral("delivered"));
    EXPECT_EQ(Outcomes()[0].value(QStringLiteral("http_status")).toInt(), 200);
    EXPECT_FALSE(LogText().contains(QStringLiteral("Ошибка - "))) << LogText().toStdString();
    EXPECT_EQ(Received().size(), 1);
}

// A kiosk that offers another task id at every fetch for 15 s: its earlier tasks leave the
// queue, memory stays flat, and once it answers "{}" the window shows no task.
TEST_F(DecisionEndToEndTest, KioskChangingItsIdKeepsOneTaskQueued) {
    WriteFile(QStringLiteral("tolmar_facematch.ini"), "[setup]\r\nplay_sound=0\r\n");
    StartSimulator({QStringLiteral("hostile=new-id,interval=0,matched=yes")});
    StartConsole();
    QString Kiosk, Id;
    WaitForShownTask(Kiosk, Id);
    QThread::msleep(5000);
    const qint64 Early = ResidentKiB();
    QThread::msleep(10000);
    const qint64 Late = ResidentKiB();
    httplib::Client Control("127.0.0.1", ControlPort);
    const auto Kiosks = Control.Get("/_sim/kiosks");
    ASSERT_TRUE(Kiosks);
    const int Offered = QJsonDocument::fromJson(QByteArray::fromStdString(Kiosks->body))
                            .array()
                            .at(0)
                            .toObject()
                            .value(QStringLiteral("offered"))
                            .toInt();
    std::printf("resident memory %lld KiB at 5 s, %lld KiB at 15 s, %d tasks offered\n",
                static_cast<long long>(Early), static_cast<long long>(Late), Offered);
    EXPECT_GT(Offered, 20);
    ASSERT_GT(Early, 0);
#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer freed blocks wait in its quarantine (256 MB) before they are used
    // again, so resident memory grows with every task however few are kept; leaks are the leak
    // checker's to find there.
#else
    EXPECT_LT(Late - Early, 20 * 1024) << Early << " -> " << Late;
#endif

    SetKiosks("hostile=&interval=600000", 1);
    ASSERT_TRUE(Control.Post("/_sim/kiosk/0/withdraw"));
    ASSERT_TRUE(WaitUntil([&] { return !Title().contains(QStringLiteral(" задание ")); }, 15000))
        << Title().toStdString();
    QThread::msleep(2000);
    EXPECT_FALSE(Title().contains(QStringLiteral(" задание "))) << Title().toStdString();
}

// Kiosks that offer a new large task at every fetch, one over the task answer's cap (30 MiB:
// each fetch fails, as any answer over the cap does) and one under it (19 MiB: each task is
// read and its photos decoded away from the window): another kiosk's small task still comes on
// display and is decided by key.
TEST_F(DecisionEndToEndTest, KiosksOfferingHugeTasksAtEveryFetchHoldNoOtherTaskUp) {
    StartWindowManager();
    StartSimulator({QStringLiteral("tasks=0,interval=600000"),
                    QStringLiteral("hostile=new-id,data-mib=30"),
                    QStringLiteral("hostile=new-id,data-mib=19")});
    StartConsole();
    const QString OverTheCap = QStringLiteral("Ответ больше %1 байт").arg(20 * 1024 * 1024);
    ASSERT_TRUE(WaitUntil(
        [&] {
            const QString Log = LogText();
            const qsizetype At =
                Log.indexOf(QStringLiteral("Получили ошибку от киоска Киоск 2 - "));
            return At >= 0 && Log.indexOf(OverTheCap, At) > At;
        },
        30000))
        << LogText().toStdString();
    ASSERT_TRUE(
        WaitUntil([&] { return Title().contains(QStringLiteral(": Киоск 3 задание ")); }, 30000))
        << Title().toStdString() << "\n"
        << LogText().toStdString();
    httplib::Client Control("127.0.0.1", ControlPort);
    ASSERT_TRUE(Control.Post("/_sim/kiosk/0/offer"));
    ASSERT_TRUE(WaitUntil(
        [&] { return Title().endsWith(QStringLiteral(": Киоск 1 задание k1-0001")); }, 20000))
        << Title().toStdString();
    // The operator presses A until the kiosk has the decision (a key within 500 ms of the
    // photos decides nothing).
    QThread::msleep(500);
    QElapsedTimer Taps;
    Taps.start();
    while (Received().isEmpty() && Taps.elapsed() < 15000) {
        PressKeys({QStringLiteral("a")});
        QThread::msleep(100);
    }
    ASSERT_FALSE(Received().isEmpty()) << Title().toStdString();
    EXPECT_EQ(Received()[0].value(QStringLiteral("kiosk")).toInt(), 0);
    EXPECT_EQ(
        Received()[0].value(QStringLiteral("body")).toString(),
        QStringLiteral("{\"id\":\"k1-0001\",\"action\":\"accept\",\"operator_id\":\"5\"}\r\n"));
    std::printf("resident memory %lld KiB\n", static_cast<long long>(ResidentKiB()));
}

// Aids on: a kiosk that holds its decision's answer 20 s does not hold the window. The next
// task, another kiosk's, is on display at once in a window that stays up, and is decided and
// delivered while the first post is still under way.
TEST_F(DecisionEndToEndTest, WindowDoesNotWaitForASlowKiosk) {
    StartWindowManager();
    StartSimulator({QStringLiteral("decision-hold=20000,interval=600000"),
                    QStringLiteral("tasks=0,interval=600000")});
    StartConsole();
    QString Kiosk, Id;
    WaitForShownTask(Kiosk, Id);
    ASSERT_EQ(Kiosk, QStringLiteral("Киоск 1"));
    const QString Window = WindowId();
    httplib::Client Control("127.0.0.1", ControlPort);
    ASSERT_TRUE(Control.Post("/_sim/kiosk/1/offer"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return LogText().contains(QStringLiteral("Получили новое задание от киоска Киоск 2"));
        },
        10000));
    QThread::msleep(700);
    PressKeys({QStringLiteral("r")});
    ASSERT_TRUE(WaitUntil([&] { return Received().size() == 1; }, 10000));
    // The second task is on display in a window that was not minimised.
    ASSERT_TRUE(WaitUntil(
        [&] { return Title().contains(QStringLiteral(": Киоск 2 задание k2-0001")); }, 5000))
        << Title().toStdString();
    EXPECT_FALSE(WindowState(Window).contains(QStringLiteral("_NET_WM_STATE_HIDDEN")))
        << WindowState(Window).toStdString();
    QThread::msleep(700);
    PressKeys({QStringLiteral("r")});
    ASSERT_TRUE(WaitUntil([&] { return Outcomes().size() == 1; }, 10000));
    // Delivered to the second kiosk while the first one still holds its answer.
    EXPECT_EQ(Outcomes()[0].value(QStringLiteral("kiosk")).toString(), QStringLiteral("Киоск 2"));
    EXPECT_EQ(Outcomes()[0].value(QStringLiteral("outcome")).toString(),
              QStringLiteral("delivered"));
    EXPECT_EQ(Received().size(), 2);
    // No task left: now the window goes down; the first post ends in its own time.
    ASSERT_TRUE(WaitUntil(
        [&] { return WindowState(Window).contains(QStringLiteral("_NET_WM_STATE_HIDDEN")); },
        5000));
    ASSERT_TRUE(WaitUntil([&] { return Outcomes().size() == 2; }, 30000));
    EXPECT_EQ(Outcomes()[1].value(QStringLiteral("kiosk")).toString(), QStringLiteral("Киоск 1"));
    EXPECT_EQ(Outcomes()[1].value(QStringLiteral("outcome")).toString(),
              QStringLiteral("delivered"));
    EXPECT_GE(Outcomes()[1].value(QStringLiteral("post_ms")).toInt(), 19000);
}

// Closing the window while a decision is still being posted (aids on) waits for it: the kiosk
// has it and the journal has its outcome when the program has ended.
TEST_F(DecisionEndToEndTest, ClosingTheWindowWaitsForADecisionUnderWay) {
    StartWindowManager();
    StartSimulator({QStringLiteral("decision-hold=3000,interval=600000")});
    StartConsole();
    QString Kiosk, Id;
    WaitForShownTask(Kiosk, Id);
    // Taken now: with no task left the window goes down after the decision.
    const QString Window = WindowId();
    ASSERT_FALSE(Window.isEmpty());
    QThread::msleep(700);
    PressKeys({QStringLiteral("r")});
    ASSERT_TRUE(WaitUntil([&] { return Received().size() == 1; }, 10000));
    EXPECT_TRUE(Outcomes().isEmpty());
    RunTool(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), Window}, Env);
    ASSERT_TRUE(Console->Process.waitForFinished(20000));
    ASSERT_EQ(Outcomes().size(), 1);
    EXPECT_EQ(Outcomes()[0].value(QStringLiteral("outcome")).toString(),
              QStringLiteral("delivered"));
    EXPECT_GE(Outcomes()[0].value(QStringLiteral("post_ms")).toInt(), 2900);
}

// Closing the window while a kiosk holds its answer to one decision 60 s and two more decisions
// for it (tasks it withdrew meanwhile, to offer the next) wait behind that one: the window goes at
// once and the program ends within the wait for the post under way and 2 s. The two waiting
// decisions never reach the kiosk; each is named in the log and journalled "not_sent"; the one
// under way is named too and keeps its first line only; --stats counts none of the three delivered.
TEST_F(DecisionEndToEndTest, ClosingTheWindowAccountsForDecisionsItCouldNotSend) {
    StartWindowManager();
    StartSimulator({QStringLiteral("decision-hold=60000,interval=300")});
    StartConsole();
    auto JournalOf = [this](const QString& Task) {
        QList<QJsonObject> Lines;
        for (const QJsonObject& Line : JsonLines(Dir.filePath(
                 QStringLiteral("journal/") + QDate::currentDate().toString(Qt::ISODate) +
                 QStringLiteral(".jsonl")))) {
            if (Line.value(QStringLiteral("task")).toString() == Task) {
                Lines.append(Line);
            }
        }
        return Lines;
    };
    httplib::Client Control("127.0.0.1", ControlPort);
    const QStringList Decided = {QStringLiteral("k1-0001"), QStringLiteral("k1-0002"),
                                 QStringLiteral("k1-0003")};
    for (const QString& Task : Decided) {
        ASSERT_TRUE(
            WaitUntil([&] { return Title().endsWith(QStringLiteral(" задание ") + Task); }, 20000))
            << Title().toStdString() << "\n"
            << LogText().toStdString();
        QThread::msleep(700); // past the key guard
        PressKeys({QStringLiteral("r")});
        ASSERT_TRUE(WaitUntil([&] { return JournalOf(Task).size() == 1; }, 10000))
            << Task.toStdString();
        // The kiosk's next customer comes: it has the first decision, and no other yet, so it
        // withdraws its task to offer the next one.
        if (Task != Decided.first()) {
            ASSERT_TRUE(Control.Post("/_sim/kiosk/0/withdraw"));
        }
    }
    // The fourth task is on display as the operator closes the window.
    ASSERT_TRUE(
        WaitUntil([&] { return Title().endsWith(QStringLiteral(" задание k1-0004")); }, 20000))
        << Title().toStdString();
    EXPECT_EQ(Received().size(), 1);
    const QString Window = WindowId();
    ASSERT_FALSE(Window.isEmpty());
    QElapsedTimer Clock;
    Clock.start();
    ASSERT_TRUE(CloseWindow(Display.Name(), Window.toULong()));
    ASSERT_TRUE(WaitUntil([&] { return WindowId().isEmpty(); }, 1000))
        << "still on the screen after " << Clock.elapsed() << " ms";
    const qint64 Gone = Clock.elapsed();
    // The bound: the wait for posts under way (15 s) and 2 s; the rest is the test's own way of
    // looking (a process state polled every 100 ms at most).
    ASSERT_TRUE(Console->Process.waitForFinished(15000 + 2000 + 500 - static_cast<int>(Gone)))
        << "still running after " << Clock.elapsed() << " ms";
    std::printf("window gone after %lld ms, program ended after %lld ms\n",
                static_cast<long long>(Gone), static_cast<long long>(Clock.elapsed()));

    // Only the first decision reached the kiosk.
    ASSERT_EQ(Received().size(), 1);
    const QString Log = LogText();
    // Under way: named, and its journal has its first line alone.
    EXPECT_TRUE(Log.contains(QStringLiteral("Ответа киоска на решение не дождались, программа "
                                            "закрыта: киоск Киоск 1, задание k1-0001, оператор 5, "
                                            "reject\r\n")))
        << Log.toStdString();
    EXPECT_EQ(JournalOf(QStringLiteral("k1-0001")).size(), 1);
    for (const QString& Task : {QStringLiteral("k1-0002"), QStringLiteral("k1-0003")}) {
        SCOPED_TRACE(Task.toStdString());
        EXPECT_TRUE(Log.contains(QStringLiteral("Решение не отправлено, программа закрыта: киоск "
                                                "Киоск 1, задание ") +
                                 Task + QStringLiteral(", оператор 5, reject\r\n")))
            << Log.toStdString();
        const QList<QJsonObject> Lines = JournalOf(Task);
        EXPECT_EQ(Lines.size(), 2);
        if (Lines.size() != 2) {
            continue;
        }
        const QJsonObject& After = Lines[1];
        EXPECT_EQ(After.value(QStringLiteral("outcome")).toString(), QStringLiteral("not_sent"));
        EXPECT_FALSE(After.value(QStringLiteral("posted")).toBool(true));
        EXPECT_TRUE(After.value(QStringLiteral("http_status")).isNull());
        EXPECT_TRUE(After.contains(QStringLiteral("post_ms")));
        EXPECT_TRUE(After.value(QStringLiteral("error"))
                        .toString()
                        .contains(QStringLiteral("программа закрыта")))
            << After.value(QStringLiteral("error")).toString().toStdString();
        EXPECT_EQ(After.value(QStringLiteral("operator_id")).toString(), QStringLiteral("5"));
    }

    // --stats: three decisions, none of them delivered.
    QProcess Stats;
    Stats.setProcessEnvironment(Env);
    Stats.start(Program, {QStringLiteral("--stats")});
    ASSERT_TRUE(Stats.waitForFinished(10000));
    const QString Table = QString::fromUtf8(Stats.readAllStandardOutput());
    EXPECT_TRUE(Table.contains(QRegularExpression(QStringLiteral("\\nИтого +3 +0 +3 .* 3\\n"))))
        << Table.toStdString();
    EXPECT_TRUE(Table.contains(QStringLiteral("; без исхода: 1\n"))) << Table.toStdString();
}

} // namespace
