// A mail server that takes the connection and never answers, and a technical line every 10 s:
// polls per second of 50 healthy simulated kiosks while the lines are logged on the polling
// thread (a kiosk's fault), and the longest stall of a window thread that logs a technical
// line of its own (a failed decision) every 10 s, against the same run without mail.
//   bench_mail_stall --benchmark_counters_tabular=true

#include "bench_support.h"

#include "logging/log_manager.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

using namespace BenchSupport;

namespace {

constexpr auto RUN_TIME = std::chrono::seconds(40);
constexpr auto FAULT_EVERY = std::chrono::seconds(10);

// A loopback port whose connections wait in the backlog, unanswered: a stalled mail server.
class TSilentServer {
public:
    TSilentServer() {
        Socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in Address{};
        Address.sin_family = AF_INET;
        Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t Length = sizeof(Address);
        ::bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof(Address));
        ::listen(Socket, 64);
        ::getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length);
        Port = ntohs(Address.sin_port);
    }
    ~TSilentServer() { ::close(Socket); }
    int Socket = -1;
    int Port = 0;
};

// The window's part of the polling thread's work, which logs a technical line every 10 s on
// the polling thread, as a kiosk's fault does.
class TFaultingHost : public TCountingHost {
public:
    void PlaceCalloutUnder(int Circle) override {
        TCountingHost::PlaceCalloutUnder(Circle);
        const auto Now = std::chrono::steady_clock::now();
        if (Log && Now >= NextFault) {
            NextFault = Now + FAULT_EVERY;
            Log->WriteToLog(QStringLiteral("Киоск не отвечает (проба)"), true);
        }
    }
    TLogManager* Log = nullptr;
    std::chrono::steady_clock::time_point NextFault{};
};

void BM_PollingWhileMailStalls(benchmark::State& State) {
    const bool WithMail = State.range(0) != 0;
    TSim Sim(50, QStringLiteral("tasks=0"));
    TSilentServer Silent;
    for (auto _ : State) {
        QTemporaryDir Dir;
        Platform::SetExecutableFilePathForTesting(Dir.filePath(QStringLiteral("tolmar_facematch")));
        QFile Ini(Platform::SettingsFilePath());
        Ini.open(QIODevice::WriteOnly);
        Ini.write("[mail]\nhost=" + QByteArray(WithMail ? "127.0.0.1" : "") +
                  "\nport=" + QByteArray::number(Silent.Port) +
                  "\nusername=robot@example.test\npassword=x\ntech_recipients=ops@example.test\n");
        Ini.close();
        QByteArray Xml = "<kiosks>";
        for (const QString& Url : Sim.Urls)
            Xml += "<kiosk><name>K</name><url>" + Url.toUtf8() + "</url></kiosk>";
        QFile Kiosks(Dir.filePath(QStringLiteral("kiosks.xml")));
        Kiosks.open(QIODevice::WriteOnly);
        Kiosks.write(Xml + "</kiosks>");
        Kiosks.close();

        auto* Log = new TLogManager(); // like the program's, never destroyed: a mail may hang
        auto Host = std::make_shared<TFaultingHost>();
        auto List = std::make_shared<TKioskList>();
        auto Thread = std::make_shared<TExecuteThread>();
        Thread->MainForm = Host;
        Thread->Kiosks = List;
        Thread->Start();
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // polling under way
        Host->NextFault = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        Host->Log = Log;

        // The window's thread: a short tick, and a technical line of its own every 10 s.
        const quint64 Before = Host->Polls.load();
        const auto Start = std::chrono::steady_clock::now();
        double LongestStallMs = 0;
        double LongestLogMs = 0;
        auto NextWindowFault = Start + std::chrono::seconds(6);
        auto LastTick = Start;
        while (std::chrono::steady_clock::now() - Start < RUN_TIME) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (std::chrono::steady_clock::now() >= NextWindowFault) {
                NextWindowFault += FAULT_EVERY;
                const auto Before = std::chrono::steady_clock::now();
                Log->WriteToLog(QStringLiteral("Ошибка отправки решения (проба)"), true);
                LongestLogMs = std::max(LongestLogMs, std::chrono::duration<double, std::milli>(
                                                          std::chrono::steady_clock::now() - Before)
                                                          .count());
            }
            const auto Tick = std::chrono::steady_clock::now();
            LongestStallMs =
                std::max(LongestStallMs,
                         std::chrono::duration<double, std::milli>(Tick - LastTick).count() - 5.0);
            LastTick = Tick;
        }
        const quint64 Polls = Host->Polls.load() - Before;
        const double Seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
        Host->Log = nullptr;
        Thread->Terminate();
        State.counters["polls_per_s"] = static_cast<double>(Polls) / Seconds;
        // The longest gap of the window's 5 ms tick beyond its 5 ms (scheduling on a busy
        // machine included), and the longest of its own technical lines.
        State.counters["window_longest_stall_ms"] = LongestStallMs;
        State.counters["window_longest_tech_line_ms"] = LongestLogMs;
        State.counters["tech_lines"] = static_cast<double>(Log->LinesLogged());
        // The polling thread may still be inside a mail of the old code: it is left running.
        for (int I = 0; I < 100 && !Thread->Finished(); ++I)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Platform::SetExecutableFilePathForTesting(QString());
    }
}

} // namespace

BENCHMARK(BM_PollingWhileMailStalls)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("stalled_mail")
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
