// The real program under a private X server against the kiosk simulator.

#include "end_to_end_harness.h"

#include "kiosk/kiosk_test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

TEST_F(EndToEndTest, ShowsAReceivedTaskAndClosesAtOnceWhileKiosksHang) {
    StartKiosks();
    StartConsole();
    QString Kiosk, Id;
    WaitForShownTask(Kiosk, Id);
    EXPECT_TRUE(
        Title().startsWith(QStringLiteral("Толмар – модуль подтверждения личности (Оператор): ")));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return LogText().contains(QStringLiteral("Получили новое задание от киоска ") + Kiosk +
                                      QStringLiteral(" (") + Id + QStringLiteral(")"));
        },
        10000))
        << LogText().toStdString();
    const QString Log = LogText();
    EXPECT_TRUE(Log.contains(QStringLiteral("Кнопки для операторов не используются")));
    EXPECT_TRUE(Log.contains(QStringLiteral("Домен: ТЕСТ")));
    EXPECT_TRUE(Log.contains(QStringLiteral("Пользователь: Оператор")));
    EXPECT_TRUE(Log.contains(QStringLiteral("Идентификатор оператора: 5")));
    QThread::msleep(500); // let the photos be painted
    Screenshot(QStringLiteral("console_e2e.png"));

    // Every kiosk stops answering; closing the window still ends the program at once.
    SetKiosks("hang=1");
    QThread::msleep(1500);
    const QString Window = WindowId();
    ASSERT_FALSE(Window.isEmpty());
    QElapsedTimer Timer;
    Timer.start();
    // The close request is sent again every half second until the program has ended: on a
    // display without a window manager the X server occasionally loses the first one.
    bool Ended = false;
    for (int Try = 0; Try < 20 && !Ended; ++Try) {
        ASSERT_TRUE(CloseWindow(Display.Name(), Window.toULong()));
        Ended = Console->Process.state() == QProcess::NotRunning ||
                Console->Process.waitForFinished(500);
    }
    ASSERT_TRUE(Ended) << "still running after close\n" << Console->Output().toStdString();
    EXPECT_LT(Timer.elapsed(), 10000);
    EXPECT_EQ(Console->Process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(Console->Process.exitCode(), 0);
    // The log file holds whole lines only.
    EXPECT_TRUE(LogText().endsWith(QStringLiteral("\r\n")));
    SetKiosks("hang=0");
}

TEST_F(EndToEndTest, AcceptReachesTheKioskWithTheOperatorFoundAtStartUp) {
    StartKiosks();
    StartConsole();
    QString Kiosk, Id;
    WaitForShownTask(Kiosk, Id);
    QThread::msleep(700); // past the guard against clicks meant for the task before
    ClickAt(176, 486);
    ASSERT_TRUE(Simulator->WaitForOutput(
        QRegularExpression(QStringLiteral("decision kiosk \\d \\(") +
                           QRegularExpression::escape(Kiosk) + QStringLiteral("\\) id=") +
                           QRegularExpression::escape(Id) +
                           QStringLiteral(" action=accept operator_id=5\\b")),
        10000))
        << Simulator->Output().toStdString();
    EXPECT_TRUE(WaitUntil(
        [&] {
            return LogText().contains(QStringLiteral("Id: ") + Id +
                                      QStringLiteral(" Action: accept"));
        },
        5000));
    Console->Stop();
}

// A kiosk answering over HTTPS with a certificate of a private authority, named in the
// settings, polled by a request thread per poll as the settings ask: its task is shown and the
// decision reaches it.
TEST_F(EndToEndTest, HttpsKioskTrustedThroughTheSettingsWithRequestThreads) {
    const KioskTest::TTestCertificates Certificates =
        KioskTest::MakeTestCertificates(Dir.filePath(QStringLiteral("certificates")));
    ASSERT_TRUE(Certificates.Error.isEmpty()) << Certificates.Error.toStdString();
    WriteFile(QStringLiteral("tolmar_facematch.ini"),
              "[kiosks]\r\ncafile=" + Certificates.Authority.toUtf8() +
                  "\r\nrequest_threads=1\r\n");
    StartKiosks(1, QStringLiteral("interval=300"),
                {QStringLiteral("--tls"), Certificates.GoodCert + "," + Certificates.GoodKey});
    StartConsole();
    QString Kiosk, Id;
    WaitForShownTask(Kiosk, Id);
    QThread::msleep(700); // past the guard against clicks meant for the task before
    ClickAt(176, 486);
    ASSERT_TRUE(Simulator->WaitForOutput(
        QRegularExpression(QStringLiteral("decision kiosk 0 \\(Киоск 1\\) id=") +
                           QRegularExpression::escape(Id) + QStringLiteral(" action=accept")),
        10000))
        << Simulator->Output().toStdString();
    EXPECT_FALSE(LogText().contains(QStringLiteral("Получили ошибку от киоска")))
        << LogText().toStdString();
    Console->Stop();
}

