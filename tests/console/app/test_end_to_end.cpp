// The real program under a private X server against the kiosk simulator.

#include "x11_test_client.h"
#include "xvfb_display.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <memory>

namespace {

const QString CONSOLE = QStringLiteral(TEST_BINARY_DIR "/src/console/tolmar_facematch");
const QString SIMULATOR = QStringLiteral(TEST_BINARY_DIR "/tools/kiosk_sim");
const QString ARTEFACTS = QStringLiteral(TEST_BINARY_DIR "/artifacts");

bool WaitUntil(const std::function<bool()>& Condition, int TimeoutMs) {
    QElapsedTimer Timer;
    Timer.start();
    while (!Condition()) {
        if (Timer.elapsed() > TimeoutMs) {
            return false;
        }
        QThread::msleep(100);
    }
    return true;
}

// A child process whose merged output is collected as it comes.
class TChild {
public:
    TChild(const QString& Program, const QStringList& Args, const QProcessEnvironment& Env,
           const QString& WorkDir = QString()) {
        Process.setProgram(Program);
        Process.setArguments(Args);
        Process.setProcessEnvironment(Env);
        if (!WorkDir.isEmpty()) {
            Process.setWorkingDirectory(WorkDir);
        }
        Process.setProcessChannelMode(QProcess::MergedChannels);
        Process.start();
        Process.waitForStarted(10000);
    }
    ~TChild() { Stop(); }
    void Stop() {
        if (Process.state() != QProcess::NotRunning) {
            Process.terminate();
            if (!Process.waitForFinished(5000)) {
                Process.kill();
                Process.waitForFinished(5000);
            }
        }
    }
    QString Output() {
        Process.waitForReadyRead(20);
        Text += QString::fromUtf8(Process.readAll());
        return Text;
    }
    bool WaitForOutput(const QRegularExpression& Pattern, int TimeoutMs,
                       QRegularExpressionMatch* Match = nullptr) {
        return WaitUntil(
            [&] {
                QRegularExpressionMatch M = Pattern.match(Output());
                if (M.hasMatch() && Match != nullptr) {
                    *Match = M;
                }
                return M.hasMatch();
            },
            TimeoutMs);
    }
    QProcess Process;

private:
    QString Text;
};

QString RunTool(const QString& Program, const QStringList& Args, const QProcessEnvironment& Env) {
    QProcess P;
    P.setProcessEnvironment(Env);
    P.start(Program, Args);
    if (!P.waitForFinished(10000)) {
        P.kill();
        P.waitForFinished(2000);
    }
    return QString::fromUtf8(P.readAllStandardOutput()).trimmed();
}

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QCoreApplication::instance() == nullptr) {
            static int Argc = 1;
            static char Name[] = "console_e2e";
            static char* Argv[] = {Name, nullptr};
            App = std::make_unique<QCoreApplication>(Argc, Argv);
        }
        ASSERT_TRUE(QFile::exists(CONSOLE));
        ASSERT_TRUE(QFile::exists(SIMULATOR));
        QString Error;
        ASSERT_TRUE(Display.Start(Error)) << Error.toStdString();
        Env = QProcessEnvironment::systemEnvironment();
        Env.insert(QStringLiteral("DISPLAY"), Display.Name());
        Env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        Env.insert(QStringLiteral("USERNAME"), QStringLiteral("Оператор"));
        Env.insert(QStringLiteral("USERDOMAIN"), QStringLiteral("ТЕСТ"));
        // The program lives in a folder of its own with its files beside it.
        Program = Dir.filePath(QStringLiteral("tolmar_facematch"));
        ASSERT_TRUE(QFile::copy(CONSOLE, Program));
        QFile::setPermissions(Program, QFile::permissions(CONSOLE));
        WriteFile(QStringLiteral("staff.txt"), "5=Оператор\r\n17=Старший смены\r\n");
        QDir().mkpath(ARTEFACTS);
    }

    void WriteFile(const QString& Name, const QByteArray& Bytes) {
        QFile File(Dir.filePath(Name));
        ASSERT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
        File.write(Bytes);
    }

    // Starts simulated kiosks (three unless told) and writes kiosks.xml beside the program.
    void StartKiosks(int Count = 3) {
        Simulator = std::make_unique<TChild>(
            SIMULATOR,
            QStringList{QStringLiteral("--kiosks"), QString::number(Count), QStringLiteral("--all"),
                        QStringLiteral("interval=300"), QStringLiteral("--write-kiosks-xml"),
                        Dir.filePath(QStringLiteral("kiosks.xml"))},
            Env);
        QRegularExpressionMatch Control;
        ASSERT_TRUE(Simulator->WaitForOutput(
            QRegularExpression(QStringLiteral("control http://127\\.0\\.0\\.1:(\\d+)")), 15000,
            &Control))
            << Simulator->Output().toStdString();
        ControlPort = Control.captured(1).toInt();
        ASSERT_TRUE(
            Simulator->WaitForOutput(QRegularExpression(QStringLiteral("\\bready\\b")), 15000));
    }

    void StartConsole() {
        Console = std::make_unique<TChild>(Program, QStringList{}, Env, QDir::tempPath());
        ASSERT_TRUE(WaitUntil([&] { return !WindowId().isEmpty(); }, 20000))
            << Console->Output().toStdString();
    }

    // The console's window on the display (empty while there is none).
    QString WindowId() {
        const QStringList Ids =
            RunTool(QStringLiteral("xdotool"),
                    {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                     QStringLiteral("--pid"), QString::number(Console->Process.processId())},
                    Env)
                .split(u'\n', Qt::SkipEmptyParts);
        return Ids.isEmpty() ? QString() : Ids.last();
    }
    QString Title() {
        return RunTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), WindowId()},
                       Env);
    }

    void ClickAt(int X, int Y) {
        RunTool(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QStringLiteral("--window"), WindowId(),
                 QString::number(X), QString::number(Y), QStringLiteral("click"),
                 QStringLiteral("1")},
                Env);
    }

    void Screenshot(const QString& Name) {
        const QString File = ARTEFACTS + QLatin1Char('/') + Name;
        QFile::remove(File);
        RunTool(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), File},
                Env);
        EXPECT_GT(QFileInfo(File).size(), 1000) << File.toStdString();
    }

    QString LogText() {
        QString Text;
        const QDir Logs(Dir.filePath(QStringLiteral("logs")));
        for (const QString& Name :
             Logs.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
            QFile File(Logs.filePath(Name));
            if (File.open(QIODevice::ReadOnly)) {
                Text += QString::fromUtf8(File.readAll());
            }
        }
        return Text;
    }

    void SetKiosks(const char* Settings, int Count = 3) {
        httplib::Client Client("127.0.0.1", ControlPort);
        for (int I = 0; I < Count; ++I) {
            const std::string Path = "/_sim/kiosk/" + std::to_string(I) + "?" + Settings;
            auto Result = Client.Post(Path.c_str());
            ASSERT_TRUE(Result) << Path;
        }
    }

    // Waits for the title of a shown task; returns the kiosk name and the task id.
    void WaitForShownTask(QString& Kiosk, QString& Id) {
        QRegularExpression Shown(QStringLiteral(": (Киоск \\d) задание (\\S+)$"));
        QRegularExpressionMatch Match;
        ASSERT_TRUE(WaitUntil(
            [&] {
                Match = Shown.match(Title());
                return Match.hasMatch();
            },
            30000))
            << Title().toStdString() << "\n"
            << LogText().toStdString();
        Kiosk = Match.captured(1);
        Id = Match.captured(2);
    }

    std::unique_ptr<QCoreApplication> App;
    TXvfbDisplay Display;
    QTemporaryDir Dir;
    QString Program;
    QProcessEnvironment Env;
    std::unique_ptr<TChild> Simulator;
    std::unique_ptr<TChild> Console;
    int ControlPort = 0;
};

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
    QThread::msleep(300);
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
    TChild WindowManager(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}, Env);
    ASSERT_TRUE(WaitUntil(
        [&] { return !RunTool(QStringLiteral("wmctrl"), {QStringLiteral("-m")}, Env).isEmpty(); },
        15000))
        << WindowManager.Output().toStdString();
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
    WindowManager.Stop();
}

} // namespace
