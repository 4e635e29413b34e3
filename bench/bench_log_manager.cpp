// Cost of one WriteToLog at the start of a log file (10 lines) and near its end (9,990 lines).
// Every line is saved at once; the figure must not grow with the size of the file.
//   build/plain/bench/bench_log_manager
#include "logging/log_manager.h"
#include "platform/app_paths.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int LinesPerRound = 9;

std::unique_ptr<TLogManager> Prefilled(int Lines) {
    auto Log = std::make_unique<TLogManager>();
    for (int I = 0; I < Lines; ++I)
        Log->WriteToLog(
            QStringLiteral("Запрос к киоску Касса %1 выполнен, задание получено").arg(I), false);
    return Log;
}

void BM_WriteToLog(benchmark::State& State) {
    QTemporaryDir Dir;
    Platform::SetExecutableFilePathForTesting(Dir.filePath(QStringLiteral("tolmar_facematch")));
    const int Start = static_cast<int>(State.range(0));
    std::unique_ptr<TLogManager> Log;
    int Written = LinesPerRound;
    const QString Message =
        QStringLiteral("Киоск Касса 7: задание 123456 получено, ожидает оператора");
    for (auto _ : State) {
        if (Written == LinesPerRound) {
            State.PauseTiming();
            if (Log)
                QFile::remove(Log->CurrentLogFileName());
            Log = Prefilled(Start);
            Written = 0;
            State.ResumeTiming();
        }
        Log->WriteToLog(Message, false);
        ++Written;
    }
    Platform::SetExecutableFilePathForTesting(QString());
}

BENCHMARK(BM_WriteToLog)
    ->Arg(10)
    ->Arg(9990)
    ->Iterations(LinesPerRound * 40)
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