TEST_F(EndToEndTest, AssignedOperatorButtonSendsItsOperator) {
    WriteFile(QStringLiteral("windows.json"),
              "\xEF\xBB\xBF{\"windows\":[{\"id\":0,\"active\":true,\"operator_id\":\"17\","
              "\"operator_name\":\"Старший смены\"},{\"id\":1,\"active\":false},{\"id\":2,"
              "\"active\":false}]}\r\n");
    StartKiosks();
    StartConsole();
    QString Kiosk, Id;
    WaitForShownTask(Kiosk, Id);
    EXPECT_EQ(Title(), QStringLiteral("Толмар – модуль подтверждения личности: ") + Kiosk +
                           QStringLiteral(" задание ") + Id);
    EXPECT_TRUE(LogText().contains(QStringLiteral("Используются кнопки для операторов")));
    QThread::msleep(500);
    Screenshot(QStringLiteral("console_e2e_buttons.png"));

    // Three buttons share the centre band (76.8 to 435.2) at the left, 113.76 wide.
    // The second one is empty: a click on it decides nothing.
    ClickAt(57, 256);
    QThread::msleep(1500);
    EXPECT_FALSE(Simulator->Output().contains(QStringLiteral("decision kiosk")));
    // The first one carries operator 17.
    ClickAt(57, 127);
    ASSERT_TRUE(Simulator->WaitForOutput(
        QRegularExpression(QStringLiteral("id=") + QRegularExpression::escape(Id) +
                           QStringLiteral(" action=accept operator_id=17\\b")),
        10000))
        << Simulator->Output().toStdString();
    Console->Stop();
}

TEST_F(EndToEndTest, VersionIsAnsweredWithoutWindowGuardOrLog) {
    // Without a display a window could not even be tried: the answer comes before any.
    QProcessEnvironment NoDisplay = Env;
    NoDisplay.remove(QStringLiteral("DISPLAY"));
    const QByteArray Expected = QByteArrayLiteral("tolmar_facematch " CONSOLE_TEST_VERSION "\n");
    auto AskVersion = [&](const QProcessEnvironment& With) {
        QProcess P;
        P.setProcessEnvironment(With);
        P.start(Program, {QStringLiteral("--version")});
        EXPECT_TRUE(P.waitForFinished(10000));
        EXPECT_EQ(P.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
        EXPECT_EQ(P.readAllStandardOutput(), Expected);
    };
    AskVersion(NoDisplay);
    EXPECT_FALSE(QFileInfo::exists(Dir.filePath(QStringLiteral("logs"))));

    // While a console holds the single-instance lock, the answer neither brings it forward nor
    // starts a log file of its own (every start of the console does).
    StartConsole();
    const QDir Logs(Dir.filePath(QStringLiteral("logs")));
    ASSERT_TRUE(WaitUntil([&] { return !Logs.entryList(QDir::Files).isEmpty(); }, 10000));
    const QStringList Before = Logs.entryList(QDir::Files, QDir::Name);
    AskVersion(Env);
    AskVersion(NoDisplay);
    QThread::msleep(500);
    EXPECT_EQ(Logs.entryList(QDir::Files, QDir::Name), Before);
    EXPECT_EQ(Console->Process.state(), QProcess::Running);
    Console->Stop();
}

// The _NET_WM_STATE atoms of a window, as the window manager keeps them ("" for none).
QString WindowState(const QString& Window, const QProcessEnvironment& Env) {
    return RunTool(QStringLiteral("xprop"),
                   {QStringLiteral("-id"), Window, QStringLiteral("_NET_WM_STATE")}, Env);
}

// Full screen under a real window manager: the operator maximises, decides (the window is
// minimised), and the next task brings the window back, full screen again.
TEST_F(EndToEndTest, NextTaskBringsAFullScreenWindowBackUnderAWindowManager) {
    QString Output;
    const std::unique_ptr<TChild> WindowManager = StartWindowManager(Env, Output);
    ASSERT_NE(WindowManager, nullptr) << Output.toStdString();
    StartKiosks(1);
    StartConsole();
    QString Kiosk, Id;
    WaitForShownTask(Kiosk, Id);
    SetKiosks("interval=600000", 1); // no further task until the test asks for one

    RunTool(QStringLiteral("wmctrl"),
            {QStringLiteral("-i"), QStringLiteral("-r"), WindowId(), QStringLiteral("-b"),
             QStringLiteral("add,maximized_vert,maximized_horz")},
            Env);
    QString Window;
    ASSERT_TRUE(WaitUntil(
        [&] {
            Window = WindowId();
            return !Window.isEmpty() &&
                   WindowState(Window, Env).contains(QStringLiteral("_NET_WM_STATE_FULLSCREEN"));
        },
        15000))
        << WindowState(Window, Env).toStdString();
    QThread::msleep(500);
    Screenshot(QStringLiteral("console_e2e_fullscreen.png"));

    // Reject, at the right of the bottom band of the 1024 x 768 screen.
    ClickAt(1000, 740);
    ASSERT_TRUE(Simulator->WaitForOutput(QRegularExpression(QStringLiteral("id=") +
                                                            QRegularExpression::escape(Id) +
                                                            QStringLiteral(" action=reject\\b")),
                                         10000))
        << Simulator->Output().toStdString();
    ASSERT_TRUE(WaitUntil(
        [&] { return WindowState(Window, Env).contains(QStringLiteral("_NET_WM_STATE_HIDDEN")); },
        10000))
        << WindowState(Window, Env).toStdString();

    httplib::Client Control("127.0.0.1", ControlPort);
    ASSERT_TRUE(Control.Post("/_sim/kiosk/0/offer"));
    QString NextKiosk, NextId;
    QRegularExpression Shown(QStringLiteral(": (Киоск \\d) задание (\\S+)$"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            const QRegularExpressionMatch Match = Shown.match(
                RunTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), Window}, Env));
            return Match.hasMatch() && Match.captured(2) != Id;
        },
        30000))
        << LogText().toStdString();
    EXPECT_TRUE(WaitUntil(
        [&] {
            const QString State = WindowState(Window, Env);
            return !State.contains(QStringLiteral("_NET_WM_STATE_HIDDEN")) &&
                   State.contains(QStringLiteral("_NET_WM_STATE_FULLSCREEN"));
        },
        10000))
        << WindowState(Window, Env).toStdString();
    QThread::msleep(500);
    Screenshot(QStringLiteral("console_e2e_fullscreen_back.png"));
    Console->Stop();
    WindowManager->Stop();
}

