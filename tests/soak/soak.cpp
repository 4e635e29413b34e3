// Fault soak: the real console window (offscreen) against many simulated kiosks that misbehave
// at random, with a scripted operator deciding every task it shows. At the end it reports what
// happened and fails when a decision or a log line went missing.
//
//   soak --sim PATH/kiosk_sim [--seconds 60] [--kiosks 50] [--seed N]
#include "process_memory.h"
#include "console/app/console_app.h"
#include "console/main_form.h"
#include "console/widgets/rectangle.h"
#include "console/widgets/text.h"
#include "kiosk/kiosk.h"
#include "kiosk/task.h"
#include "logging/log_manager.h"
#include "platform/app_paths.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <thread>
#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

struct TOptions {
    QString Sim;
    int Seconds = 60;
    int Kiosks = 50;
    unsigned Seed = 20261215;
};

// Talks to the simulator's control port.
class TSimControl {
public:
    explicit TSimControl(const QUrl& Url) : Client(Url.host().toStdString(), Url.port()) {
        Client.set_connection_timeout(5);
        Client.set_read_timeout(10);
    }
    bool Post(const std::string& Path) {
        auto Result = Client.Post(Path, "", "text/plain");
        return Result && Result->status == 200;
    }
    QJsonArray Get(const std::string& Path) {
        auto Result = Client.Get(Path);
        if (!Result)
            return {};
        return QJsonDocument::fromJson(QByteArray::fromStdString(Result->body)).array();
    }

private:
    httplib::Client Client;
};

// What one kiosk may be told to do for a while.
const char* const Modes[] = {
    "status=ok,html=0,malformed=0,delay=0,hang=0,refuse=0,spaced=0,charset=utf-8",
    "status=ok,html=0,malformed=0,delay=0,hang=0,refuse=0,spaced=0,charset=utf-8",
    "status=ok,html=0,malformed=0,delay=0,hang=0,refuse=0,spaced=0,charset=utf-8",
    "status=ok,delay=800",           // slow
    "status=error",                  // an error status
    "html=1",                        // an HTML error page
    "malformed=1",                   // garbage instead of JSON
    "refuse=1",                      // connections refused
    "hang=1",                        // holds every request until told otherwise
    "spaced=1,charset=windows-1251", // another spelling of the same answers
};
const char* const Normal = Modes[0];

// Kiosks that misbehave all along, beside the ones above (the chaos leaves them as they are).
const char* const Hostile[] = {
    "refuse=1",               // switched off
    "hostile=huge-status",    // 60 MiB of [0,0,...] as its status
    "hostile=varying-status", // another 5 MB page every time
    "hostile=status-one",     // status 1
    "hostile=task-array",     // task [1]
    "hostile=repeat-task",    // the pending task again at every fetch
    "hang=1",                 // accepts and stays silent
    "hostile=control",        // ESC, NUL, U+2028 in the status and the task ids
    "hostile=photo-bomb",     // 5792x5792 JPEG photos
};

long CountEntries(const char* Path) {
    return static_cast<long>(QDir(QString::fromLatin1(Path))
                                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                                 .size());
}

