// From a task offered by a kiosk to both of its photos painted on the window.
//
// The whole console as the program runs it (TConsoleApp: the window, offscreen, with its
// modules and the real polling thread) against N simulated kiosks (tools/kiosk_sim in its own
// process, none offering tasks on its own). One sample: the window shows no task; the control
// port asks one kiosk (the next one each time) to offer a task at its next fetch and the clock
// starts just before that request; it stops once the camera photo and the passport photo of
// that task have both been painted. The operator then rejects the task, the window is empty
// again, and after a pause of random length (so that offers fall anywhere in a kiosk's poll)
// the next sample starts.
//
// The program folder holds the kiosk list alone: default settings (operator aids on) and no
// gong.mp3, so no sound is started.
//
// "Painted" is seen from outside the window: an event filter on the two photo controls takes
// each paint event of a visible photo of the awaited task, lets the control paint itself at
// once (its own event handler, inside the window's repaint) and only then notes the time. So
// a sample covers the kiosk's next poll, the fetch, the hand-over to the UI thread, the photo
// decoding and the painting, and nothing is changed in the window for it.
//
//   BM_TaskOnScreen/KIOSKS/SAMPLES/PAUSE
//   BM_TaskOnScreenDesk/KIOSKS/SAMPLES/PAUSE: the same for a console of a desk of consoles on
//   a private PostgreSQL server (each task claimed before it goes on display), then the
//   window's longest stall while that server is frozen (see TaskOnScreen)
//   BM_TaskOnScreenTwoConsoles/KIOSKS/SAMPLES/PAUSE: that desk with a second console, the real
//   program in a process of its own (offscreen), polling the same kiosks: a task goes on display
//   on whichever console claims it first. A sample the other console wins ends at its claim's
//   time on the server (its display follows the claim's answer; the paint of this console's
//   photos after the same answer is paint_*); rival_won counts them, rival_p50/p99_ms are
//   theirs alone, look_errors the looks at its claims that failed. Run it under
//   `flock /tmp/tolmar-e2e.lock` (a second copy of the program).
//
// PAUSE is the program's [kiosks] poll_pause_ms (0: its default, a kiosk polled again as soon
// as its poll ends; 250: the desk's packaged settings).
//
// Counters: latency p50, p90, p99, max and mean in ms; samples whose photos were not painted
// within 10 s (missed); each sample split in two, window_* until the window took the task
// (its title names it: poll, fetch, hand-over to the UI thread) and paint_* from then on
// (photos decoded, laid out and painted); the mean time between two polls of one kiosk over the
// same run (poll_ms, from the simulator's status request counts) and the p99 less that poll
// time, the target being at most 100 ms beyond one poll. Before the samples, 3 s with no task:
// the console's processor time in per cent of one core (idle_cpu_pct) and the polls each kiosk
// received per second (idle_polls_per_kiosk_s).
//
//   build/plain/bench/bench_task_latency --benchmark_filter=BM_TaskOnScreen/100/
#include "bench_support.h"
#include "desk/pg_connection.h"
#include "desk/postgres_server.h"
#include "console/app/console_app.h"
#include "console/main_form.h"
#include "console/widgets/circle.h"
#include "console/widgets/image.h"
#include "console/widgets/rectangle.h"
#include "kiosk/kiosk.h"
#include "kiosk/kiosk_host.h"
#include "kiosk/task.h"
#include "platform/app_paths.h"

#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QTcpServer>
#include <QHostAddress>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

// One of the window's own controls by its name, as the measurements watch what it shows.
template <class T> T* Part(const QObject& Window, const char* Name) {
    return Window.findChild<T*>(QString::fromLatin1(Name));
}

} // namespace

