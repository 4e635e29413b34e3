// A claim's round trip to the desk's server (a private PostgreSQL on loopback, fsync off): the
// one statement alone (a free task: Mine; a task another console holds: Others), and the whole
// path the window sees, from TDesk::Claim to its Claimed signal through the desk's thread.
// p50 and p99 in microseconds.
//   bench_desk_claim [--benchmark_counters_tabular=true]

#include "desk/desk.h"
#include "desk/desk_store.h"
#include "desk/postgres_server.h"
#include "logging/log_manager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace {

double Percentile(std::vector<double> Values, double P) {
    if (Values.empty()) {
        return 0;
    }
    std::sort(Values.begin(), Values.end());
    const size_t Index = std::min(Values.size() - 1, static_cast<size_t>(P * Values.size()));
    return Values[Index];
}

TPostgresServer& Server() {
    static TPostgresServer Instance;
    return Instance;
}

QString NewId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

void Report(benchmark::State& State, const std::vector<double>& Us) {
    State.counters["p50_us"] = Percentile(Us, 0.50);
    State.counters["p99_us"] = Percentile(Us, 0.99);
}

// Arg 0: a free task each time (Mine); 1: a task another console holds (Others).
void BM_DeskClaim(benchmark::State& State) {
    if (!Server().Problem().isEmpty()) {
        State.SkipWithError(Server().Problem().toStdString().c_str());
        return;
    }
    TDeskStore Mine(NewId(), QStringLiteral("bench-A"));
    TDeskStore Other(NewId(), QStringLiteral("bench-B"));
    Mine.Open(Server().ConnectionString());
    Other.Open(Server().ConnectionString());
    const bool Held = State.range(0) == 1;
    const TDeskTask HeldTask{QStringLiteral("http://127.0.0.1:1/"), NewId()};
    if (Held) {
        Other.Claim(HeldTask, 3600, 0);
    }
    std::vector<double> Us;
    QElapsedTimer Timer;
    for (auto _ : State) {
        const TDeskTask Task =
            Held ? HeldTask : TDeskTask{QStringLiteral("http://127.0.0.1:1/"), NewId()};
        Timer.start();
        const TClaimAnswer Answer = Mine.Claim(Task, 30, 0);
        Us.push_back(static_cast<double>(Timer.nsecsElapsed()) / 1000.0);
        benchmark::DoNotOptimize(Answer);
    }
    Report(State, Us);
}
BENCHMARK(BM_DeskClaim)->Arg(0)->Arg(1)->Iterations(2000)->UseRealTime();

// TDesk::Claim until Claimed arrives (received directly on the desk's thread, so the window's
// event loop is not part of the figure).
void BM_DeskClaimThroughThread(benchmark::State& State) {
    if (!Server().Problem().isEmpty()) {
        State.SkipWithError(Server().Problem().toStdString().c_str());
        return;
    }
    QTemporaryDir Folder;
    TLogManager Log;
    TDeskSettings Settings;
    Settings.Server = Server().ConnectionString();
    Settings.Name = QStringLiteral("bench");
    Settings.OutboxFolder = Folder.path();
    TDesk Desk(Settings, Log);
    std::mutex Lock;
    std::condition_variable Done;
    int Answers = 0;
    bool Reached = false;
    QObject::connect(
        &Desk, &TDeskLink::Reach, &Desk,
        [&](bool R) {
            const std::lock_guard<std::mutex> Guard(Lock);
            Reached = R;
            Done.notify_all();
        },
        Qt::DirectConnection);
    QObject::connect(
        &Desk, &TDeskLink::Claimed, &Desk,
        [&](const TDeskTask&, TClaimAnswer) {
            const std::lock_guard<std::mutex> Guard(Lock);
            ++Answers;
            Done.notify_all();
        },
        Qt::DirectConnection);
    {
        std::unique_lock<std::mutex> Guard(Lock);
        if (!Done.wait_for(Guard, std::chrono::seconds(20), [&] { return Reached; })) {
            State.SkipWithError("the desk did not reach the server");
            return;
        }
    }
    std::vector<double> Us;
    QElapsedTimer Timer;
    for (auto _ : State) {
        const int Before = Answers;
        Timer.start();
        Desk.Claim(TDeskTask{QStringLiteral("http://127.0.0.1:1/"), NewId()}, 0);
        std::unique_lock<std::mutex> Guard(Lock);
        Done.wait_for(Guard, std::chrono::seconds(10), [&] { return Answers > Before; });
        Us.push_back(static_cast<double>(Timer.nsecsElapsed()) / 1000.0);
    }
    Report(State, Us);
}
BENCHMARK(BM_DeskClaimThroughThread)->Iterations(2000)->UseRealTime();

// The calls the window makes (Claim, Finish, Journal) while the server is frozen (SIGSTOP) for
// 5 s, one of each every 10 ms: the longest and the 99th percentile of a call, in microseconds.
// Runs last: it freezes the shared server.
void BM_DeskCallsWhileFrozen(benchmark::State& State) {
    if (!Server().Problem().isEmpty()) {
        State.SkipWithError(Server().Problem().toStdString().c_str());
        return;
    }
    QTemporaryDir Folder;
    TLogManager Log;
    TDeskSettings Settings;
    Settings.Server = Server().ConnectionString();
    Settings.Name = QStringLiteral("bench");
    Settings.OutboxFolder = Folder.path();
    std::vector<double> Us;
    for (auto _ : State) {
        TDesk Desk(Settings, Log);
        QThread::msleep(500);
        Server().Pause();
        QElapsedTimer Frozen, Call;
        Frozen.start();
        int N = 0;
        while (Frozen.elapsed() < 5000) {
            const TDeskTask Task{QStringLiteral("http://127.0.0.1:1/"), QString::number(++N)};
            Call.start();
            Desk.Claim(Task, 0);
            Desk.Finish(Task, TDecisionOutcome::Delivered);
            Desk.Journal(QByteArrayLiteral(R"({"decided":"2026-03-04T10:00:00.000+03:00",)"
                                           R"("operator_id":"5","action":"accept"})"));
            Us.push_back(static_cast<double>(Call.nsecsElapsed()) / 1000.0);
            QCoreApplication::processEvents();
            QThread::msleep(10);
        }
        Server().Resume();
    }
    State.counters["calls"] = static_cast<double>(Us.size());
    State.counters["p99_us"] = Percentile(Us, 0.99);
    State.counters["max_us"] = Us.empty() ? 0 : *std::max_element(Us.begin(), Us.end());
}
BENCHMARK(BM_DeskCallsWhileFrozen)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication App(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
