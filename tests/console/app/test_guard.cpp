// The single-instance guard with real processes.

#include "xvfb_display.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The path is joined from string literals while compiling, so TEST_BINARY_DIR has to be a quoted
// literal.
const QString PROBE = QStringLiteral(TEST_BINARY_DIR "/tests/console/guard_probe");
const QString MESSAGE = QStringLiteral("Приложение уже запущено, но не удалось активировать окно");

// One run of the probe program.
class TProbe {
public:
    // Starts the process without waiting for it; a program that cannot start ends up as
    // NotRunning, which both wait methods treat as an end.
    TProbe(const QString& Program, const QStringList& Args,
           const QProcessEnvironment& Env = QProcessEnvironment::systemEnvironment()) {
        Process.setProgram(Program);
        Process.setArguments(Args);
        Process.setProcessEnvironment(Env);
        // Both output channels land in one text, so a check for a word covers stderr too.
        Process.setProcessChannelMode(QProcess::MergedChannels);
        Process.start();
    }
    // An ASSERT that leaves a test early still ends its probes here, so none stays behind holding
    // the lock.
    ~TProbe() {
        if (Process.state() != QProcess::NotRunning) {
            Process.kill();
            Process.waitForFinished(5000);
        }
    }

    // Waits (at most TimeoutMs) until the output holds Text.
    bool WaitForOutput(const QString& Text, int TimeoutMs = 10000) {
        // Output only grows, so text read by an earlier call is found at once. Otherwise the loop
        // reads in slices of at most 50 ms until the text, the time limit or the end of the
        // process.
        QElapsedTimer Timer;
        Timer.start();
        while (!Output.contains(Text) && Timer.elapsed() < TimeoutMs) {
            Process.waitForReadyRead(50);
            Output += QString::fromUtf8(Process.readAll());
            if (Process.state() == QProcess::NotRunning) {
                // A process that has ended writes nothing more: take what is still buffered and
                // stop, instead of using up the time limit.
                Output += QString::fromUtf8(Process.readAll());
                break;
            }
        }
        return Output.contains(Text);
    }
    bool WaitForExit(int TimeoutMs = 10000) {
        // The state is tested first because waitForFinished returns false for a process that has
        // already finished.
        const bool Ended =
            Process.state() == QProcess::NotRunning || Process.waitForFinished(TimeoutMs);
        Output += QString::fromUtf8(Process.readAll());
        return Ended;
    }
    QString Text() const { return Output; }
    int ExitCode() const { return Process.exitCode(); }
    QProcess Process;

private:
    QString Output;
};

// Gives each test its own lock name, a temporary folder for renamed probes and an environment
// without a display.
class GuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QCoreApplication::instance() == nullptr) {
            // QCoreApplication keeps a reference to the count and the pointer to the arguments, so
            // these must outlive it; locals of SetUp would not.
            static int Argc = 1;
            static char Name[] = "guard_tests";
            static char* Argv[] = {Name, nullptr};
            App = std::make_unique<QCoreApplication>(Argc, Argv);
        }
        ASSERT_TRUE(QFile::exists(PROBE));
        // Process id and test name keep the lock apart from other tests and parallel runs: process
        // 812 in the first test gets
        // "Global\guard-test-812-SecondStartRestoresTheFirstWindowAndEnds".
        Lock = QStringLiteral("Global\\guard-test-%1-%2")
                   .arg(QCoreApplication::applicationPid())
                   .arg(::testing::UnitTest::GetInstance()->current_test_info()->name());
        Env = QProcessEnvironment::systemEnvironment();
        // Offscreen and without DISPLAY, probes have no X server on which to find each other's
        // windows; the title test sets both again in its own copy.
        Env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        Env.remove(QStringLiteral("DISPLAY"));
    }

    // A copy of the probe under another executable file name.
    QString ProbeCopy(const QString& FileName) {
        const QString Copy = Dir.filePath(FileName);
        EXPECT_TRUE(QFile::copy(PROBE, Copy));
        // The copy needs the probe's execute permission to be started.
        QFile::setPermissions(Copy, QFile::permissions(PROBE));
        return Copy;
    }

    std::unique_ptr<QCoreApplication> App;
    QTemporaryDir Dir;
    QString Lock;
    QProcessEnvironment Env;
};