// A kiosk that answers its status check with something other than "ok" is polled at its pace all
// the while: when, after five seconds of it, the kiosk answers "ok" and offers a task, the task
// is on display within about one pace, not after a wait that grew with every wrong answer (by
// then 8 s). Its "не отвечает на пинг" line is written once.
TEST_F(EndToEndTest, KioskAnsweringNotOkIsPolledAtItsPaceAndItsTaskComesAtOnce) {
    WriteFile(QStringLiteral("tolmar_facematch.ini"), "[kiosks]\r\npoll_pause_ms=250\r\n");
    StartKiosks(1, QStringLiteral("status=busy,tasks=0"));
    StartConsole();
    httplib::Client Control("127.0.0.1", ControlPort);
    const auto TaskFetches = [&]() -> qint64 {
        const auto Result = Control.Get("/_sim/kiosks");
        if (!Result || Result->status != 200) {
            return -1;
        }
        const QJsonArray Kiosks =
            QJsonDocument::fromJson(QByteArray::fromStdString(Result->body)).array();
        return Kiosks.at(0)[QStringLiteral("requests")][QStringLiteral("task")].toInteger(-1);
    };
    ASSERT_TRUE(WaitUntil([&] { return TaskFetches() >= 1; }, 20000)) << LogText().toStdString();
    QElapsedTimer Busy;
    Busy.start();
    // The kiosk recovers right after a whole poll (status check and task fetch), the first one
    // after five seconds of "busy".
    qint64 Seen = TaskFetches();
    ASSERT_TRUE(WaitUntil(
        [&] {
            const qint64 Now = TaskFetches();
            const bool Polled = Now > Seen;
            Seen = Now;
            return Polled && Busy.elapsed() >= 5000;
        },
        40000));
    SetKiosks("status=ok&tasks=1", 1);
    QElapsedTimer Recovered;
    Recovered.start();
    QString Kiosk, Id;
    WaitForShownTask(Kiosk, Id);
    const qint64 Late = Recovered.elapsed();
    EXPECT_EQ(Kiosk, QStringLiteral("Киоск 1"));
    EXPECT_LT(Late, 4000) << "the task came " << Late << " ms after the kiosk recovered, after "
                          << Busy.elapsed() - Late << " ms of \"busy\"";
    const QString Line = QStringLiteral(
        R"(Киоск 1 не отвечает на пинг. Вернулся ответ: {"status":"busy","kiosk":"Киоск 1"})");
    EXPECT_EQ(LogText().count(Line), 1) << LogText().toStdString();
    Console->Stop();
}

} // namespace
