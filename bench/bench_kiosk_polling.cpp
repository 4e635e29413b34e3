// Kiosk polling against simulated kiosks on loopback (tools/kiosk_sim in its own process).
//
//   BM_BareCurlLoop       two GETs (status, task) per poll, a fresh libcurl handle each, one
//                         thread, one kiosk answering at once: the reference.
//   BM_PollingCode/1      the real polling thread, request threads and kiosk protocol against
//                         the same kind of kiosk.
//   BM_PollingCode/10,100 the same with 10 and 100 kiosks.
//   BM_AllKiosksHang/N    CPU used by the whole process while every one of N kiosks hangs.
//   BM_RefusedKiosk       CPU used by the whole process while its one kiosk refuses every
//                         connection (switched off), beside the same CPU with no kiosk at all.
//
// Each run lasts a fixed time; counters: polls per second, process CPU microseconds per poll,
// peak resident memory. The ratios are printed at the end.
#include "bench_support.h"
#include "kiosk/execute_thread.h"
#include "kiosk/kiosk.h"
#include "kiosk/kiosk_host.h"
#include "kiosk/kiosk_list.h"
#include "kiosk/task.h"
#include "platform/app_paths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <thread>

#include <unistd.h>

using namespace BenchSupport;

namespace {

constexpr auto RUN_TIME = std::chrono::seconds(3);

// CPU seconds used so far by the thread named "kiosk-polling" (clock ticks of /proc).
double PollingThreadCpuSeconds() {
    const QDir Tasks(QStringLiteral("/proc/self/task"));
    for (const QString& Tid : Tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile Comm(Tasks.filePath(Tid + QStringLiteral("/comm")));
        if (!Comm.open(QIODevice::ReadOnly) || Comm.readAll().trimmed() != "kiosk-polling")
            continue;
        QFile Stat(Tasks.filePath(Tid + QStringLiteral("/stat")));
        if (!Stat.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray Text = Stat.readAll();
        // Fields after the command name in parentheses: state is field 3, utime 14, stime 15.
        const QList<QByteArray> Fields = Text.mid(Text.lastIndexOf(')') + 2).split(' ');
        if (Fields.size() < 13)
            return -1;
        return (Fields[11].toDouble() + Fields[12].toDouble()) /
               static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return -1;
}

void FreshGet(const std::string& Url) {
    CURL* H = curl_easy_init();
    BenchSupport::BareGet(H, Url);
    curl_easy_cleanup(H);
}

void BM_BareCurlLoop(benchmark::State& State) {
    TSim Sim(1, QStringLiteral("tasks=0"));
    const std::string Status = (Sim.Urls.value(0) + "/status").toStdString();
    const std::string Task = (Sim.Urls.value(0) + "/facematch/").toStdString();
    ResetPeakMemory();
    for (auto _ : State) {
        quint64 Polls = 0;
        const double Cpu = ProcessCpuSeconds();
        const auto Start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - Start < RUN_TIME) {
            FreshGet(Status);
            FreshGet(Task);
            ++Polls;
        }
        const double Seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
        State.counters["polls_per_s"] = static_cast<double>(Polls) / Seconds;
        State.counters["cpu_us_per_poll"] =
            (ProcessCpuSeconds() - Cpu) * 1e6 / static_cast<double>(Polls);
    }
    State.counters["peak_MiB"] = PeakMemoryMiB();
}

void BM_PollingCode(benchmark::State& State) {
    const int Kiosks = static_cast<int>(State.range(0));
    TSim Sim(Kiosks, QStringLiteral("tasks=0"));
    for (auto _ : State) {
        ResetPeakMemory();
        TPolling Polling(Sim.Urls);
        std::this_thread::sleep_for(
            std::chrono::milliseconds(300)); // list loaded, polling under way
        const quint64 Before = Polling.Host->Polls.load();
        const double Cpu = ProcessCpuSeconds();
        const auto Start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(RUN_TIME);
        const quint64 Polls = Polling.Host->Polls.load() - Before;
        const double CpuUsed = ProcessCpuSeconds() - Cpu;
        const double Seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
        Polling.Stop();
        State.counters["polls_per_s"] = static_cast<double>(Polls) / Seconds;
        State.counters["cpu_us_per_poll"] = Polls ? CpuUsed * 1e6 / static_cast<double>(Polls) : 0;
        State.counters["peak_MiB"] = PeakMemoryMiB();
    }
}

void BM_AllKiosksHang(benchmark::State& State) {
    const int Kiosks = static_cast<int>(State.range(0));
    TSim Sim(Kiosks, QStringLiteral("hang=1"));
    for (auto _ : State) {
        TPolling Polling(Sim.Urls);
        // Every kiosk's first request is out and hangs.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const double Cpu = ProcessCpuSeconds();
        const double PollingCpu = PollingThreadCpuSeconds();
        const auto Start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(RUN_TIME);
        const double CpuUsed = ProcessCpuSeconds() - Cpu;
        const double PollingCpuUsed = PollingThreadCpuSeconds() - PollingCpu;
        const double Seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
        // The whole process (request threads waiting inside libcurl included), and the polling
        // thread alone (resolution: one clock tick, 10 ms).
        State.counters["cpu_ms_per_s"] = CpuUsed * 1e3 / Seconds;
        State.counters["polling_thread_cpu_ms"] = PollingCpu < 0 ? -1 : PollingCpuUsed * 1e3;
        State.counters["passes_while_hung"] = static_cast<double>(Polling.Thread->Passes());
        Polling.Thread->Terminate();
        Sim.Process.terminate(); // releases the held requests
        Sim.Process.waitForFinished(20000);
        Polling.Stop();
    }
}

void BM_RefusedKiosk(benchmark::State& State) {
    // A port nothing listens on.
    TSim Sim(1, QStringLiteral("refuse=1"));
    for (auto _ : State) {
        TPolling Polling(Sim.Urls);
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // polling under way
        const double Cpu = ProcessCpuSeconds();
        const auto Start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(RUN_TIME);
        const double CpuUsed = ProcessCpuSeconds() - Cpu;
        const double Seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
        // Share of one core used by the console while its kiosk is switched off.
        State.counters["core_percent"] = CpuUsed * 100.0 / Seconds;
        Polling.Stop();
    }
}

// Three runs each; the ratios use the medians (the machine may be busy with other work).
BENCHMARK(BM_BareCurlLoop)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PollingCode)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_AllKiosksHang)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK(BM_RefusedKiosk)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond)->UseRealTime();