TEST_F(GuardTest, SecondStartRestoresTheFirstWindowAndEnds) {
    TProbe First(PROBE, {Lock, QStringLiteral("minimized")}, Env);
    // HOLDING has to be seen before the second start, otherwise either process could win the lock.
    ASSERT_TRUE(First.WaitForOutput(QStringLiteral("HOLDING"))) << First.Text().toStdString();
    TProbe Second(PROBE, {Lock}, Env);
    // Once the process has ended its output is complete, so the absence of MESSAGE below is
    // conclusive.
    ASSERT_TRUE(Second.WaitForExit()) << Second.Text().toStdString();
    EXPECT_TRUE(Second.Text().contains(QStringLiteral("TERMINATE")));
    EXPECT_FALSE(Second.Text().contains(QStringLiteral("MESSAGE")));
    EXPECT_EQ(Second.ExitCode(), 0);
    // The first process reports in its own time, perhaps after the second has ended, hence a wait
    // and not a plain check. It started minimized, so minimized=0 shows that its window was
    // restored.
    EXPECT_TRUE(First.WaitForOutput(QStringLiteral("ACTIVATED minimized=0")))
        << First.Text().toStdString();
    EXPECT_EQ(First.Process.state(), QProcess::Running);
}

// Two copies of the program hold two locks (test runs side by side): a second start under one
// lock brings forward the window of the copy that holds that lock, never the other's.
TEST_F(GuardTest, SecondStartBringsForwardOnlyTheHolderOfItsOwnLock) {
    const QString OtherLock = Lock + QStringLiteral("-other");
    TProbe Other(PROBE, {OtherLock, QStringLiteral("minimized")}, Env);
    ASSERT_TRUE(Other.WaitForOutput(QStringLiteral("HOLDING"))) << Other.Text().toStdString();
    TProbe First(PROBE, {Lock, QStringLiteral("minimized")}, Env);
    ASSERT_TRUE(First.WaitForOutput(QStringLiteral("HOLDING"))) << First.Text().toStdString();
    TProbe Second(PROBE, {Lock}, Env);
    ASSERT_TRUE(Second.WaitForExit()) << Second.Text().toStdString();
    EXPECT_TRUE(Second.Text().contains(QStringLiteral("TERMINATE")));
    EXPECT_TRUE(First.WaitForOutput(QStringLiteral("ACTIVATED minimized=0")))
        << First.Text().toStdString();
    EXPECT_FALSE(Other.Text().contains(QStringLiteral("ACTIVATED"))) << Other.Text().toStdString();
}

TEST_F(GuardTest, LockIsFreeAgainWhenTheHolderEndsOrIsKilled) {
    // Both rounds use the same lock name. Next is destroyed at the end of a round, which kills it,
    // so the second round can take the lock again.
    for (bool Kill : {false, true}) {
        auto First = std::make_unique<TProbe>(PROBE, QStringList{Lock}, Env);
        ASSERT_TRUE(First->WaitForOutput(QStringLiteral("HOLDING")));
        if (Kill) {
            First->Process.kill(); // no chance to release anything itself
        } else {
            First->Process.terminate();
        }
        // The holder must be gone before Next starts, or Next would meet a lock still in use.
        ASSERT_TRUE(First->WaitForExit());
        TProbe Next(PROBE, {Lock}, Env);
        EXPECT_TRUE(Next.WaitForOutput(QStringLiteral("HOLDING"))) << Next.Text().toStdString();
    }
}

TEST_F(GuardTest, CopyUnderAnotherNameWithNoWindowToFindShowsTheMessage) {
    TProbe First(PROBE, {Lock}, Env);
    ASSERT_TRUE(First.WaitForOutput(QStringLiteral("HOLDING")));
    // Lock and environment are the same as the first probe's; only the executable's file name
    // differs.
    TProbe Copy(ProbeCopy(QStringLiteral("other_console")), {Lock}, Env);
    ASSERT_TRUE(Copy.WaitForExit()) << Copy.Text().toStdString();
    EXPECT_TRUE(Copy.Text().contains(QStringLiteral("MESSAGE ") + MESSAGE))
        << Copy.Text().toStdString();
    EXPECT_TRUE(Copy.Text().contains(QStringLiteral("TERMINATE")));
    EXPECT_FALSE(First.Text().contains(QStringLiteral("ACTIVATED")));
}

