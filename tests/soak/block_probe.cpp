// Block probe: the console's window (offscreen) against simulated kiosks that change their ways
// every 150 ms, while the window's thread is held for BLOCK seconds as a decision post to a
// silent kiosk holds it. Reports the memory once a second from a thread of its own.
//   block_probe SIM KIOSKS BLOCK
#include "process_memory.h"
#include "console/app/console_app.h"
#include "console/main_form.h"
#include "platform/app_paths.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <sys/prctl.h>
#include <csignal>
#include <unistd.h>

namespace {
// Query strings for the control port. The first three are the same and name every setting the
// others switch, so they undo earlier changes; the repetition makes a return to normal more likely
// than any one fault.
const char* const Modes[] = {
    "status=ok&html=0&malformed=0&delay=0&hang=0&refuse=0&spaced=0&charset=utf-8",
    "status=ok&html=0&malformed=0&delay=0&hang=0&refuse=0&spaced=0&charset=utf-8",
    "status=ok&html=0&malformed=0&delay=0&hang=0&refuse=0&spaced=0&charset=utf-8",
    "status=ok&delay=800",
    "status=error",
    "html=1",
    "malformed=1",
    "refuse=1",
    "hang=1",
    "spaced=1&charset=windows-1251",
};
} // namespace

int main(int argc, char* argv[]) {
    // Qt picks its platform plugin while QApplication is constructed, so this must come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication Application(argc, argv);
    if (argc != 4)
        return 2;
    const QString SimPath = QString::fromLocal8Bit(argv[1]);
    const int Kiosks = std::atoi(argv[2]);
    const int Block = std::atoi(argv[3]);
    QTemporaryDir Dir;
    Platform::SetExecutableFilePathForTesting(Dir.filePath(QStringLiteral("tolmar_facematch")));
    {
        // The inner scope destroys both files, and so writes them out, before the console starts.
        QFile Ini(Dir.filePath(QStringLiteral("tolmar_facematch.ini")));
        Ini.open(QIODevice::WriteOnly);
        Ini.write("[setup]\nplay_sound=0\n");
        QFile Staff(Dir.filePath(QStringLiteral("staff.txt")));
        Staff.open(QIODevice::WriteOnly);
        Staff.write("7701=probe_operator\r\n");
    }
    // Matches the name given to 7701 in the staff list above.
    qputenv("USERNAME", "probe_operator");
    QProcess Sim;
    // Runs in the child before the simulator is executed. The kernel then sends it SIGTERM when
    // its parent dies, even after a crash that runs no destructors.
    Sim.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    Sim.start(SimPath, {QStringLiteral("--kiosks"), QString::number(Kiosks),
                        QStringLiteral("--all"), QStringLiteral("interval=300,hold=400"),
                        QStringLiteral("--write-kiosks-xml"), Dir.filePath("kiosks.xml")});
    QByteArray Out;
    QUrl Control;
    // Waits at most 150 times 200 ms, about 30 s. The simulator prints its control line before
    // "ready", so the address is in Out once the loop has seen that word.
    for (int I = 0; I < 150 && !Out.contains("ready\n"); ++I) {
        Sim.waitForReadyRead(200);
        Out += Sim.readAllStandardOutput();
    }
    for (const QByteArray& Line : Out.split('\n'))
        if (Line.startsWith("control "))
            Control = QUrl(QString::fromUtf8(Line.mid(8).trimmed()));
    // Control stays a default, invalid URL when no control line came.
    if (!Control.isValid())
        return 3;
    QObject::connect(&Sim, &QProcess::readyReadStandardOutput,
                     [&] { Sim.readAllStandardOutput(); });
    // Never freed: the probe ends with _exit, as the program does.
    auto* App = new TConsoleApp();
    App->AppMutexName = QStringLiteral("block-probe-") + QString::number(::getpid());
    App->Start();
    App->MainForm->show();

    std::atomic<bool> Stop{false};
    // Runs beside the window's thread, so the kiosks keep changing while that thread is held.
    std::thread Chaos([&] {
        httplib::Client Client(Control.host().toStdString(), Control.port());
        // The fixed seed repeats the same sequence of kiosks and changes in each run.
        std::mt19937 R(20261215);
        while (!Stop.load()) {
            const std::string Base = "/_sim/kiosk/" + std::to_string(R() % unsigned(Kiosks));
            // 0 to 9 choose an entry of Modes, so 3 changes in 12 restore normal behaviour; 10 and
            // 11 withdraw or offer a task.
            const unsigned Pick = R() % 12;
            if (Pick == 10)
                Client.Post(Base + "/withdraw", "", "text/plain");
            else if (Pick == 11)
                Client.Post(Base + "/offer", "", "text/plain");
            else
                Client.Post(Base + "?" + Modes[Pick % std::size(Modes)], "", "text/plain");
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
    });
    QElapsedTimer Clock;
    Clock.start();
    std::atomic<int> Phase{0}; // 0 before, 1 blocked, 2 after
    // A QTimer would fall silent during the block, as its event loop is held; a thread keeps
    // sampling.
    std::thread Sampler([&] {
        long Max[3] = {0, 0, 0};
        long AtBlock = 0, AtRelease = 0;
        int LastPhase = 0;
        while (!Stop.load()) {
            const long Rss = RssKb();
            const int P = Phase.load();
            // The phase is compared with that of the previous sample, so AtBlock and AtRelease are
            // read up to about a second after the change itself.
            if (P == 1 && LastPhase == 0)
                AtBlock = Rss;
            if (P == 2 && LastPhase == 1)
                AtRelease = Rss;
            LastPhase = P;
            Max[P] = std::max(Max[P], Rss);
            std::printf("t=%5.1f s phase=%d rss=%ld KiB\n", double(Clock.elapsed()) / 1000, P, Rss);
            std::fflush(stdout);
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        std::printf("peak before block %ld KiB; at block start %ld; peak while blocked %ld; "
                    "at release %ld; peak after release %ld\n",
                    Max[0], AtBlock, Max[1], AtRelease, Max[2]);
        std::fflush(stdout);
    });
    QTimer::singleShot(10000, [&] {
        Phase = 1;
        // Sleeping inside the timer's callback stops all event handling, which is the condition
        // being measured.
        std::this_thread::sleep_for(std::chrono::seconds(Block)); // the window's thread held
        Phase = 2;
        // Counted from the release, so BLOCK = 20 gives a run of about 10 + 20 + 15 = 45 s.
        QTimer::singleShot(15000, [&] { Application.quit(); });
    });
    Application.exec();
    // Both threads use local variables of main by reference and must be joined before it ends.
    Stop = true;
    Chaos.join();
    Sampler.join();
    Sim.kill();
    Sim.waitForFinished(3000);
    // _exit does not flush the stdio buffers, so this has to come before it.
    std::fflush(nullptr);
    _exit(0);
}