double CpuSeconds() {
    rusage Usage{};
    ::getrusage(RUSAGE_SELF, &Usage);
    return static_cast<double>(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
           static_cast<double>(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication Application(argc, argv);
    TOptions Options;
    const QStringList Args = Application.arguments();
    for (int I = 1; I + 1 < Args.size(); I += 2) {
        if (Args[I] == "--sim")
            Options.Sim = Args[I + 1];
        else if (Args[I] == "--seconds")
            Options.Seconds = Args[I + 1].toInt();
        else if (Args[I] == "--kiosks")
            Options.Kiosks = Args[I + 1].toInt();
        else if (Args[I] == "--seed")
            Options.Seed = Args[I + 1].toUInt();
    }
    if (Options.Sim.isEmpty() || Options.Seconds <= 0 || Options.Kiosks <= 0) {
        std::fprintf(stderr, "usage: soak --sim PATH [--seconds N] [--kiosks N] [--seed N]\n");
        return 2;
    }

    // A program folder of its own.
    QTemporaryDir Dir;
    if (qEnvironmentVariableIsSet("SOAK_KEEP")) {
        Dir.setAutoRemove(false);
        std::fprintf(stderr, "soak: program folder %s\n", qPrintable(Dir.path()));
    }
    Platform::SetExecutableFilePathForTesting(Dir.filePath(QStringLiteral("tolmar_facematch")));
    {
        QFile Ini(Dir.filePath(QStringLiteral("tolmar_facematch.ini")));
        Ini.open(QIODevice::WriteOnly);
        // The plain console: each decision holds the window until the kiosk answers, so the
        // scripted operator reads each decision's lines right after it.
        Ini.write("[setup]\nplay_sound=0\n[operator]\naids=0\n");
    }

    // The simulated kiosks.
    QProcess Sim;
    Sim.setProcessChannelMode(QProcess::SeparateChannels);
    // Should the soak itself die, the simulator goes with it.
    Sim.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    QStringList SimArgs{QStringLiteral("--kiosks"),
                        QString::number(Options.Kiosks),
                        QStringLiteral("--all"),
                        QStringLiteral("interval=300,hold=400"),
                        QStringLiteral("--write-kiosks-xml"),
                        Dir.filePath("kiosks.xml")};
    for (const char* Settings : Hostile)
        SimArgs << QStringLiteral("--kiosk") << QString::fromLatin1(Settings);
    Sim.start(Options.Sim, SimArgs);
    QUrl ControlUrl;
    QElapsedTimer Startup;
    Startup.start();
    QByteArray SimOut;
    while (Startup.elapsed() < 30000 && !SimOut.contains("ready\n")) {
        Sim.waitForReadyRead(200);
        SimOut += Sim.readAllStandardOutput();
    }
    for (const QByteArray& Line : SimOut.split('\n'))
        if (Line.startsWith("control "))
            ControlUrl = QUrl(QString::fromUtf8(Line.mid(8).trimmed()));
    if (!ControlUrl.isValid()) {
        std::fprintf(stderr, "soak: the kiosk simulator did not start\n");
        Sim.kill();
        return 2;
    }
    // The simulator's further output is not needed; keep its pipe from filling.
    QObject::connect(&Sim, &QProcess::readyReadStandardOutput,
                     [&] { Sim.readAllStandardOutput(); });

    // The operator at this console, known to the staff list.
    qputenv("USERNAME", "soak_operator");
    {
        QFile Staff(Dir.filePath(QStringLiteral("staff.txt")));
        Staff.open(QIODevice::WriteOnly);
        Staff.write("\xEF\xBB\xBF"
                    "7701=soak_operator\r\n7702=Второй Оператор\r\n");
    }
    // Never freed: the soak ends with _exit, as the program does.
    auto* App = new TConsoleApp();
    App->AppMutexName = QStringLiteral("soak-") + QString::number(::getpid());
    App->Start();
    TMainForm* Form = App->MainForm.get();
    TLogManager* LogManager = App->LogManager.get();
    Form->show();

    // A scripted operator: decides every task the window shows, at once.
    std::mt19937 Random(Options.Seed);
    QSet<QString> Shown;
    long Decided = 0, Delivered = 0, Failed = 0, Unverified = 0;
    QList<QPair<QString, QString>> DeliveredDecisions; // id, action
    QTimer Operator;
    Operator.setInterval(20);
    QObject::connect(&Operator, &QTimer::timeout, [&] {
        TTask* Task = Form->ActiveTask;
        if (Task == nullptr)
            return;
        const QString Id = Task->Id;
        const QString Url = Task->Kiosk ? Task->Kiosk->URL : QString();
        Shown.insert(Url + QLatin1Char(' ') + Id);
        const bool Accept = Random() % 2 == 0;
        Form->showNormal();
        const qint64 LoggedBefore = LogManager->LinesLogged();
        using TKind = TDecisionFlow::TCommand::TKind;
        Form->Decisions().Decide({Accept ? TKind::Accept : TKind::Reject, -1});
        ++Decided;
        // The decision's own lines: "Id: ... Action: ...", the body, and on a failed post the
        // kiosk's address and the error.
        const QStringList Lines = LogManager->LinesInMemory();
        const qint64 New = LogManager->LinesLogged() - LoggedBefore;
        if (New > Lines.size()) {
            ++Unverified; // the log file was rotated in between
            return;
        }
        const QString Action = Accept ? QStringLiteral("accept") : QStringLiteral("reject");
        const QString Marker = QStringLiteral(" Id: ") + Id + QStringLiteral(" Action: ") + Action;
        qsizetype From = -1;
        for (qsizetype I = Lines.size() - 1; I >= 0 && I >= Lines.size() - New - 1; --I)
            if (Lines[I].endsWith(Marker)) {
                From = I;
                break;
            }
        if (From < 0) {
            if (qEnvironmentVariableIsSet("SOAK_DEBUG"))
                std::fprintf(stderr, "untraced %s new=%lld last=%s\n", qPrintable(Marker),
                             static_cast<long long>(New),
                             qPrintable(Lines.value(Lines.size() - 1)));
            ++Unverified;
            return;
        }
        bool PostFailed = false;
        for (qsizetype I = From + 1; I < Lines.size(); ++I)
            if (Lines[I].endsWith(QLatin1Char(' ') + Url + QStringLiteral("/facematch")))
                PostFailed = true;
        if (PostFailed) {
            ++Failed;
        } else {
            ++Delivered;
            DeliveredDecisions.append({Id, Action});
        }
    });
    Operator.start();

    // Memory, once a second.
    QList<long> Rss;
    QTimer Sampler;
    Sampler.setInterval(1000);
    QObject::connect(&Sampler, &QTimer::timeout, [&] {
        Rss.append(RssKb());
        if (qEnvironmentVariableIsSet("SOAK_DEBUG"))
            std::fprintf(stderr, "rss %ld KiB, log lines %lld, tasks queued %zu\n", Rss.back(),
                         static_cast<long long>(LogManager->LinesLogged()), Form->Tasks.size());
    });
    Sampler.start();

    // Chaos: every 150 ms one kiosk changes its ways, or withdraws or re-offers its task.
    std::atomic<bool> Stop{false};
    std::atomic<long> Changes{0};
    std::thread Chaos([&] {
        TSimControl Control(ControlUrl);
        std::mt19937 R(Options.Seed + 1);
        while (!Stop.load(std::memory_order_acquire)) {
            const int Kiosk = static_cast<int>(R() % static_cast<unsigned>(Options.Kiosks));
            const std::string Base = "/_sim/kiosk/" + std::to_string(Kiosk);
            const unsigned Pick = R() % 12;
            if (Pick == 10)
                Control.Post(Base + "/withdraw");
            else if (Pick == 11)
                Control.Post(Base + "/offer");
            else {
                QString Settings = QString::fromLatin1(Modes[Pick % std::size(Modes)]);
                Control.Post(Base + "?" + Settings.replace(',', '&').toStdString());
            }
            Changes.fetch_add(1, std::memory_order_relaxed);
            QThread::msleep(150);
        }
    });

    QElapsedTimer Run;
    Run.start();
    const double CpuAtStart = CpuSeconds();
    QTimer::singleShot(Options.Seconds * 1000, [&] { Application.quit(); });
    Application.exec();

    const double CpuUsed = CpuSeconds() - CpuAtStart;
    const double Elapsed = static_cast<double>(Run.elapsed()) / 1000.0;
    const long Threads = CountEntries("/proc/self/task");
    const long Descriptors = CountEntries("/proc/self/fd");
    // Calm everything down, let the last tasks arrive and be decided.
    Stop.store(true, std::memory_order_release);
    Chaos.join();
    TSimControl Control(ControlUrl);
    for (int K = 0; K < Options.Kiosks; ++K)
        Control.Post("/_sim/kiosk/" + std::to_string(K) + "?" +
                     QString::fromLatin1(Normal).replace(',', '&').toStdString());
    QTimer::singleShot(5000, [&] { Application.quit(); });
    Application.exec();
    Operator.stop();
    Sampler.stop();

    // What the kiosks saw.
    long Polls = 0, Offered = 0, DecisionRequests = 0;
    for (const QJsonValue& K : Control.Get("/_sim/kiosks")) {
        const QJsonObject Requests = K.toObject().value("requests").toObject();
        Polls += Requests.value("status").toInt() + Requests.value("task").toInt();
        DecisionRequests += Requests.value("decision").toInt();
        Offered += K.toObject().value("offered").toInt();
    }
    QSet<QString> Received;
    const QJsonArray Decisions = Control.Get("/_sim/decisions");
    for (const QJsonValue& D : Decisions)
        Received.insert(D.toObject().value("id").toString() + QLatin1Char(' ') +
                        D.toObject().value("action").toString());
    // A decision the console posted and the kiosk never recorded is lost, unless it did reach
    // the kiosk and was answered with an error page (the kiosk's own failure, which the console
    // rightly does not treat as one).
    long NotRecorded = 0;
    for (const auto& [Id, Action] : DeliveredDecisions)
        if (!Received.contains(Id + QLatin1Char(' ') + Action))
            ++NotRecorded;
    const long RefusedByKiosk = DecisionRequests - static_cast<long>(Decisions.size());
    const long Lost = std::max(0L, NotRecorded - RefusedByKiosk);

    // What the log files hold against what was logged.
    Form->close();
    const qint64 Logged = LogManager->LinesLogged();
    qint64 OnDisk = 0;
    qint64 LogBytes = 0;
    const QDir Logs(Dir.filePath("logs"));
    for (const QFileInfo& Info : Logs.entryInfoList(QDir::Files))
        LogBytes += Info.size();
    const QRegularExpression Primary(
        "^\\d{4}-\\d\\d-\\d\\d_\\d\\d\\.\\d\\d\\.\\d\\d(-\\d+)?_tolmar_facematch\\.log$");
    for (const QString& Name : Logs.entryList(QDir::Files)) {
        if (!Primary.match(Name).hasMatch())
            continue;
        QFile File(Logs.filePath(Name));
        if (!File.open(QIODevice::ReadOnly))
            continue;
        QList<QByteArray> Lines = File.readAll().split('\n');
        for (qsizetype I = 0; I < Lines.size(); ++I) {
            const QByteArray Line = Lines[I].trimmed();
            if (Line.isEmpty() || Line == "\xEF\xBB\xBF")
                continue;
            // The closing line after the empty line that ends a rotated file.
            if (Line.endsWith("Закрываем текущий лог, открываем новый") && I >= 1 &&
                Lines[I - 1].trimmed().isEmpty())
                continue;
            ++OnDisk;
        }
    }
    const long LinesLost = static_cast<long>(Logged - OnDisk);

    const qsizetype Quarter = std::max<qsizetype>(1, Rss.size() / 4);
    long PeakStart = 0, PeakEnd = 0;
    for (qsizetype I = 0; I < Rss.size(); ++I) {
        if (I < Quarter)
            PeakStart = std::max(PeakStart, Rss[I]);
        if (I >= Rss.size() - Quarter)
            PeakEnd = std::max(PeakEnd, Rss[I]);
    }

    const int Crashes = Sim.state() == QProcess::Running ? 0 : 1;
    std::printf("soak: %d kiosks for %d s (seed %u), %ld changes of kiosk behaviour\n",
                Options.Kiosks, Options.Seconds, Options.Seed, Changes.load());
    std::printf("polls made:                 %ld\n", Polls);
    std::printf("tasks offered:              %ld\n", Offered);
    std::printf("tasks shown:                %lld\n", static_cast<long long>(Shown.size()));
    std::printf("decisions made:             %ld (%ld posted, %ld failed at a broken kiosk, %ld "
                "not traced)\n",
                Decided, Delivered, Failed, Unverified);
    std::printf("decisions received by kiosks: %lld (decision requests %ld)\n",
                static_cast<long long>(Decisions.size()), DecisionRequests);
    std::printf("decisions answered by an error page at the kiosk: %ld\n", RefusedByKiosk);
    std::printf("decisions lost:             %ld\n", Lost);
    std::printf("crashes:                    %d (console) %d (kiosk simulator)\n", 0, Crashes);
    std::printf("peak memory, first quarter: %ld KiB\n", PeakStart);
    std::printf("peak memory, last quarter:  %ld KiB\n", PeakEnd);
    std::printf("log lines logged/on disk:   %lld / %lld, lost %ld\n",
                static_cast<long long>(Logged), static_cast<long long>(OnDisk), LinesLost);
    std::printf("hostile kiosks:             %zu (beside the %d above)\n", std::size(Hostile),
                Options.Kiosks);
    std::printf("console CPU:                %.1f s in %.0f s (%.1f %% of a core)\n", CpuUsed,
                Elapsed, 100.0 * CpuUsed / std::max(1.0, Elapsed));
    std::printf("memory last/first quarter:  %.2f\n",
                PeakStart > 0 ? static_cast<double>(PeakEnd) / static_cast<double>(PeakStart)
                              : 0.0);
    std::printf("threads, descriptors at end: %ld, %ld\n", Threads, Descriptors);
    std::printf("log bytes per minute:       %.0f (%lld bytes in %lld files)\n",
                static_cast<double>(LogBytes) * 60.0 / std::max(1.0, Elapsed),
                static_cast<long long>(LogBytes),
                static_cast<long long>(Logs.entryList(QDir::Files).size()));
    std::fflush(stdout);

    Control.Post("/_sim/quit");
    if (!Sim.waitForFinished(5000))
        Sim.kill();
    const bool Ok = Lost == 0 && LinesLost == 0 && Crashes == 0 && Decided > 0;
    std::printf("soak: %s\n", Ok ? "passed" : "FAILED");
    std::fflush(nullptr);
    // Abandoned kiosk requests may still run: end without tearing down what they use.
    _exit(Ok ? 0 : 1);
}
