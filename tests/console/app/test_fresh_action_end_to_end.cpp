// No decision without a fresh action of the operator, in the real program under a window manager
// against the kiosk simulator, with the keyboard and mouse of the X server (xdotool): a key
// held from before the task came, a key the window gets to only after its thread stood still,
// and a click on an operator button around the moment the task comes on display decide nothing;
// a fresh key or click after the guard does, and the kiosk receives it.

#include "end_to_end_harness.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <sys/types.h>

namespace {

class FreshActionEndToEndTest : public EndToEndTest {
protected:
    void SetUp() override {
        EndToEndTest::SetUp();
        // The second configuration: operator buttons, the first one assigned.
        WriteFile(QStringLiteral("windows.json"),
                  "{\"windows\":[{\"id\":0,\"active\":true,\"operator_id\":\"17\","
                  "\"operator_name\":\"Старший смены\"},{\"id\":1,\"active\":false}]}\r\n");
        QString Output;
        WindowManager = StartWindowManager(Env, Output);
        ASSERT_NE(WindowManager, nullptr) << Output.toStdString();
        // One kiosk that offers nothing until told to.
        StartKiosks(
            1, QStringLiteral("interval=300,tasks=0"),
            {QStringLiteral("--decisions-file"), Dir.filePath(QStringLiteral("decisions.jsonl"))});
        StartConsole();
        Window = WindowId();
        Xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), Window});
    }
    void TearDown() override {
        if (Console != nullptr) {
            ::kill(static_cast<pid_t>(Console->Process.processId()), SIGCONT);
            Console->Stop();
        }
        if (WindowManager != nullptr) {
            WindowManager->Stop();
        }
    }

    void Xdotool(const QStringList& Args) { RunTool(QStringLiteral("xdotool"), Args, Env); }

    // Lets the kiosk offer its next task (Count tasks in all so far).
    void Offer(int Count) {
        SetKiosks(QStringLiteral("tasks=%1").arg(Count).toLatin1().constData(), 1);
    }
    // Waits, asking the X server as often as it answers, for the title of the task with this id:
    // returns as soon as it is on display.
    void WaitForTask(const QString& Id) {
        QElapsedTimer Clock;
        Clock.start();
        while (!Title().endsWith(QStringLiteral(" задание ") + Id) && Clock.elapsed() < 20000) {
        }
        ASSERT_TRUE(Title().endsWith(QStringLiteral(" задание ") + Id)) << Title().toStdString();
    }

    // The decisions the kiosk received, as the simulator recorded them.
    QList<QJsonObject> Received() {
        QList<QJsonObject> Lines;
        QFile File(Dir.filePath(QStringLiteral("decisions.jsonl")));
        if (File.open(QIODevice::ReadOnly)) {
            for (const QByteArray& Line : File.readAll().split('\n')) {
                if (!Line.trimmed().isEmpty()) {
                    Lines.append(QJsonDocument::fromJson(Line).object());
                }
            }
        }
        return Lines;
    }
    QString Body(int Index) {
        return Received().value(Index).value(QStringLiteral("body")).toString();
    }
    static QString Accept(const char* Id) {
        return QStringLiteral("{\"id\":\"%1\",\"action\":\"accept\",\"operator_id\":\"17\"}\r\n")
            .arg(QLatin1String(Id));
    }
    // Long enough for a decision to reach the kiosk, had one been made.
    static void Settle() { QThread::msleep(1500); }

    // Operator button 1 at the window's first size, in the window's own coordinates.
    static constexpr int BUTTON_X = 57;
    static constexpr int BUTTON_Y = 127;

    std::unique_ptr<TChild> WindowManager;
    QString Window;
};

// Key 1 (operator button 1) goes down while no task is on display and stays down, repeating,
// while the task comes; it comes up a second later. Nothing is decided. A press of it after the
// guard accepts.
TEST_F(FreshActionEndToEndTest, AKeyHeldFromBeforeTheTaskCameDecidesNothing) {
    Xdotool({QStringLiteral("keydown"), QStringLiteral("1")});
    Offer(1);
    WaitForTask(QStringLiteral("k1-0001"));
    QThread::msleep(1200); // past the X server's repeat delay: repeats come
    Xdotool({QStringLiteral("keyup"), QStringLiteral("1")});
    Settle();
    EXPECT_TRUE(Received().isEmpty()) << Body(0).toStdString();

    Xdotool({QStringLiteral("key"), QStringLiteral("1")});
    ASSERT_TRUE(WaitUntil([&] { return Received().size() == 1; }, 10000))
        << Simulator->Output().toStdString();
    EXPECT_EQ(Body(0), Accept("k1-0001"));
}

// The task comes on display and the window's thread stands still for a second (the process is
// stopped, as a loaded machine or a long task would hold it); key 1, pressed within the guard,
// reaches the window only afterwards. It decides nothing.
TEST_F(FreshActionEndToEndTest, AKeyTheWindowGetsToOnlyAfterAStallDecidesNothing) {
    Offer(1);
    WaitForTask(QStringLiteral("k1-0001"));
    const pid_t Pid = static_cast<pid_t>(Console->Process.processId());
    ASSERT_EQ(::kill(Pid, SIGSTOP), 0);
    Xdotool({QStringLiteral("key"), QStringLiteral("1")});
    QThread::msleep(1000);
    ASSERT_EQ(::kill(Pid, SIGCONT), 0);
    Settle();
    EXPECT_TRUE(Received().isEmpty()) << Body(0).toStdString();

    Xdotool({QStringLiteral("key"), QStringLiteral("1")});
    ASSERT_TRUE(WaitUntil([&] { return Received().size() == 1; }, 10000))
        << Simulator->Output().toStdString();
    EXPECT_EQ(Body(0), Accept("k1-0001"));
}

// Operator button 1 is on screen, dimmed, while no task is. The mouse button goes down on it
// before the task comes and up after: nothing. The kiosk withdraws that task and offers the
// next: a click that lands on the button as it comes on display decides nothing either. A click
// after the guard accepts in the button's operator's name.
TEST_F(FreshActionEndToEndTest, AClickOnAnOperatorButtonAsTheTaskComesDecidesNothing) {
    Xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), Window,
             QString::number(BUTTON_X), QString::number(BUTTON_Y)});
    Xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    Offer(1);
    WaitForTask(QStringLiteral("k1-0001"));
    QThread::msleep(800);
    Xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    Settle();
    EXPECT_TRUE(Received().isEmpty()) << Body(0).toStdString();

    httplib::Client Control("127.0.0.1", ControlPort);
    ASSERT_TRUE(Control.Post("/_sim/kiosk/0/withdraw"));
    Offer(2);
    WaitForTask(QStringLiteral("k1-0002"));
    Xdotool({QStringLiteral("click"), QStringLiteral("1")});
    Settle();
    EXPECT_TRUE(Received().isEmpty()) << Body(0).toStdString();

    Xdotool({QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(WaitUntil([&] { return Received().size() == 1; }, 10000))
        << Simulator->Output().toStdString();
    EXPECT_EQ(Body(0), Accept("k1-0002"));
}

} // namespace
