#pragma once

// The real program under a private X server against the kiosk simulator: the fixture that
// starts them, shared by the end-to-end test files.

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

// CONSOLE_E2E_PROGRAM names another build of the program (to make a reference screenshot).
const QString CONSOLE = qEnvironmentVariable(
    "CONSOLE_E2E_PROGRAM", QStringLiteral(TEST_BINARY_DIR "/src/console/tolmar_facematch"));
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

// openbox on the display Env names, once it answers wmctrl. Null when it has not answered
// within 15 s; Output then says what it printed.
[[maybe_unused]] std::unique_ptr<TChild> StartWindowManager(const QProcessEnvironment& Env,
                                                            QString& Output) {
    auto Manager = std::make_unique<TChild>(QStringLiteral("openbox"),
                                            QStringList{QStringLiteral("--sm-disable")}, Env);
    if (!WaitUntil(
            [&] {
                return !RunTool(QStringLiteral("wmctrl"), {QStringLiteral("-m")}, Env).isEmpty();
            },
            15000)) {
        Output = Manager->Output();
        return nullptr;
    }
    return Manager;
}

// The test's own event loop, made once per test program; null when one is there already.
[[maybe_unused]] std::unique_ptr<QCoreApplication> MakeCoreApplication() {
    if (QCoreApplication::instance() != nullptr) {
        return nullptr;
    }
    static int Argc = 1;
    static char Name[] = "console_e2e";
    static char* Argv[] = {Name, nullptr};
    return std::make_unique<QCoreApplication>(Argc, Argv);
}

// What the program under test runs with: the test's display, the X11 platform, no session bus,
// a Russian operator and domain, and a single-instance lock of the test program's own.
[[maybe_unused]] QProcessEnvironment ProgramEnvironment(const QString& Display) {
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert(QStringLiteral("DISPLAY"), Display);
    Env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    Env.insert(QStringLiteral("USERNAME"), QStringLiteral("Оператор"));
    Env.insert(QStringLiteral("USERDOMAIN"), QStringLiteral("ТЕСТ"));
    // No session bus: without one libdbus starts its own by forking the program, and under the
    // address sanitizer a child forked while another thread holds the sanitizer's lock spins
    // for ever, holding up the program that waits for it (a console stuck in its start-up and
    // a process left burning a processor). An address that cannot be connected to fails at
    // once.
    Env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=/dev/null/no-session-bus"));
    // A single-instance lock of this test program's own: test runs of other checkouts on the
    // same machine start their consoles beside it.
    Env.insert(QStringLiteral("TOLMAR_TEST_INSTANCE"),
               QStringLiteral("e2e-%1").arg(QCoreApplication::applicationPid()));
    return Env;
}

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        App = MakeCoreApplication();
        ASSERT_TRUE(QFile::exists(CONSOLE));
        ASSERT_TRUE(QFile::exists(SIMULATOR));
        QString Error;
        ASSERT_TRUE(Display.Start(Error)) << Error.toStdString();
        Env = ProgramEnvironment(Display.Name());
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
    // All: settings for every kiosk; Extra: further simulator options.
    void StartKiosks(int Count = 3, const QString& All = QStringLiteral("interval=300"),
                     const QStringList& Extra = {}) {
        Simulator = std::make_unique<TChild>(
            SIMULATOR,
            QStringList{QStringLiteral("--kiosks"), QString::number(Count), QStringLiteral("--all"),
                        All, QStringLiteral("--write-kiosks-xml"),
                        Dir.filePath(QStringLiteral("kiosks.xml"))} +
                Extra,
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

    // The log files' text, oldest first. Fallback copies (the current name + 32 hex digits,
    // written whole when a save of the current file failed) are left out: the current file
    // gets every line they hold at a later save, so they would count lines twice.
    QString LogText() {
        QString Text;
        const QDir Logs(Dir.filePath(QStringLiteral("logs")));
        static const QRegularExpression Fallback(QStringLiteral("[0-9a-f]{32}\\.log$"));
        for (const QString& Name :
             Logs.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
            if (Fallback.match(Name).hasMatch()) {
                continue;
            }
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

} // namespace
