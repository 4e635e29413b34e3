// What the decision journal adds between the key press and the post: the decision's first line,
// appended and on the device (fdatasync) before the post starts, against the same append handed
// to the operating system only, on the disk of the folder given (default: a folder beside this
// benchmark, i.e. the build's disk). p50 and p99 of single appends, in microseconds.
//   bench_journal_sync [--benchmark_counters_tabular=true]   (JOURNAL_BENCH_DIR=folder)

#include "console/decision_journal.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimeZone>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

TJournalEntry Decision(int N) {
    TJournalEntry E;
    E.Shown = QDateTime::currentDateTime();
    E.Decided = E.Shown.addMSecs(1200);
    E.Task = QStringLiteral("k1-%1").arg(N, 4, 10, QLatin1Char('0'));
    E.Kiosk = QStringLiteral("Киоск 1");
    E.OperatorId = QStringLiteral("5");
    E.Action = QStringLiteral("accept");
    E.KioskVerdict = true;
    return E;
}

double Percentile(std::vector<double> Values, double P) {
    std::sort(Values.begin(), Values.end());
    const size_t Index = std::min(Values.size() - 1, static_cast<size_t>(P * Values.size()));
    return Values[Index];
}

// Arg 0: the first line (synced); 1: the second line (not synced).
void BM_JournalLine(benchmark::State& State) {
    const bool Completed = State.range(0) != 0;
    const QString Base = qEnvironmentVariable("JOURNAL_BENCH_DIR", QDir::currentPath());
    QTemporaryDir Dir(Base + QStringLiteral("/journal-bench-XXXXXX"));
    const TDecisionJournal Journal(Dir.path());
    std::vector<double> Us;
    int N = 0;
    for (auto _ : State) {
        QElapsedTimer Timer;
        Timer.start();
        QString Error;
        const bool Ok = Journal.Append(Decision(N++), Completed, Error);
        Us.push_back(static_cast<double>(Timer.nsecsElapsed()) / 1000.0);
        if (!Ok)
            State.SkipWithError(Error.toStdString().c_str());
    }
    State.counters["p50_us"] = Percentile(Us, 0.50);
    State.counters["p99_us"] = Percentile(Us, 0.99);
    State.counters["max_us"] = Percentile(Us, 1.0);
}

} // namespace

BENCHMARK(BM_JournalLine)->Arg(0)->Arg(1)->ArgName("second_line")->Iterations(500);

BENCHMARK_MAIN();