// Keeps every run's counters so that the ratios can be printed at the end.
class TRecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& Runs) override {
        for (const Run& R : Runs)
            for (const auto& [Name, Counter] : R.counters)
                Values[R.benchmark_name()][Name] = Counter.value;
        ConsoleReporter::ReportRuns(Runs);
    }
    std::map<std::string, std::map<std::string, double>> Values;
};

} // namespace

int main(int Argc, char** Argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&Argc, Argv);
    TRecordingReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    auto& V = Reporter.Values;
    // The median of repeated runs, else the single run.
    const auto Get = [&](const std::string& Run, const std::string& Counter) {
        double Single = 0;
        for (const auto& [Name, Counters] : V) {
            if (Name.rfind(Run, 0) != 0 || !Counters.count(Counter))
                continue;
            if (Name.size() >= 7 && Name.compare(Name.size() - 7, 7, "_median") == 0)
                return Counters.at(Counter);
            if (Name.find("_mean") == std::string::npos &&
                Name.find("_stddev") == std::string::npos && Name.find("_cv") == std::string::npos)
                Single = Counters.at(Counter);
        }
        return Single;
    };
    const double BarePolls = Get("BM_BareCurlLoop", "polls_per_s");
    const double BareCpu = Get("BM_BareCurlLoop", "cpu_us_per_poll");
    const double CodePolls = Get("BM_PollingCode/1/", "polls_per_s");
    const double CodeCpu = Get("BM_PollingCode/1/", "cpu_us_per_poll");
    if (BarePolls > 0 && BareCpu > 0 && CodePolls > 0) {
        std::printf("\nOne kiosk, polling code vs bare libcurl loop:\n");
        std::printf("  polls per second ratio      %.2f  (target >= 0.8)\n", CodePolls / BarePolls);
        std::printf("  CPU time per poll ratio     %.2f  (target <= 1.3)\n", CodeCpu / BareCpu);
    }
    for (const char* N : {"1", "10", "100"}) {
        const std::string Code = std::string("BM_PollingCode/") + N + "/";
        const std::string Hang = std::string("BM_AllKiosksHang/") + N + "/";
        if (Get(Code, "polls_per_s") > 0)
            std::printf(
                "  %3s kiosks: %6.0f polls/s in all, peak %.1f MiB; while every kiosk hangs "
                "for %lld s: polling thread %.0f ms CPU, whole process %.2f ms/s\n",
                N, Get(Code, "polls_per_s"), Get(Code, "peak_MiB"),
                static_cast<long long>(RUN_TIME.count()), Get(Hang, "polling_thread_cpu_ms"),
                Get(Hang, "cpu_ms_per_s"));
    }
    if (const double Refused = Get("BM_RefusedKiosk", "core_percent"); Refused > 0)
        std::printf("  one refused kiosk: %.2f %% of a core (target < 2 %%)\n", Refused);
    benchmark::Shutdown();
    return 0;
}