TEST_F(GuardTest, ExecutableNameIsComparedWithoutLetterCase) {
    TProbe First(PROBE, {Lock}, Env);
    ASSERT_TRUE(First.WaitForOutput(QStringLiteral("HOLDING")));
    // Differs from guard_probe in letter case alone, so a case-sensitive comparison would end in
    // the message.
    TProbe Copy(ProbeCopy(QStringLiteral("GUARD_PROBE")), {Lock}, Env);
    ASSERT_TRUE(Copy.WaitForExit());
    EXPECT_FALSE(Copy.Text().contains(QStringLiteral("MESSAGE"))) << Copy.Text().toStdString();
    EXPECT_TRUE(First.WaitForOutput(QStringLiteral("ACTIVATED")));
}

TEST_F(GuardTest, CopyFindsTheFirstWindowByTheApplicationTitleOnTheDisplay) {
    // Declared before the probes and so destroyed after them: the X server outlives its clients.
    TXvfbDisplay Display;
    QString Error;
    ASSERT_TRUE(Display.Start(Error)) << Error.toStdString();
    QProcessEnvironment X = Env;
    X.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    X.insert(QStringLiteral("DISPLAY"), Display.Name());
    // Both probes get the same title while their file names differ, which leaves the title as the
    // way to find the window.
    const QStringList Args = {Lock, QStringLiteral("title"), QStringLiteral("Консоль проверки")};
    TProbe First(PROBE, Args, X);
    ASSERT_TRUE(First.WaitForOutput(QStringLiteral("HOLDING"))) << First.Text().toStdString();
    TProbe Copy(ProbeCopy(QStringLiteral("renamed_console")), Args, X);
    ASSERT_TRUE(Copy.WaitForExit()) << Copy.Text().toStdString();
    EXPECT_TRUE(Copy.Text().contains(QStringLiteral("TERMINATE")));
    EXPECT_FALSE(Copy.Text().contains(QStringLiteral("MESSAGE"))) << Copy.Text().toStdString();

    // Without a window of that title the message is shown.
    TProbe Other(ProbeCopy(QStringLiteral("third_console")),
                 {Lock, QStringLiteral("title"), QStringLiteral("Другое окно")}, X);
    // The first probe still runs here, but under the other title.
    ASSERT_TRUE(Other.WaitForExit());
    EXPECT_TRUE(Other.Text().contains(QStringLiteral("MESSAGE ") + MESSAGE));
}

TEST_F(GuardTest, ATestBuildRunsASecondInstanceOnlyUnderAnotherInstanceName) {
    // A and B differ in this one variable and all probes share Lock, so a different outcome can
    // come only from the instance name.
    QProcessEnvironment A = Env;
    A.insert(QStringLiteral("TOLMAR_TEST_INSTANCE"), QStringLiteral("a"));
    QProcessEnvironment B = Env;
    B.insert(QStringLiteral("TOLMAR_TEST_INSTANCE"), QStringLiteral("b"));
    TProbe First(PROBE, {Lock}, A);
    ASSERT_TRUE(First.WaitForOutput(QStringLiteral("HOLDING"))) << First.Text().toStdString();
    // The same instance name: the guard holds as ever.
    TProbe Same(PROBE, {Lock}, A);
    ASSERT_TRUE(Same.WaitForExit()) << Same.Text().toStdString();
    EXPECT_TRUE(Same.Text().contains(QStringLiteral("TERMINATE"))) << Same.Text().toStdString();
    TProbe Other(PROBE, {Lock}, B);
#if defined(CONSOLE_TEST_INSTANCE)
    // First has not been stopped, so HOLDING here means two holders at the same time.
    EXPECT_TRUE(Other.WaitForOutput(QStringLiteral("HOLDING"))) << Other.Text().toStdString();
    EXPECT_EQ(Other.Process.state(), QProcess::Running);
#else
    // A build for operators ignores the variable: still one console per machine.
    ASSERT_TRUE(Other.WaitForExit()) << Other.Text().toStdString();
    EXPECT_TRUE(Other.Text().contains(QStringLiteral("TERMINATE"))) << Other.Text().toStdString();
#endif
}

} // namespace