namespace {

using TClock = std::chrono::steady_clock;

// How long one sample may take before it counts as missed.
constexpr int SAMPLE_LIMIT_MS = 10000;
// How long the desk's server stays frozen in the desk run.
constexpr int PAUSED_MS = 30000;
// The pause between two samples, drawn at random from this range.
constexpr int PAUSE_MIN_MS = 100;
constexpr int PAUSE_MAX_MS = 300;

size_t Keep(char* Data, size_t Size, size_t Count, void* Body) {
    static_cast<std::string*>(Body)->append(Data, Size * Count);
    return Size * Count;
}

// One request to the simulator's control port; the answer's body.
std::string ControlCall(const std::string& Url, bool Post) {
    CURL* H = curl_easy_init();
    std::string Body;
    curl_easy_setopt(H, CURLOPT_URL, Url.c_str());
    curl_easy_setopt(H, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(H, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(H, CURLOPT_WRITEFUNCTION, &Keep);
    curl_easy_setopt(H, CURLOPT_WRITEDATA, &Body);
    if (Post) {
        curl_easy_setopt(H, CURLOPT_POSTFIELDS, "");
    }
    curl_easy_perform(H);
    curl_easy_cleanup(H);
    return Body;
}

// Status checks the simulator has answered so far, all kiosks together.
double StatusRequests(const TSim& Sim) {
    const QJsonArray Kiosks =
        QJsonDocument::fromJson(QByteArray::fromStdString(
                                    ControlCall(Sim.Control.toStdString() + "/_sim/kiosks", false)))
            .array();
    double Sum = 0;
    for (const QJsonValue& Kiosk : Kiosks)
        Sum += Kiosk.toObject().value("requests").toObject().value("status").toDouble();
    return Sum;
}

// Runs the UI thread's event loop until Condition holds (looked at every 5 ms) or TimeoutMs
// pass; returns Condition().
bool RunUntil(const std::function<bool()>& Condition, int TimeoutMs) {
    if (Condition())
        return true;
    QEventLoop Loop;
    QTimer Check;
    QObject::connect(&Check, &QTimer::timeout, &Loop, [&] {
        if (Condition())
            Loop.quit();
    });
    QTimer::singleShot(TimeoutMs, &Loop, &QEventLoop::quit);
    Check.start(5);
    Loop.exec();
    return Condition();
}

void RunFor(int Ms) {
    QEventLoop Loop;
    QTimer::singleShot(Ms, &Loop, &QEventLoop::quit);
    Loop.exec();
}

// Watches the two photo controls for the first paint of the awaited task's photos.
class TPaintWatch : public QObject {
public:
    explicit TPaintWatch(TMainForm& AForm) : Form(AForm) {
        Form.installEventFilter(this);
        Part<TImage>(Form, "CameraImage")->installEventFilter(this);
        Part<TImage>(Form, "PassportImage")->installEventFilter(this);
    }

    // Waits for the photos of a task from the kiosk at Url; quits Loop when both are painted.
    void Arm(const QString& Url, QEventLoop* Loop) {
        KioskUrl = Url;
        Done = Loop;
        Shown.reset();
        Camera.reset();
        Passport.reset();
    }
    void Disarm() { Done = nullptr; }
    bool BothPainted() const { return Camera && Passport; }
    TClock::time_point PaintedAt() const { return std::max(*Camera, *Passport); }
    // When the window took the task on display (its title names it), before the photos.
    std::optional<TClock::time_point> ShownAt() const { return Shown; }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Done == nullptr) {
            return false;
        }
        if (Watched == &Form) {
            if (Event->type() == QEvent::WindowTitleChange && !Shown && AwaitedTaskShown()) {
                Shown = TClock::now();
            }
            return false;
        }
        if (Event->type() != QEvent::Paint) {
            return false;
        }
        auto* Image = static_cast<TImage*>(Watched);
        // Photos are hidden while no task is shown: a visible photo of this kiosk's task is
        // the new one.
        if (!Image->isVisible() || Image->Picture().isNull() || !AwaitedTaskShown()) {
            return false;
        }
        // The control paints now, through its own handler; the time is noted after it.
        Watched->event(Event);
        std::optional<TClock::time_point>& Slot =
            Image == Part<TImage>(Form, "CameraImage") ? Camera : Passport;
        if (!Slot) {
            Slot = TClock::now();
        }
        if (BothPainted()) {
            Done->quit();
        }
        return true;
    }

private:
    bool AwaitedTaskShown() const {
        const TTask* Task = Form.ActiveTask;
        return Task != nullptr && Task->Kiosk != nullptr && Task->Kiosk->URL == KioskUrl;
    }

    TMainForm& Form;
    QString KioskUrl;
    QEventLoop* Done = nullptr;
    std::optional<TClock::time_point> Shown;
    std::optional<TClock::time_point> Camera;
    std::optional<TClock::time_point> Passport;
};

double Percentile(std::vector<double> Values, double P) {
    if (Values.empty())
        return 0;
    std::sort(Values.begin(), Values.end());
    // Nearest rank.
    const size_t Rank =
        static_cast<size_t>(std::ceil(P / 100.0 * static_cast<double>(Values.size())));
    return Values[std::clamp<size_t>(Rank, 1, Values.size()) - 1];
}

// WithDesk: the console is one of a desk on a private PostgreSQL server (section "desk"): each
// task is claimed before it goes on display. After the samples, the server is frozen (SIGSTOP)
// for PAUSED_MS while tasks keep coming and are rejected as they show: the window's longest
// stall then (the largest gap between two ticks of a 10 ms timer on its thread) is
// paused_stall_ms, and paused_shown the tasks shown meanwhile.
// The other console of a two-console desk: the real program, offscreen, in a folder of its own
// with the same kiosks and desk; its claims carry the name "rival".
class TRivalConsole {
public:
    TRivalConsole(const QStringList& Urls, const QString& Desk) {
        Program = Dir.filePath(QStringLiteral("tolmar_facematch"));
        QFile::copy(QStringLiteral(CONSOLE), Program);
        QFile::setPermissions(Program, QFile::permissions(QStringLiteral(CONSOLE)));
        QByteArray Xml = "<kiosks>";
        for (int I = 0; I < Urls.size(); ++I)
            Xml += "<kiosk><name>Киоск " + QByteArray::number(I + 1) + "</name><url>" +
                   Urls[I].toUtf8() + "</url></kiosk>";
        Write(QStringLiteral("kiosks.xml"), Xml + "</kiosks>");
        Write(QStringLiteral("tolmar_facematch.ini"),
              "[desk]\r\nserver=" + Desk.toUtf8() + "\r\nname=rival\r\n");
        QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
        Env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        Env.insert(QStringLiteral("TOLMAR_TEST_INSTANCE"), QStringLiteral("bench-rival"));
        Process.setProcessEnvironment(Env);
        Process.setProcessChannelMode(QProcess::MergedChannels);
        Process.setStandardOutputFile(QProcess::nullDevice());
        Process.start(Program, {});
        Process.waitForStarted(10000);
    }
    ~TRivalConsole() {
        Process.terminate();
        if (!Process.waitForFinished(10000)) {
            Process.kill();
            Process.waitForFinished(5000);
        }
    }
    // True once its log says it works on the desk.
    bool OnTheDesk() const {
        const QDir Logs(Dir.filePath(QStringLiteral("logs")));
        for (const QString& Name : Logs.entryList({QStringLiteral("*.log")}, QDir::Files)) {
            QFile File(Logs.filePath(Name));
            if (File.open(QIODevice::ReadOnly) &&
                QString::fromUtf8(File.readAll()).contains(QStringLiteral("на столе")))
                return true;
        }
        return false;
    }
    bool Running() const { return Process.state() == QProcess::Running; }

private:
    void Write(const QString& Name, const QByteArray& Bytes) {
        QFile File(Dir.filePath(Name));
        File.open(QIODevice::WriteOnly);
        File.write(Bytes);
    }
    QTemporaryDir Dir;
    QString Program;
    QProcess Process;
};

// When the other console claimed the task of the kiosk at Url that it holds undecided now, in ms
// since the epoch on the server's clock (this machine's), or nothing. Errors counts the looks
// that failed (the connection is opened again at the next).
std::optional<double> RivalClaimedAt(TPgConnection& Desk, const QString& Server, const QString& Url,
                                     int& Errors) {
    try {
        if (!Desk.IsOpen())
            Desk.Open(Server, 5000);
        const TPgRows Rows =
            Desk.Exec("SELECT extract(epoch FROM claimed_at) * 1000 FROM desk_claims "
                      "WHERE kiosk_url = $1 AND console_name = 'rival' AND outcome IS NULL",
                      {Url.toUtf8()}, 4000);
        if (!Rows.Rows.empty())
            return Rows.Rows.front().front().toDouble();
    } catch (const TDeskError&) {
        ++Errors;
    }
    return std::nullopt;
}

double EpochMs(std::chrono::system_clock::time_point At) {
    return std::chrono::duration<double, std::milli>(At.time_since_epoch()).count();
}

void TaskOnScreen(benchmark::State& State, bool WithDesk, bool TwoConsoles = false) {
    const int Kiosks = static_cast<int>(State.range(0));
    const int Samples = static_cast<int>(State.range(1));
    const int PauseMs = static_cast<int>(State.range(2));
    // No kiosk offers a task unless the control port asks it to.
    TSim Sim(Kiosks, QStringLiteral("tasks=0"));
    // Its lines about offers and decisions are not read from here on.
    Sim.Process.setStandardOutputFile(QProcess::nullDevice());
    if (Sim.Urls.size() != Kiosks || Sim.Control.isEmpty()) {
        State.SkipWithError("the kiosk simulator did not start");
        return;
    }
    std::unique_ptr<TPostgresServer> Desk;
    if (WithDesk) {
        Desk = std::make_unique<TPostgresServer>();
        if (!Desk->Problem().isEmpty()) {
            State.SkipWithError(Desk->Problem().toStdString().c_str());
            return;
        }
    }
    std::unique_ptr<TRivalConsole> Rival;
    TPgConnection Claims;
    if (TwoConsoles) {
        Rival = std::make_unique<TRivalConsole>(Sim.Urls, Desk->ConnectionString());
        if (!RunUntil([&] { return Rival->OnTheDesk(); }, 30000)) {
            State.SkipWithError("the other console did not reach the desk");
            return;
        }
    }
    for (auto _ : State) {
        // The program folder: the kiosk list and nothing else (default settings).
        QTemporaryDir Dir;
        Platform::SetExecutableFilePathForTesting(Dir.filePath(QStringLiteral("tolmar_facematch")));
        QByteArray Xml = "<kiosks>";
        for (int I = 0; I < Kiosks; ++I)
            Xml += "<kiosk><name>Киоск " + QByteArray::number(I + 1) + "</name><url>" +
                   Sim.Urls[I].toUtf8() + "</url></kiosk>";
        QFile File(Dir.filePath(QStringLiteral("kiosks.xml")));
        File.open(QIODevice::WriteOnly);
        File.write(Xml + "</kiosks>");
        File.close();
        if (PauseMs > 0 || Desk != nullptr) {
            QFile Ini(Dir.filePath(QStringLiteral("tolmar_facematch.ini")));
            Ini.open(QIODevice::WriteOnly);
            Ini.write("[kiosks]\r\npoll_pause_ms=" + QByteArray::number(PauseMs) + "\r\n");
            if (Desk != nullptr) {
                Ini.write("[desk]\r\nserver=" + Desk->ConnectionString().toUtf8() +
                          "\r\nname=bench\r\n");
            }
            Ini.close();
        }

        auto App = std::make_unique<TConsoleApp>();
        App->AppMutexName =
            QStringLiteral("tolmar-bench-%1").arg(QCoreApplication::applicationPid());
        App->Start();
        TMainForm& Form = *App->MainForm;
        Form.show();
        auto Watch = std::make_unique<TPaintWatch>(Form);
        // Every kiosk has its circle and has been polled.
        RunUntil([&] { return Form.CircleCount() == Kiosks; }, 30000);
        RunFor(1000);

        // The console with every kiosk healthy and no task. The simulator's counts are read at
        // the middle of each control call, and the time between them is taken from there.
        const auto CountAt = [&Sim](TClock::time_point& Mid) {
            const auto Before = TClock::now();
            const double Count = StatusRequests(Sim);
            Mid = Before + (TClock::now() - Before) / 2;
            return Count;
        };
        TClock::time_point IdleFrom, IdleTo;
        const double IdleStatus = CountAt(IdleFrom);
        const double IdleCpu = BenchSupport::ProcessCpuSeconds();
        const auto IdleBegin = TClock::now();
        RunFor(3000);
        const double IdleSeconds = std::chrono::duration<double>(TClock::now() - IdleBegin).count();
        State.counters["idle_cpu_pct"] =
            (BenchSupport::ProcessCpuSeconds() - IdleCpu) * 100.0 / IdleSeconds;
        const double IdleEnd = CountAt(IdleTo);
        // Polls (status checks, each followed by its task fetch) per kiosk and second.
        State.counters["idle_polls_per_kiosk_s"] =
            (IdleEnd - IdleStatus) / std::chrono::duration<double>(IdleTo - IdleFrom).count() /
            Kiosks;

        std::mt19937 Random(15);
        std::uniform_int_distribution<int> Pause(PAUSE_MIN_MS, PAUSE_MAX_MS);
        std::vector<double> Latencies;
        // The two parts of each sample: until the window took the task, and from then on
        // (photos decoded, laid out, painted).
        std::vector<double> ToWindow, ToPaint;
        int Missed = 0;
        int RivalWon = 0;
        std::vector<double> RivalLatencies; // the samples the other console won
        int LookErrors = 0;
        const double StatusBefore = StatusRequests(Sim);
        const auto Begin = TClock::now();
        for (int S = 0; S < Samples; ++S) {
            const int Index = S % Kiosks;
            RunFor(Pause(Random));
            if (Form.ActiveTask != nullptr) {
                // A task of a missed sample came late.
                Form.RejectRectClick(Part<TRectangle>(Form, "RejectRect"));
                RunUntil([&] { return Form.ActiveTask == nullptr; }, SAMPLE_LIMIT_MS);
            }
            QEventLoop Loop;
            QTimer Limit;
            Limit.setSingleShot(true);
            QObject::connect(&Limit, &QTimer::timeout, &Loop, &QEventLoop::quit);
            Watch->Arm(Sim.Urls[Index], &Loop);
            const std::string Offer =
                Sim.Control.toStdString() + "/_sim/kiosk/" + std::to_string(Index) + "/offer";
            // The other console's claim, looked for every 2 ms.
            std::optional<double> RivalAt;
            QTimer RivalCheck;
            if (TwoConsoles) {
                QObject::connect(&RivalCheck, &QTimer::timeout, &Loop, [&] {
                    if ((RivalAt = RivalClaimedAt(Claims, Desk->ConnectionString(), Sim.Urls[Index],
                                                  LookErrors)))
                        Loop.quit();
                });
            }
            const auto Start = TClock::now();
            const double StartEpochMs = EpochMs(std::chrono::system_clock::now());
            // From another thread, so that the window's thread waits in its event loop.
            std::thread Asking([&Offer] { ControlCall(Offer, true); });
            Limit.start(SAMPLE_LIMIT_MS);
            if (TwoConsoles)
                RivalCheck.start(2);
            Loop.exec();
            RivalCheck.stop();
            Asking.join();
            Watch->Disarm();
            if (RivalAt && !Watch->BothPainted()) {
                // Shown on the other console: its operator's part is not measured here; the
                // kiosk takes the task back, and the other console lets its claim go.
                ++RivalWon;
                Latencies.push_back(*RivalAt - StartEpochMs);
                RivalLatencies.push_back(Latencies.back());
                ControlCall(Sim.Control.toStdString() + "/_sim/kiosk/" + std::to_string(Index) +
                                "/withdraw",
                            true);
                RunUntil(
                    [&] {
                        return !RivalClaimedAt(Claims, Desk->ConnectionString(), Sim.Urls[Index],
                                               LookErrors);
                    },
                    SAMPLE_LIMIT_MS);
            } else if (Watch->BothPainted()) {
                const auto Ms = [](TClock::duration D) {
                    return std::chrono::duration<double, std::milli>(D).count();
                };
                Latencies.push_back(Ms(Watch->PaintedAt() - Start));
                if (const auto Shown = Watch->ShownAt()) {
                    ToWindow.push_back(Ms(*Shown - Start));
                    ToPaint.push_back(Ms(Watch->PaintedAt() - *Shown));
                }
            } else {
                ++Missed;
                ControlCall(Sim.Control.toStdString() + "/_sim/kiosk/" + std::to_string(Index) +
                                "/withdraw",
                            true);
            }
            // The operator rejects it; the window is empty again.
            if (Form.ActiveTask != nullptr)
                Form.RejectRectClick(Part<TRectangle>(Form, "RejectRect"));
            RunUntil([&] { return Form.ActiveTask == nullptr; }, SAMPLE_LIMIT_MS);
        }
        const double Seconds = std::chrono::duration<double>(TClock::now() - Begin).count();
        const double Polls = StatusRequests(Sim) - StatusBefore;

        if (Desk != nullptr && !TwoConsoles) {
            QElapsedTimer Since;
            qint64 LongestGap = 0;
            QTimer Tick;
            Tick.setInterval(10);
            QObject::connect(&Tick, &QTimer::timeout,
                             [&] { LongestGap = std::max(LongestGap, Since.restart()); });
            Since.start();
            Tick.start();
            Desk->Pause();
            int ShownWhilePaused = 0;
            const auto PauseBegin = TClock::now();
            for (int S = 0; TClock::now() - PauseBegin < std::chrono::milliseconds(PAUSED_MS);
                 ++S) {
                ControlCall(Sim.Control.toStdString() + "/_sim/kiosk/" +
                                std::to_string(S % Kiosks) + "/offer",
                            true);
                if (RunUntil([&] { return Form.ActiveTask != nullptr; }, 5000)) {
                    ++ShownWhilePaused;
                    Form.RejectRectClick(Part<TRectangle>(Form, "RejectRect"));
                    RunUntil([&] { return Form.ActiveTask == nullptr; }, 5000);
                }
                RunFor(200);
            }
            Desk->Resume();
            Tick.stop();
            State.counters["paused_stall_ms"] = static_cast<double>(LongestGap);
            State.counters["paused_shown"] = ShownWhilePaused;
        }

        Watch.reset();
        App.reset();
        Platform::SetExecutableFilePathForTesting(QString());

        double Sum = 0;
        for (double L : Latencies)
            Sum += L;
        const double P99 = Percentile(Latencies, 99);
        const double PollMs = Polls > 0 ? Seconds * 1000.0 * Kiosks / Polls : 0;
        State.counters["p50_ms"] = Percentile(Latencies, 50);
        State.counters["p90_ms"] = Percentile(Latencies, 90);
        State.counters["p99_ms"] = P99;
        State.counters["max_ms"] = Percentile(Latencies, 100);
        State.counters["mean_ms"] =
            Latencies.empty() ? 0 : Sum / static_cast<double>(Latencies.size());
        State.counters["missed"] = Missed;
        if (TwoConsoles) {
            State.counters["rival_won"] = RivalWon;
            State.counters["look_errors"] = LookErrors;
            State.counters["rival_p50_ms"] = Percentile(RivalLatencies, 50);
            State.counters["rival_p99_ms"] = Percentile(RivalLatencies, 99);
        }
        State.counters["window_p50_ms"] = Percentile(ToWindow, 50);
        State.counters["window_p99_ms"] = Percentile(ToWindow, 99);
        State.counters["paint_p50_ms"] = Percentile(ToPaint, 50);
        State.counters["paint_p99_ms"] = Percentile(ToPaint, 99);
        State.counters["poll_ms"] = PollMs;
        State.counters["polls_per_s"] = Polls / Seconds;
        State.counters["p99_beyond_poll_ms"] = P99 - PollMs;
    }
}

void BM_TaskOnScreen(benchmark::State& State) {
    TaskOnScreen(State, false);
}
void BM_TaskOnScreenDesk(benchmark::State& State) {
    TaskOnScreen(State, true);
}

BENCHMARK(BM_TaskOnScreenDesk)
    ->Args({1, 100, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_TaskOnScreenTwoConsoles(benchmark::State& State) {
    TaskOnScreen(State, true, true);
}
BENCHMARK(BM_TaskOnScreenTwoConsoles)
    ->Args({1, 100, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK(BM_TaskOnScreen)
    ->Args({1, 100, 0})
    ->Args({100, 200, 0})
    ->Args({100, 200, 250})
    ->Args({1, 100, 250})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// From the program's start to the task of the last kiosk in the list on display: the last
// kiosk is asked to offer a task before the console starts, and the clock runs from just before
// TConsoleApp::Start until both photos of that task are painted. This is what a desk with a
// large fleet waits for after a restart: the window makes a status circle per kiosk while the
// polling thread reaches the last one.
//
//   BM_StartUp/KIOSKS/AIDS (AIDS 1: operator aids on, the default; 0: aids=0)
//
// With more than 1,000 kiosks, all but the last 1,000 refuse every connection (see below).
//
// Counters: to_task_ms (start to the task's photos painted), to_circles_ms (start to every
// circle made, if that came first; 0 otherwise), missed (1 when the task was not painted within
// the time limit).
//
//   build/plain/bench/bench_task_latency --benchmark_filter=BM_StartUp
void BM_StartUp(benchmark::State& State) {
    const int Kiosks = static_cast<int>(State.range(0));
    const bool Aids = State.range(1) != 0;
    const int LimitMs = 60000;
    // One simulator serves at most SIM_KIOSKS kiosks (a thread per kiosk), and several would
    // outgrow the machine's threads: a larger fleet is that many simulated kiosks at the end of
    // the list behind kiosks at a closed loopback port, which refuse every connection (each
    // its own path, /kN).
    constexpr int SIM_KIOSKS = 1000;
    std::vector<std::unique_ptr<TSim>> Sims;
    const int Simulated = std::min(SIM_KIOSKS, Kiosks);
    Sims.push_back(std::make_unique<TSim>(Simulated, QStringLiteral("tasks=0")));
    Sims.back()->Process.setStandardOutputFile(QProcess::nullDevice());
    if (Sims.back()->Urls.size() != Simulated || Sims.back()->Control.isEmpty()) {
        State.SkipWithError("the kiosk simulator did not start");
        return;
    }
    QStringList Urls;
    if (Kiosks > Simulated) {
        QTcpServer Closed;
        Closed.listen(QHostAddress::LocalHost);
        const quint16 Port = Closed.serverPort();
        Closed.close();
        for (int I = 0; I < Kiosks - Simulated; ++I)
            Urls << QStringLiteral("http://127.0.0.1:%1/k%2").arg(Port).arg(I);
    }
    Urls << Sims.back()->Urls;
    const TSim& Sim = *Sims.back();
    const int LastInSim = static_cast<int>(Sim.Urls.size()) - 1;
    for (auto _ : State) {
        QTemporaryDir Dir;
        Platform::SetExecutableFilePathForTesting(Dir.filePath(QStringLiteral("tolmar_facematch")));
        QByteArray Xml = "<kiosks>";
        for (int I = 0; I < Kiosks; ++I)
            Xml += "<kiosk><name>Киоск " + QByteArray::number(I + 1) + "</name><url>" +
                   Urls[I].toUtf8() + "</url></kiosk>";
        QFile File(Dir.filePath(QStringLiteral("kiosks.xml")));
        File.open(QIODevice::WriteOnly);
        File.write(Xml + "</kiosks>");
        File.close();
        if (!Aids) {
            QFile Ini(Dir.filePath(QStringLiteral("tolmar_facematch.ini")));
            Ini.open(QIODevice::WriteOnly);
            Ini.write("[operator]\r\naids=0\r\n");
            Ini.close();
        }
        // The last kiosk offers its task at the console's first fetch from it.
        ControlCall(Sim.Control.toStdString() + "/_sim/kiosk/" + std::to_string(LastInSim) +
                        "/offer",
                    true);

        const auto Start = TClock::now();
        auto App = std::make_unique<TConsoleApp>();
        App->AppMutexName =
            QStringLiteral("tolmar-bench-%1").arg(QCoreApplication::applicationPid());
        App->Start();
        TMainForm& Form = *App->MainForm;
        Form.show();
        auto Watch = std::make_unique<TPaintWatch>(Form);
        QEventLoop Loop;
        Watch->Arm(Urls.back(), &Loop);
        std::optional<TClock::time_point> AllCircles;
        QTimer Check;
        QObject::connect(&Check, &QTimer::timeout, &Loop, [&] {
            if (!AllCircles && Form.CircleCount() == Kiosks)
                AllCircles = TClock::now();
        });
        Check.start(5);
        QTimer::singleShot(LimitMs, &Loop, &QEventLoop::quit);
        if (!Watch->BothPainted())
            Loop.exec();
        Check.stop();
        Watch->Disarm();
        const auto Ms = [](TClock::duration D) {
            return std::chrono::duration<double, std::milli>(D).count();
        };
        State.counters["missed"] = Watch->BothPainted() ? 0 : 1;
        State.counters["to_task_ms"] = Watch->BothPainted() ? Ms(Watch->PaintedAt() - Start) : 0;
        State.counters["to_circles_ms"] = AllCircles ? Ms(*AllCircles - Start) : 0;
        if (Form.ActiveTask != nullptr)
            Form.RejectRectClick(Part<TRectangle>(Form, "RejectRect"));
        RunUntil([&] { return Form.ActiveTask == nullptr; }, SAMPLE_LIMIT_MS);
        Watch.reset();
        App.reset();
        Platform::SetExecutableFilePathForTesting(QString());
    }
}

BENCHMARK(BM_StartUp)
    ->Args({100, 1})
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Args({100, 0})
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// One resize of the window with KIOSKS circles, as the window's thread pays for it: the resize
// handled (every circle placed, the aids' layout) and the window painted once. The program runs
// as at start-up (TConsoleApp, offscreen); every kiosk is at a closed loopback port and refuses,
// so the circles are red and polling costs little. The window alternates between 1280x720 and
// 1920x1080, 20 resizes after every circle is made.
//
//   BM_Resize/KIOSKS/AIDS   counters: p50_ms, max_ms (per resize, with its paint),
//                           layout_p50_ms, layout_max_ms (the resize's handling alone)
//
//   build/plain/bench/bench_task_latency --benchmark_filter=BM_Resize
void BM_Resize(benchmark::State& State) {
    const int Kiosks = static_cast<int>(State.range(0));
    const bool Aids = State.range(1) != 0;
    QTcpServer Closed;
    Closed.listen(QHostAddress::LocalHost);
    const quint16 Port = Closed.serverPort();
    Closed.close();
    QTemporaryDir Dir;
    Platform::SetExecutableFilePathForTesting(Dir.filePath(QStringLiteral("tolmar_facematch")));
    QByteArray Xml = "<kiosks>";
    for (int I = 0; I < Kiosks; ++I)
        Xml += "<kiosk><name>Киоск " + QByteArray::number(I + 1) +
               "</name><url>http://127.0.0.1:" + QByteArray::number(Port) + "/k" +
               QByteArray::number(I) + "</url></kiosk>";
    QFile File(Dir.filePath(QStringLiteral("kiosks.xml")));
    File.open(QIODevice::WriteOnly);
    File.write(Xml + "</kiosks>");
    File.close();
    if (!Aids) {
        QFile Ini(Dir.filePath(QStringLiteral("tolmar_facematch.ini")));
        Ini.open(QIODevice::WriteOnly);
        Ini.write("[operator]\r\naids=0\r\n");
        Ini.close();
    }
    auto App = std::make_unique<TConsoleApp>();
    App->AppMutexName = QStringLiteral("tolmar-bench-%1").arg(QCoreApplication::applicationPid());
    App->Start();
    TMainForm& Form = *App->MainForm;
    Form.showNormal();
    if (!RunUntil([&] { return Form.CircleCount() == Kiosks; }, 60000)) {
        State.SkipWithError("the circles were not all made");
        App.reset();
        Platform::SetExecutableFilePathForTesting(QString());
        return;
    }
    RunFor(500);
    std::vector<double> Samples;
    std::vector<double> Layouts; // the resize's handling alone, before the paint
    for (auto _ : State) {
        double Total = 0;
        for (int I = 0; I < 20; ++I) {
            const bool Large = I % 2 == 0;
            const auto Start = TClock::now();
            Form.resize(Large ? 1920 : 1280, Large ? 1080 : 720);
            QCoreApplication::sendPostedEvents(&Form, QEvent::Resize);
            const auto Resized = TClock::now();
            Form.repaint();
            const auto Ms = std::chrono::duration<double, std::milli>(TClock::now() - Start);
            Samples.push_back(Ms.count());
            Layouts.push_back(std::chrono::duration<double, std::milli>(Resized - Start).count());
            Total += Ms.count();
            RunFor(20);
        }
        State.SetIterationTime(Total / 1000);
    }
    std::sort(Samples.begin(), Samples.end());
    State.counters["p50_ms"] = Samples[Samples.size() / 2];
    State.counters["max_ms"] = Samples.back();
    std::sort(Layouts.begin(), Layouts.end());
    State.counters["layout_p50_ms"] = Layouts[Layouts.size() / 2];
    State.counters["layout_max_ms"] = Layouts.back();
    App.reset();
    Platform::SetExecutableFilePathForTesting(QString());
}

BENCHMARK(BM_Resize)
    ->Args({3, 1}) // the window's own cost, for comparison
    ->Args({3, 0})
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Args({10000, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// The window thread's stalls while one kiosk offers a new task with a new id at every fetch
// (kiosk_sim hostile=new-id), each task's data DATA_MIB MiB (data-mib; 0: the simulator's small
// photos): every fetch withdraws the task before and hands a new one to the window, which puts it
// on display. The console runs as the program runs it (TConsoleApp, aids on, window offscreen,
// default poll pace) for 30 s; a 5 ms timer on the window's thread measures how late each of its
// ticks comes, and the process's resident memory is read every 250 ms.
//
//   BM_HostileStall/DATA_MIB   counters: stall_p50_ms, stall_p99_ms, stall_max_ms (a tick's
//                              lateness beyond its 5 ms), rss_max_mib and rss_end_mib (VmRSS),
//                              shown (tasks seen on display at a tick), with_photos (those seen
//                              with their photos and decision controls)
//
//   build/plain/bench/bench_task_latency --benchmark_filter=BM_HostileStall
double ResidentMiB() {
    QFile File(QStringLiteral("/proc/self/status"));
    if (!File.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& Line : File.readAll().split('\n'))
        if (Line.startsWith("VmRSS:"))
            return Line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

void BM_HostileStall(benchmark::State& State) {
    const int DataMib = static_cast<int>(State.range(0));
    constexpr int RUN_S = 30;
    TSim Sim(1, QStringLiteral("hostile=new-id,data-mib=%1").arg(DataMib));
    Sim.Process.setStandardOutputFile(QProcess::nullDevice());
    if (Sim.Urls.size() != 1 || Sim.Control.isEmpty()) {
        State.SkipWithError("the kiosk simulator did not start");
        return;
    }
    for (auto _ : State) {
        QTemporaryDir Dir;
        Platform::SetExecutableFilePathForTesting(Dir.filePath(QStringLiteral("tolmar_facematch")));
        QFile File(Dir.filePath(QStringLiteral("kiosks.xml")));
        File.open(QIODevice::WriteOnly);
        File.write("<kiosks><kiosk><name>Киоск 1</name><url>" + Sim.Urls[0].toUtf8() +
                   "</url></kiosk></kiosks>");
        File.close();
        auto App = std::make_unique<TConsoleApp>();
        App->AppMutexName =
            QStringLiteral("tolmar-bench-%1").arg(QCoreApplication::applicationPid());
        App->Start();
        TMainForm& Form = *App->MainForm;
        Form.show();
        std::vector<double> Late;
        double RssMax = 0;
        QString LastShown, LastWithPhotos;
        int Shown = 0, WithPhotos = 0;
        auto Last = TClock::now();
        QTimer Tick;
        Tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&Tick, &QTimer::timeout, [&] {
            const auto Now = TClock::now();
            Late.push_back(
                std::max(0.0, std::chrono::duration<double, std::milli>(Now - Last).count() - 5));
            Last = Now;
            if (const TTask* Task = Form.ActiveTask) {
                if (Task->Id != LastShown) {
                    LastShown = Task->Id;
                    ++Shown;
                }
                if (Part<TRectangle>(Form, "RejectRect")->isVisible() &&
                    Task->Id != LastWithPhotos) {
                    LastWithPhotos = Task->Id;
                    ++WithPhotos;
                }
            }
        });
        QTimer Memory;
        QObject::connect(&Memory, &QTimer::timeout,
                         [&] { RssMax = std::max(RssMax, ResidentMiB()); });
        Tick.start(5);
        Memory.start(250);
        RunFor(RUN_S * 1000);
        Tick.stop();
        Memory.stop();
        std::sort(Late.begin(), Late.end());
        State.counters["stall_p50_ms"] = Percentile(Late, 50);
        State.counters["stall_p99_ms"] = Percentile(Late, 99);
        State.counters["stall_max_ms"] = Late.empty() ? 0 : Late.back();
        State.counters["rss_max_mib"] = RssMax;
        State.counters["rss_end_mib"] = ResidentMiB();
        State.counters["shown"] = Shown;
        State.counters["with_photos"] = WithPhotos;
        App.reset();
        Platform::SetExecutableFilePathForTesting(QString());
    }
}

BENCHMARK(BM_HostileStall)
    ->Arg(0)
    ->Arg(19)
    ->Arg(30)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// nginx (nginx-light) answering KIOSKS kiosks on one loopback port, each under a path of its
// own (/kN/status, /kN/facematch/: one location each); the kiosks From .. From + Failing - 1
// answer their status check with 503. Fail() moves the failing share by reloading nginx.
class TNginxFleet {
public:
    TNginxFleet(int AKiosks, int AFailing) : Kiosks(AKiosks), Failing(AFailing) {
        QTcpServer Probe;
        Probe.listen(QHostAddress::LocalHost);
        Port = Probe.serverPort();
        Probe.close();
        if (!Dir.isValid() || !WriteConfig(0))
            return;
        Process.setStandardOutputFile(QProcess::nullDevice());
        Process.start(QStringLiteral("nginx"),
                      {"-p", Dir.path(), "-c", Dir.filePath(QStringLiteral("nginx.conf")), "-e",
                       Dir.filePath(QStringLiteral("error.log")), "-g", "daemon off;"});
        if (!Process.waitForStarted(10000))
            return;
        const std::string Probed = Url(Kiosks - 1).toStdString() + "/facematch/";
        for (int Round = 0; Round < 200 && !Up; ++Round) {
            CURL* H = curl_easy_init();
            curl_easy_setopt(H, CURLOPT_URL, Probed.c_str());
            curl_easy_setopt(H, CURLOPT_NOBODY, 1L);
            curl_easy_setopt(H, CURLOPT_TIMEOUT_MS, 1000L);
            Up = curl_easy_perform(H) == CURLE_OK;
            curl_easy_cleanup(H);
            if (!Up)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ~TNginxFleet() {
        if (Process.state() == QProcess::NotRunning)
            return;
        Process.terminate();
        if (!Process.waitForFinished(10000)) {
            Process.kill();
            Process.waitForFinished(5000);
        }
    }
    TNginxFleet(const TNginxFleet&) = delete;
    TNginxFleet& operator=(const TNginxFleet&) = delete;

    QString Url(int Kiosk) const {
        return QStringLiteral("http://127.0.0.1:%1/k%2").arg(Port).arg(Kiosk);
    }
    // The kiosks from From on fail, the others answer again.
    void Fail(int From) {
        if (WriteConfig(From))
            ::kill(static_cast<pid_t>(Process.processId()), SIGHUP);
    }

    bool Up = false;

private:
    bool WriteConfig(int From) {
        const QByteArray D = Dir.path().toUtf8();
        QByteArray Conf;
        if (::geteuid() == 0)
            Conf += "user root;\n"; // the worker must read this folder
        Conf += "worker_processes 1;\nworker_rlimit_nofile 20000;\nerror_log " + D +
                "/error.log;\npid " + D +
                "/nginx.pid;\nevents { worker_connections 19000; }\nhttp {\n  access_log off;\n";
        for (const char* Temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            Conf += QByteArray("  ") + Temp + "_temp_path " + D + "/" + Temp + ";\n";
        Conf += "  keepalive_requests 1000000;\n  keepalive_timeout 65;\n"
                "  default_type application/json;\n  server {\n    listen 127.0.0.1:" +
                QByteArray::number(Port) + " backlog=4096;\n";
        for (int I = 0; I < Kiosks; ++I) {
            const QByteArray N = QByteArray::number(I);
            Conf +=
                I >= From && I < From + Failing
                    ? "    location = /k" + N + "/status { return 503 'down'; }\n"
                    : "    location = /k" + N + "/status { return 200 '{\"status\":\"ok\"}'; }\n";
            Conf += "    location = /k" + N + "/facematch/ { return 200 '{}'; }\n";
        }
        Conf += "  }\n}\n";
        QFile File(Dir.filePath(QStringLiteral("nginx.conf")));
        return File.open(QIODevice::WriteOnly) && File.write(Conf) == Conf.size();
    }

    int Kiosks;
    int Failing;
    quint16 Port = 0;
    QTemporaryDir Dir;
    QProcess Process;
};

// The window thread's longest stall while the console (TConsoleApp, aids on, window offscreen,
// [kiosks] poll_pause_ms=1000) polls 10,000 kiosks on nginx for 60 s, 1 % of them failing: every
// 10 s another hundred kiosks fail and the hundred before come back (their circles turn red and
// back, the fleet summary follows). A 5 ms timer on the window's thread measures how late each
// of its ticks comes, from the end of the program's start on (the circles' making included).
//
//   BM_FleetStall   counters: stall_max_ms (the latest tick less its 5 ms) and when it came
//                   (stall_max_at_s), stall_max_from_10s_ms (start-up over), stall_p99_ms,
//                   red_now (circles red at the end), cpu_s (process CPU over the run)
//
//   build/plain/bench/bench_task_latency --benchmark_filter=BM_FleetStall
void BM_FleetStall(benchmark::State& State) {
    constexpr int KIOSKS = 10000;
    constexpr int FAILING = KIOSKS / 100;
    constexpr int RUN_S = 60;
    TNginxFleet Fleet(KIOSKS, FAILING);
    if (!Fleet.Up) {
        State.SkipWithError("nginx does not answer (is nginx-light installed?)");
        return;
    }
    for (auto _ : State) {
        QTemporaryDir Dir;
        Platform::SetExecutableFilePathForTesting(Dir.filePath(QStringLiteral("tolmar_facematch")));
        QByteArray Xml = "<kiosks>";
        for (int I = 0; I < KIOSKS; ++I)
            Xml += "<kiosk><name>Киоск " + QByteArray::number(I + 1) + "</name><url>" +
                   Fleet.Url(I).toUtf8() + "</url></kiosk>";
        QFile File(Dir.filePath(QStringLiteral("kiosks.xml")));
        File.open(QIODevice::WriteOnly);
        File.write(Xml + "</kiosks>");
        File.close();
        QFile Ini(Dir.filePath(QStringLiteral("tolmar_facematch.ini")));
        Ini.open(QIODevice::WriteOnly);
        Ini.write("[kiosks]\r\npoll_pause_ms=1000\r\n");
        Ini.close();
        const double Cpu = BenchSupport::ProcessCpuSeconds();
        auto App = std::make_unique<TConsoleApp>();
        App->AppMutexName =
            QStringLiteral("tolmar-bench-%1").arg(QCoreApplication::applicationPid());
        App->Start();
        TMainForm& Form = *App->MainForm;
        Form.show();
        std::vector<double> Late;
        double LatestMs = 0;  // the latest tick ...
        double LatestAtS = 0; // ... and when it came, from the start
        double SettledMs = 0; // the latest tick from 10 s on (start-up over)
        const auto Began = TClock::now();
        auto Last = TClock::now();
        QTimer Tick;
        Tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&Tick, &QTimer::timeout, [&] {
            const auto Now = TClock::now();
            const double Ms =
                std::max(0.0, std::chrono::duration<double, std::milli>(Now - Last).count() - 5);
            const double AtS = std::chrono::duration<double>(Now - Began).count();
            Late.push_back(Ms);
            if (Ms > LatestMs) {
                LatestMs = Ms;
                LatestAtS = AtS;
            }
            if (AtS >= 10)
                SettledMs = std::max(SettledMs, Ms);
            Last = Now;
        });
        QTimer Flap;
        int Shift = 0;
        QObject::connect(&Flap, &QTimer::timeout, [&] {
            ++Shift;
            Fleet.Fail(FAILING * Shift);
        });
        Tick.start(5);
        Flap.start(10000);
        RunFor(RUN_S * 1000);
        Tick.stop();
        Flap.stop();
        int Red = 0;
        Red = Form.Fleet().Counts()[FleetStates::Rank(TKioskState::Failure)];
        State.counters["cpu_s"] = BenchSupport::ProcessCpuSeconds() - Cpu;
        std::sort(Late.begin(), Late.end());
        State.counters["stall_max_ms"] = Late.empty() ? 0 : Late.back();
        State.counters["stall_p99_ms"] = Late.empty() ? 0 : Late[Late.size() * 99 / 100];
        State.counters["red_now"] = Red;
        State.counters["stall_max_at_s"] = LatestAtS;
        State.counters["stall_max_from_10s_ms"] = SettledMs;
        App.reset();
        Platform::SetExecutableFilePathForTesting(QString());
        Fleet.Fail(KIOSKS); // every kiosk answers again
    }
}

BENCHMARK(BM_FleetStall)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

// The offscreen platform says at every task that it cannot raise a window; nothing else is
// dropped.
void Messages(QtMsgType Type, const QMessageLogContext& Context, const QString& Text) {
    if (Text.endsWith(QStringLiteral("does not support raise()")))
        return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(Type, Context, Text)));
}

int main(int Argc, char** Argv) {
    qInstallMessageHandler(&Messages);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&Argc, Argv);
    QApplication Application(Argc, Argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
