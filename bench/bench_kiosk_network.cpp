// Network cost of kiosk polling against nginx on loopback. nginx answers the two polling
// requests from its configuration alone, so it costs little, and what this process spends is the
// console's own cost. The same peer serves every run:
//
//   BM_NginxBareFresh/{http,https}  a bare libcurl loop, one thread: GET /status, then
//                                   GET /facematch/, a fresh easy handle for each: the reference.
//   BM_NginxBareKept/{http,https}   the same with one easy handle kept for the whole run (its
//                                   connection stays open), for context.
//   BM_NginxConsole/{http,https}/{engine}
//                                   the real polling thread with one kiosk; over HTTPS the kiosk's
//                                   authority is handed over in KioskCaFile.
//   BM_NginxWindow/{http,https}      the whole console as the program runs it (TConsoleApp: the
//                                   window, offscreen, its modules and the default engine) with
//                                   one kiosk, the UI thread running its event loop; polls
//                                   counted by nginx (stub_status, less the counting requests).
//   BM_NginxKiosks/{1,10,100,1000}/{engine}/{own_ports,one_port}
//                                   the real polling thread with 1 to 1,000 kiosks, each on a
//                                   port of its own, or (10 and 1,000) all on one port.
//
// Engines: multi (RequestThreads false: polling threads drive every request themselves over
// libcurl's multi interface, one for up to 256 kiosks, one per core at most), request_threads
// (RequestThreads true: a request thread per poll).
//
// A poll is one status check and one task fetch of one kiosk. Counters: polls per second,
// process CPU microseconds per poll, the most threads the process had during the run, peak
// resident memory. Each run lasts a fixed time and is repeated; the ratios of the medians are
// printed at the end. A run whose polls all fail (for example a certificate the console does not
// accept) is reported as an error, not measured.
#include "bench_support.h"
#include "console/app/console_app.h"
#include "console/main_form.h"
#include "kiosk/execute_thread.h"
#include "kiosk/kiosk.h"
#include "kiosk/kiosk_host.h"
#include "kiosk/kiosk_list.h"
#include "kiosk/task.h"
#include "platform/app_paths.h"

#include <QApplication>
#include <QByteArray>
#include <QEventLoop>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace BenchSupport;

namespace {

// Length of one measured window. It is checked between polls or samples, so a window can run
// slightly over; the rates are therefore divided by the time actually elapsed and not by this
// constant.
constexpr auto RUN_TIME = std::chrono::seconds(2);
// Repetitions of each benchmark. With three successful runs the median is the middle one, so a
// single disturbed run does not move the summary.
constexpr int REPEATS = 3;
// Also the number of plain ports nginx listens on besides the first two. ManyKiosks indexes
// KioskPorts by kiosk number, so a benchmark with own ports must not ask for more kiosks than
// this.
constexpr int MANY_KIOSKS = 1000;

// The two engines of the polling thread, by the value of RequestThreads.
const char* EngineName(bool RequestThreads) {
    // The result becomes part of the benchmark names. RegisterAll and PrintSummary both build
    // names from it, and a different spelling in one of them would make the summary find no runs.
    return RequestThreads ? "request_threads" : "multi";
}

// Free loopback ports: each is bound to port 0 and held until all are known, so none repeats.
std::vector<int> FreePorts(int Count) {
    // On a failure the function returns the ports found so far, so the caller has to compare the
    // size of the result with Count.
    std::vector<int> Sockets;
    std::vector<int> Ports;
    for (int I = 0; I < Count; ++I) {
        const int S = ::socket(AF_INET, SOCK_STREAM, 0);
        // All the sockets stay open until the end, 1,002 of them for WriteConfig, so a low limit
        // on open descriptors ends the loop here.
        if (S < 0)
            break;
        // Recorded before bind is tried, so that the closing loop below also releases a socket
        // whose bind fails.
        Sockets.push_back(S);
        sockaddr_in Address{};
        Address.sin_family = AF_INET;
        Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t Size = sizeof Address;
        // The zeroed sin_port asks the kernel to choose a port; getsockname then writes the chosen
        // one back into Address.
        if (::bind(S, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
            ::getsockname(S, reinterpret_cast<sockaddr*>(&Address), &Size) != 0)
            break;
        Ports.push_back(ntohs(Address.sin_port));
    }
    // nginx has to bind these ports itself, so they must be released before it starts.
    for (const int S : Sockets)
        ::close(S);
    return Ports;
}

// nginx on loopback, started once for the whole run: one plain port, one TLS port (a throwaway
// authority and a server certificate for 127.0.0.1) and MANY_KIOSKS further plain ports.
class TNginx {
public:
    // Each step needs the one before it: the folder, the certificates, the configuration that
    // names them, then the process. A failure leaves its reason in Error and ends the constructor
    // early; the object still exists, so users must check Error before relying on the server.
    TNginx() {
        if (!Dir.isValid()) {
            Error = "no temporary folder";
            return;
        }
        // The function that fails sets Error itself, and the short circuit keeps WriteConfig from
        // running without certificates.
        if (!MakeCertificates() || !WriteConfig())
            return;
        // What nginx writes to its error stream appears on this program's own, beside the
        // benchmark output.
        Process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // With "daemon off;" the nginx master stays the direct child of this process. Otherwise
        // the started process would fork and exit, and the destructor would have nothing to
        // terminate. The -e option sends even the messages written before the configuration is
        // read to the log in the temporary folder.
        Process.start(QStringLiteral("nginx"), {"-p", Dir.path(), "-c", Path("nginx.conf"), "-e",
                                                Path("error.log"), "-g", "daemon off;"});
        if (!Process.waitForStarted(10000)) {
            Error = "nginx does not start (is nginx-light installed?)";
            return;
        }
        WaitUntilAnswering();
    }
    // Covers a constructor that stopped early, when no process was started, as well as a running
    // server. Waiting for the exit makes sure nginx is gone before the members, and with them its
    // folder, are destroyed.
    ~TNginx() {
        if (Process.state() == QProcess::NotRunning)
            return;
        Process.terminate(); // SIGTERM: nginx's fast shutdown
        // If nginx has not ended within 10 s of the polite request it is killed, which bounds the
        // shutdown at about 15 s.
        if (!Process.waitForFinished(10000)) {
            Process.kill();
            Process.waitForFinished(5000);
        }
    }
    TNginx(const TNginx&) = delete;
    TNginx& operator=(const TNginx&) = delete;

    // Turns a bare file name into a full path inside the temporary folder.
    QString Path(const char* Name) const { return Dir.filePath(QString::fromLatin1(Name)); }
    std::string Url(bool Https) const {
        return Https ? "https://127.0.0.1:" + std::to_string(TlsPort)
                     : "http://127.0.0.1:" + std::to_string(PlainPort);
    }
    std::string CaFile() const { return Path("ca.pem").toStdString(); }

    // Declared before Process and so destroyed after it: the folder with the keys, the logs and
    // the configuration outlives the process that uses them.
    QTemporaryDir Dir;
    QProcess Process;
    // Both ports stay 0 until WriteConfig has found free ones, so Url is meaningful only after
    // that.
    int PlainPort = 0;
    int TlsPort = 0;
    std::vector<int> KioskPorts;
    std::string Error; // empty once nginx answers on every port

private:
    // Runs one openssl command to its end inside the temporary folder, which is why the callers
    // can pass bare file names such as ca.key. On failure Error names the subcommand, the first
    // argument, and quotes what openssl printed.
    bool Run(const QStringList& Arguments) {
        QProcess Openssl;
        Openssl.setWorkingDirectory(Dir.path());
        Openssl.start(QStringLiteral("openssl"), Arguments);
        // waitForFinished is tested first, because the exit status and code mean something only
        // once the process has ended. It also returns false when openssl cannot be started or
        // takes longer than 60 s.
        if (!Openssl.waitForFinished(60000) || Openssl.exitStatus() != QProcess::NormalExit ||
            Openssl.exitCode() != 0) {
            // Needed for the timeout, where openssl is still running.
            Openssl.kill();
            Error = "openssl " + Arguments.value(0).toStdString() +
                    " failed: " + Openssl.readAllStandardError().trimmed().toStdString();
            return false;
        }
        return true;
    }

    // Makes the certificates in three steps that depend on each other: a self-signed authority, a
    // server key with its signing request, and the server certificate signed by that authority.
    // The && chain stops at the first failure.
    bool MakeCertificates() {
        QFile Extensions(Path("server.ext"));
        if (!Extensions.open(QIODevice::WriteOnly)) {
            Error = "cannot write server.ext";
            return false;
        }
        Extensions.write("subjectAltName=IP:127.0.0.1\n"
                         "basicConstraints=CA:FALSE\n"
                         "keyUsage=critical,digitalSignature,keyEncipherment\n"
                         "extendedKeyUsage=serverAuth\n");
        // Writes are buffered, so the file has to be closed before openssl reads it in the third
        // command.
        Extensions.close();
        // The -nodes option leaves the keys without a passphrase, so nginx can load them with
        // nobody there to type one. Two days of validity are plenty for files that vanish with the
        // folder.
        return Run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out",
                    "ca.pem", "-days", "2", "-subj", "/CN=Throwaway kiosk authority", "-addext",
                    "basicConstraints=critical,CA:TRUE", "-addext",
                    "keyUsage=critical,keyCertSign,cRLSign"}) &&
               Run({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out",
                    "server.csr", "-subj", "/CN=127.0.0.1"}) &&
               Run({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                    "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile",
                    "server.ext"});
    }

    bool WriteConfig() {
        // For 1,000 kiosks this asks for 1,002 ports: index 0 is the plain port, index 1 the TLS
        // port, and 2 to 1,001 belong to the kiosks.
        const std::vector<int> Ports = FreePorts(MANY_KIOSKS + 2);
        if (static_cast<int>(Ports.size()) != MANY_KIOSKS + 2) {
            Error = "not enough free loopback ports";
            return false;
        }
        PlainPort = Ports[0];
        TlsPort = Ports[1];
        KioskPorts.assign(Ports.begin() + 2, Ports.end());
        const QByteArray D = Dir.path().toUtf8();
        QByteArray Conf;
        // As root, nginx would hand its worker to the user "nobody", who cannot read the keys in
        // this folder.
        if (::geteuid() == 0)
            Conf += "user root;\n";
        // The connection and descriptor limits leave room for a thousand listeners and a
        // connection from each kiosk. The temporary paths point into the folder because nginx
        // creates them at start and its built-in locations may not be writable. The high
        // keepalive_requests stops nginx from closing a kept connection in the middle of a run,
        // which would add reconnects to the figures.
        Conf += "worker_processes 1;\n"
                "worker_rlimit_nofile 8192;\n"
                "error_log " +
                D + "/error.log;\n" + "pid " + D +
                "/nginx.pid;\n"
                "events { worker_connections 8000; }\n"
                "http {\n"
                "  access_log off;\n"
                "  client_body_temp_path " +
                D + "/body;\n  proxy_temp_path " + D + "/proxy;\n  fastcgi_temp_path " + D +
                "/fastcgi;\n  uwsgi_temp_path " + D + "/uwsgi;\n  scgi_temp_path " + D +
                "/scgi;\n"
                "  keepalive_requests 1000000;\n"
                "  keepalive_timeout 65;\n"
                "  server {\n"
                "    listen 127.0.0.1:" +
                QByteArray::number(PlainPort) +
                ";\n    listen 127.0.0.1:" + QByteArray::number(TlsPort) + " ssl;\n";
        // Each kiosk port is one more listener of the same server block, so a kiosk gets the same
        // answers whichever port it uses.
        for (const int Port : KioskPorts)
            Conf += "    listen 127.0.0.1:" + QByteArray::number(Port) + ";\n";
        // The answers come from "return" directives, so no file is read and no upstream is asked.
        // The /status body reports "ok" and the task body is an empty JSON object. The stub_status
        // page supplies the request count that NginxRequests reads.
        Conf += "    ssl_certificate " + D + "/server.pem;\n    ssl_certificate_key " + D +
                "/server.key;\n"
                "    location = /status { default_type application/json; "
                "return 200 '{\"status\":\"ok\"}'; }\n"
                "    location /facematch/ { default_type application/json; return 200 '{}'; }\n"
                "    location = /nginx_status { stub_status; }\n"
                "  }\n"
                "}\n";
        // The file is closed when this function returns, so its content is on disk before the
        // constructor starts nginx.
        QFile File(Path("nginx.conf"));
        if (!File.open(QIODevice::WriteOnly) || File.write(Conf) != Conf.size()) {
            Error = "cannot write nginx.conf";
            return false;
        }
        return true;
    }

    // Waits (at most 20 s) until the plain, the TLS and the last kiosk port answer.
    void WaitUntilAnswering() {
        // The last kiosk port stands for all of them, because nginx opens its listeners before it
        // starts serving and gives up if one cannot be bound.
        const std::vector<std::pair<std::string, std::string>> Probes = {
            {Url(false) + "/status", ""},
            {Url(true) + "/status", CaFile()},
            {"http://127.0.0.1:" + std::to_string(KioskPorts.back()) + "/facematch/", ""}};
        // One deadline is shared by the three probes, not 20 s for each.
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        CURLcode Last = CURLE_OK;
        for (const auto& [ProbeUrl, Ca] : Probes) {
            for (;;) {
                // Each attempt uses a new handle, so nothing from a refused connection carries
                // over to the next try.
                CURL* H = curl_easy_init();
                Last = BareGet(H, ProbeUrl, Ca);
                curl_easy_cleanup(H);
                if (Last == CURLE_OK)
                    break;
                if (Process.state() != QProcess::Running ||
                    std::chrono::steady_clock::now() > Deadline) {
                    // The end of nginx's own log is added to the message, at most 400 bytes, since
                    // curl's error alone would only say that the connection failed.
                    QFile Log(Path("error.log"));
                    Log.open(QIODevice::ReadOnly);
                    Error = "nginx does not answer " + ProbeUrl + " (" + curl_easy_strerror(Last) +
                            "): " + Log.readAll().right(400).toStdString();
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }
};

// Shared by all benchmarks, so nginx starts once. main resets it while the QApplication still
// exists, instead of leaving the process object to static destruction.
std::unique_ptr<TNginx> Peer;

// The peer, started at its first use; null (with the reason given to State) if it cannot run.
TNginx* Nginx(benchmark::State& State) {
    // A peer that failed to start is kept too: later benchmarks find its Error and are skipped
    // with the same reason, without another attempt and its timeouts.
    if (!Peer)
        Peer = std::make_unique<TNginx>();
    if (!Peer->Error.empty()) {
        State.SkipWithError(Peer->Error.c_str());
        return nullptr;
    }
    return Peer.get();
}

// The reference that the console's figures are divided by. One thread sends the two requests of a
// poll one after the other, with no pause between polls.
void BareLoop(benchmark::State& State, bool Https, bool KeepHandle) {
    TNginx* Server = Nginx(State);
    if (!Server)
        return;
    const std::string Status = Server->Url(Https) + "/status";
    const std::string Task = Server->Url(Https) + "/facematch/";
    const std::string Ca = Https ? Server->CaFile() : std::string();
    ResetPeakMemory();
    for (auto _ : State) {
        // An easy handle owns its connection cache. Keeping it saves the TCP connection and, over
        // HTTPS, the TLS handshake for every request after the first, whereas a fresh handle pays
        // for both each time. It is created before the CPU reading, so its setup is not measured.
        CURL* Kept = KeepHandle ? curl_easy_init() : nullptr;
        quint64 Polls = 0;
        CURLcode Failure = CURLE_OK;
        const double Cpu = ProcessCpuSeconds();
        const auto Start = std::chrono::steady_clock::now();
        // The first error ends the run. The time is looked at only between polls, so a poll that
        // has begun is finished and counted.
        while (Failure == CURLE_OK && std::chrono::steady_clock::now() - Start < RUN_TIME) {
            for (const std::string* Url : {&Status, &Task}) {
                CURL* H = Kept ? Kept : curl_easy_init();
                const CURLcode Code = BareGet(H, *Url, Ca);
                if (!Kept)
                    curl_easy_cleanup(H);
                // The inner loop goes on to the second request, but a success there does not clear
                // the failure of the first.
                if (Code != CURLE_OK)
                    Failure = Code;
            }
            ++Polls;
        }
        // Read before the kept handle is cleaned up, so closing its connection is not part of the
        // cost.
        const double CpuUsed = ProcessCpuSeconds() - Cpu;
        const double Seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
        if (Kept)
            curl_easy_cleanup(Kept);
        if (Failure != CURLE_OK) {
            State.SkipWithError(curl_easy_strerror(Failure));
            // SkipWithError marks the run but does not leave the loop, so the break is needed to
            // keep the counters from being set.
            break;
        }
        State.counters["polls_per_s"] = static_cast<double>(Polls) / Seconds;
        // For example, 20,000 polls in 2 s with 1 s of CPU time give 10,000 polls per second and
        // 50 microseconds per poll.
        State.counters["cpu_us_per_poll"] = CpuUsed * 1e6 / static_cast<double>(Polls);
    }
    State.counters["peak_MiB"] = PeakMemoryMiB();
}

// One measured run of the real polling thread over Urls; sets the counters, or an error when
// no status check succeeds.
void PollingRun(benchmark::State& State, const QStringList& Urls, bool RequestThreads,
                const QString& CaFile) {
    // Reset before the polling object exists, so the peak includes loading the list and creating
    // the threads, unlike the CPU and poll figures, which start after the warm-up.
    ResetPeakMemory();
    TPolling Polling(Urls, RequestThreads, CaFile);
    // The list loaded and every kiosk polled a few times: connections open, threads made.
    const auto WarmUp =
        Urls.size() > 100 ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(300);
    // 1,000 kiosks get a full second; 100 or fewer get 300 ms, because the comparison is strictly
    // greater than 100.
    std::this_thread::sleep_for(WarmUp);
    // Refers to an object reached through Polling, so it must not be used once Polling is gone.
    TCountingHost& Host = *Polling.Host;
    // Both conditions are needed: without a success and without a failure nothing has been
    // answered yet, which does not prove that the polls fail.
    if (Host.Healthy.load() == 0 && Host.Failures.load() > 0) {
        Polling.Stop();
        State.SkipWithError(CaFile.isEmpty()
                                ? "every status check failed"
                                : "every status check failed (the kiosk's certificate is not "
                                  "accepted: KioskCaFile not in use?)");
        return;
    }
    // The host's counters run from the start of polling, so the warm-up is taken out by
    // subtracting these readings.
    const quint64 Before = Host.Polls.load();
    const quint64 FailuresBefore = Host.Failures.load();
    const double Cpu = ProcessCpuSeconds();
    const auto Start = std::chrono::steady_clock::now();
    int Threads = 0;
    while (std::chrono::steady_clock::now() - Start < RUN_TIME) {
        // Sampled about every 100 ms, some 20 times per run, keeping the largest value. Threads
        // that live only between two samples are not seen.
        Threads = std::max(Threads, ThreadCount());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The readings are taken before Stop, so that winding the threads down adds neither CPU time
    // nor polls.
    const quint64 Polls = Host.Polls.load() - Before;
    const quint64 Failures = Host.Failures.load() - FailuresBefore;
    const double CpuUsed = ProcessCpuSeconds() - Cpu;
    const double Seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    const double Peak = PeakMemoryMiB();
    Polling.Stop();
    State.counters["polls_per_s"] = static_cast<double>(Polls) / Seconds;
    // Without a single poll the cost is reported as 0 instead of dividing by zero; PrintSummary
    // treats a poll rate of 0 as no result.
    State.counters["cpu_us_per_poll"] = Polls ? CpuUsed * 1e6 / static_cast<double>(Polls) : 0;
    State.counters["failed_polls"] = static_cast<double>(Failures);
    State.counters["threads"] = Threads;
    State.counters["peak_MiB"] = Peak;
}

void ConsoleLoop(benchmark::State& State, bool Https, bool RequestThreads) {
    TNginx* Server = Nginx(State);
    if (!Server)
        return;
    // An empty path means that no authority is handed over, and PollingRun also uses it to choose
    // its error text.
    const QString Ca = Https ? QString::fromStdString(Server->CaFile()) : QString();
    for (auto _ : State) {
        PollingRun(State, {QString::fromStdString(Server->Url(Https))}, RequestThreads, Ca);
        // PollingRun can only record an error in State; leaving the benchmark loop is up to its
        // caller.
        if (State.error_occurred())
            break;
    }
}

// Requests nginx has handled so far (its stub_status page), or -1.
double NginxRequests(const TNginx& Server) {
    CURL* H = curl_easy_init();
    // Asks over the plain port even in HTTPS runs, because the stub_status numbers cover the whole
    // server and not one port.
    std::string Body;
    curl_easy_setopt(H, CURLOPT_URL, (Server.Url(false) + "/nginx_status").c_str());
    // Keeps libcurl from using signals for its timeouts, which would be unsafe in a process with
    // several threads.
    curl_easy_setopt(H, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(H, CURLOPT_TIMEOUT_MS, 5000L);
    // The unary plus turns the lambda into a plain function pointer. curl_easy_setopt takes
    // variable arguments, so it would not convert a closure object by itself.
    curl_easy_setopt(
        H, CURLOPT_WRITEFUNCTION, +[](char* D, size_t S, size_t N, void* B) {
            // The data can arrive in several pieces, hence the append. Returning any other number
            // than S * N would make libcurl abort the transfer.
            static_cast<std::string*>(B)->append(D, S * N);
            return S * N;
        });
    curl_easy_setopt(H, CURLOPT_WRITEDATA, &Body);
    const CURLcode Code = curl_easy_perform(H);
    curl_easy_cleanup(H);
    // "Active connections: 1\nserver accepts handled requests\n 5 5 17\n..."
    const QList<QByteArray> Lines = QByteArray::fromStdString(Body).split('\n');
    if (Code != CURLE_OK || Lines.size() < 3)
        return -1;
    // The third line holds accepts, handled and requests: " 5 5 17" is simplified to "5 5 17",
    // split into three fields, and the last, 17, is returned. The request that fetches the page is
    // included in that number.
    const QList<QByteArray> Numbers = Lines[2].simplified().split(' ');
    return Numbers.size() >= 3 ? Numbers[2].toDouble() : -1;
}

// Waits while the calling thread keeps handling its events. A plain sleep on the UI thread would
// hold up the window, its timers and its queued signals.
void RunEvents(int Ms) {
    QEventLoop Loop;
    QTimer::singleShot(Ms, &Loop, &QEventLoop::quit);
    Loop.exec();
}

// Builds a complete console in a temporary folder, lets it warm up, and counts its polls from
// outside through nginx, since the window offers no counting host as PollingRun has.
void WindowLoop(benchmark::State& State, bool Https) {
    TNginx* Server = Nginx(State);
    if (!Server)
        return;
    for (auto _ : State) {
        QTemporaryDir Dir;
        // Makes the console take this folder for its own, so that it finds the kiosks.xml and the
        // .ini file written below. It has to be set before the console is created.
        Platform::SetExecutableFilePathForTesting(Dir.filePath(QStringLiteral("tolmar_facematch")));
        QFile Xml(Dir.filePath(QStringLiteral("kiosks.xml")));
        Xml.open(QIODevice::WriteOnly);
        Xml.write("<kiosks><kiosk><name>K</name><url>" +
                  QByteArray::fromStdString(Server->Url(Https)) + "</url></kiosk></kiosks>");
        // Closed so that the content is written out before the console starts and reads it.
        Xml.close();
        if (Https) {
            // Only HTTPS needs the file: it names the throwaway authority that signed nginx's
            // certificate.
            QFile Ini(Dir.filePath(QStringLiteral("tolmar_facematch.ini")));
            Ini.open(QIODevice::WriteOnly);
            Ini.write("[kiosks]\r\ncafile=" + QByteArray::fromStdString(Server->CaFile()) + "\r\n");
            Ini.close();
        }
        ResetPeakMemory();
        auto App = std::make_unique<TConsoleApp>();
        // The process id keeps the name distinct from that of another benchmark process running at
        // the same time.
        App->AppMutexName =
            QStringLiteral("tolmar-bench-net-%1").arg(QCoreApplication::applicationPid());
        App->Start();
        App->MainForm->show();
        // Warm-up: the window is drawn and the first polls are made before anything is counted.
        RunEvents(500);
        // This count already includes the request that fetched it, so only the second counting
        // request has to be taken off later: 100 here and 4,101 at the end make 4,000 requests.
        // The count is taken before the CPU reading, and the second one after it, so the counting
        // costs are not charged to the console.
        const double Before = NginxRequests(*Server);
        const double Cpu = ProcessCpuSeconds();
        const auto Start = std::chrono::steady_clock::now();
        RunEvents(static_cast<int>(std::chrono::milliseconds(RUN_TIME).count()));
        const double CpuUsed = ProcessCpuSeconds() - Cpu;
        const double Seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
        // The counting request itself is one of them.
        const double Requests = NginxRequests(*Server) - Before - 1;
        // The console is destroyed while the folder and the path set above are still valid, and
        // after the measurements, so its shutdown is not measured.
        App.reset();
        Platform::SetExecutableFilePathForTesting(QString());
        // Nothing polls any more once the console is gone (a later run counts nginx's requests).
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const double Stopped = NginxRequests(*Server);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Requests seen during a quiet half second, less the counting one; 0 means that polling
        // has ended and cannot disturb the count of a later run.
        State.counters["requests_after_stop"] = NginxRequests(*Server) - Stopped - 1;
        // A failed first count is -1 and caught directly; a failed second one makes Requests
        // negative, so the other half of the test catches it.
        if (Before < 0 || Requests <= 0) {
            State.SkipWithError("no poll counted (nginx without stub_status?)");
            break;
        }
        // A poll is one /status and one /facematch/ request, so 4,000 requests are 2,000 polls.
        const double Polls = Requests / 2;
        State.counters["polls_per_s"] = Polls / Seconds;
        State.counters["cpu_us_per_poll"] = CpuUsed * 1e6 / Polls;
    }
}

void ManyKiosks(benchmark::State& State, int Kiosks, bool RequestThreads, bool OnePort) {
    TNginx* Server = Nginx(State);
    if (!Server)
        return;
    // With OnePort the list holds the same address Kiosks times; otherwise each kiosk gets its own
    // entry of KioskPorts.
    QStringList Urls;
    for (int I = 0; I < Kiosks; ++I)
        Urls << QString::fromStdString(OnePort ? Server->Url(false)
                                               : "http://127.0.0.1:" +
                                                     std::to_string(Server->KioskPorts[I]));
    for (auto _ : State) {
        PollingRun(State, Urls, RequestThreads, QString());
        if (State.error_occurred())
            break;
    }
}

// Args is deduced from the function's signature and from the arguments, and the two must agree
// exactly: an int passed for a bool parameter would not compile.
template <class... Args>
void Register(const std::string& Name, void (*Function)(benchmark::State&, Args...),
              Args... Arguments) {
    // The arguments are stored by value, so the loop variables in RegisterAll may go out of scope
    // before the benchmark runs. One iteration per repetition makes each run exactly one measured
    // window, so its counters describe that window alone.
    benchmark::RegisterBenchmark(Name.c_str(), Function, Arguments...)
        ->Iterations(1)
        ->Repetitions(REPEATS)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
}

// Benchmarks run in the order they are registered. The names must match those put together in
// PrintSummary. For BM_NginxKiosks each engine gets six combinations: four kiosk counts on own
// ports, and 10 and 1,000 on one port.
void RegisterAll() {
    for (const bool Https : {false, true}) {
        const std::string Protocol = Https ? "https" : "http";
        Register("BM_NginxBareFresh/" + Protocol, &BareLoop, Https, false);
        Register("BM_NginxBareKept/" + Protocol, &BareLoop, Https, true);
    }
    for (const bool Https : {false, true})
        Register(std::string("BM_NginxWindow/") + (Https ? "https" : "http"), &WindowLoop, Https);
    for (const bool Https : {false, true})
        for (const bool RequestThreads : {false, true})
            Register(std::string("BM_NginxConsole/") + (Https ? "https/" : "http/") +
                         EngineName(RequestThreads),
                     &ConsoleLoop, Https, RequestThreads);
    // Every run of the multi engine before any run with request threads: the worker pool keeps
    // idle request threads for a while, and they would count among a later run's threads.
    for (const bool RequestThreads : {false, true})
        for (const int Kiosks : {1, 10, 100, MANY_KIOSKS})
            for (const bool OnePort : {false, true})
                if (!OnePort || Kiosks == 10 || Kiosks == MANY_KIOSKS)
                    Register("BM_NginxKiosks/" + std::to_string(Kiosks) + "/" +
                                 EngineName(RequestThreads) +
                                 (OnePort ? "/one_port" : "/own_ports"),
                             &ManyKiosks, Kiosks, RequestThreads, OnePort);
}

// Keeps every measured run's counters and every error, by benchmark name, so that the ratios can
// be printed at the end.
class TRecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& Runs) override {
        for (const Run& R : Runs) {
            // Repetitions also produce aggregate rows such as mean and median; storing those would
            // mix them with the real samples.
            if (R.run_type != Run::RT_Iteration)
                continue;
            // This part of the name leaves out suffixes such as the iteration and repetition
            // counts, so the key equals the name given to Register.
            const std::string& Name = R.run_name.function_name;
            if (R.error_occurred) {
                // When several repetitions fail, the last message is the one that remains.
                Errors[Name] = R.error_message;
                continue;
            }
            for (const auto& [Counter, Value] : R.counters)
                Values[Name][Counter].push_back(Value.value);
        }
        // Passes the runs on, so the usual console table is still printed.
        ConsoleReporter::ReportRuns(Runs);
    }
    // The median of the runs of one benchmark; 0 when it has none.
    double Median(const std::string& Name, const std::string& Counter) const {
        // Uses find because the method is const and a lookup must not add an empty entry.
        const auto Found = Values.find(Name);
        if (Found == Values.end() || !Found->second.count(Counter))
            return 0;
        // A copy, so sorting leaves the recorded order alone.
        std::vector<double> Runs = Found->second.at(Counter);
        std::sort(Runs.begin(), Runs.end());
        const size_t Half = Runs.size() / 2;
        // Runs 4, 1, 3 are sorted to 1, 3, 4 and give 3. If one repetition failed and 1 and 3 are
        // left, the result is their mean, 2.
        return Runs.size() % 2 ? Runs[Half] : (Runs[Half - 1] + Runs[Half]) / 2;
    }
    // The text "not run" covers a benchmark without a recorded error, for instance one left out by
    // a filter on the command line.
    std::string Error(const std::string& Name) const {
        const auto Found = Errors.find(Name);
        return Found == Errors.end() ? std::string("not run") : Found->second;
    }
    // Benchmark name, then counter name, then one value for each successful run.
    std::map<std::string, std::map<std::string, std::vector<double>>> Values;
    std::map<std::string, std::string> Errors;
};

// Prints only what the reporter has recorded. A median of 0 stands for no result, and the recorded
// error is then printed in place of the figures. The targets are shown for the reader; missing one
// does not change the exit code.
void PrintSummary(const TRecordingReporter& R) {
    std::printf("\nAgainst nginx on loopback (medians of %d runs of %lld s):\n", REPEATS,
                static_cast<long long>(RUN_TIME.count()));
    std::printf("  %-40s %10s %14s\n", "", "polls/s", "CPU us/poll");
    const auto Row = [&](const std::string& Name) {
        const double Polls = R.Median(Name, "polls_per_s");
        if (Polls > 0)
            std::printf("  %-40s %10.0f %14.1f\n", Name.c_str(), Polls,
                        R.Median(Name, "cpu_us_per_poll"));
        else
            std::printf("  %-40s %s\n", Name.c_str(), R.Error(Name).c_str());
    };
    for (const char* Protocol : {"http", "https"}) {
        Row(std::string("BM_NginxBareFresh/") + Protocol);
        Row(std::string("BM_NginxBareKept/") + Protocol);
        for (const bool RequestThreads : {false, true})
            Row(std::string("BM_NginxConsole/") + Protocol + "/" + EngineName(RequestThreads));
        Row(std::string("BM_NginxWindow/") + Protocol);
    }

    std::printf("\nWhole console (window, one kiosk) CPU per poll / bare loop over one kept "
                "connection (target <= 1.3):\n");
    for (const char* Protocol : {"http", "https"}) {
        const double Kept =
            R.Median(std::string("BM_NginxBareKept/") + Protocol, "cpu_us_per_poll");
        const double Window =
            R.Median(std::string("BM_NginxWindow/") + Protocol, "cpu_us_per_poll");
        const double Engine =
            R.Median(std::string("BM_NginxConsole/") + Protocol + "/multi", "cpu_us_per_poll");
        // For example, 78 microseconds for the window against 60 for the kept handle print 1.30,
        // exactly the target. The polling thread's ratio is extra and shows 0.00 if that benchmark
        // has no result.
        if (Kept > 0 && Window > 0)
            std::printf("  %-5s window %5.2f   polling thread alone %5.2f\n", Protocol,
                        Window / Kept, Engine > 0 ? Engine / Kept : 0.0);
        else
            std::printf(
                "  %-5s none: %s\n", Protocol,
                R.Error(std::string(Kept > 0 ? "BM_NginxWindow/" : "BM_NginxBareKept/") + Protocol)
                    .c_str());
    }

    std::printf("\nConsole CPU per poll / bare loop with a fresh handle per request:\n");
    for (const char* Protocol : {"http", "https"}) {
        const double Bare =
            R.Median(std::string("BM_NginxBareFresh/") + Protocol, "cpu_us_per_poll");
        // Shown only for context: it tells how much of the saving over fresh handles comes from
        // keeping the connection.
        const double Kept =
            R.Median(std::string("BM_NginxBareKept/") + Protocol, "cpu_us_per_poll");
        const char* Target = std::string(Protocol) == "http" ? "<= 0.60" : "<= 0.25";
        for (const bool RequestThreads : {false, true}) {
            const std::string Name =
                std::string("BM_NginxConsole/") + Protocol + "/" + EngineName(RequestThreads);
            const double Console = R.Median(Name, "cpu_us_per_poll");
            if (Console > 0 && Bare > 0)
                std::printf("  %-5s %-15s %5.2f  (target %s; kept handle: %.2f)\n", Protocol,
                            EngineName(RequestThreads), Console / Bare, Target,
                            Kept > 0 ? Kept / Bare : 0.0);
            else
                std::printf("  %-5s %-15s none: %s\n", Protocol, EngineName(RequestThreads),
                            (Bare > 0 ? R.Error(Name)
                                      : R.Error("BM_NginxBareFresh/" + std::string(Protocol)))
                                .c_str());
        }
    }

    std::printf("\nPolls per second, %d kiosks / 10 kiosks (target >= 0.80):\n", MANY_KIOSKS);
    for (const bool RequestThreads : {false, true})
        for (const char* Layout : {"own_ports", "one_port"}) {
            // With the multi engine on one port this is "/multi/one_port", so Few becomes
            // "BM_NginxKiosks/10/multi/one_port".
            const std::string Tail = std::string("/") + EngineName(RequestThreads) + "/" + Layout;
            const std::string Few = "BM_NginxKiosks/10" + Tail;
            const std::string Many = "BM_NginxKiosks/" + std::to_string(MANY_KIOSKS) + Tail;
            const double FewPolls = R.Median(Few, "polls_per_s");
            const double ManyPolls = R.Median(Many, "polls_per_s");
            // Both sizes are needed for a ratio: 8,000 polls per second with many kiosks against
            // 10,000 with few give 0.80.
            if (FewPolls > 0 && ManyPolls > 0)
                std::printf("  %-15s %-9s %8.0f / %8.0f = %5.2f   (CPU us/poll %.1f / %.1f)\n",
                            EngineName(RequestThreads), Layout, ManyPolls, FewPolls,
                            ManyPolls / FewPolls, R.Median(Many, "cpu_us_per_poll"),
                            R.Median(Few, "cpu_us_per_poll"));
            else
                std::printf("  %-15s %-9s none: %s\n", EngineName(RequestThreads), Layout,
                            R.Error(FewPolls > 0 ? Many : Few).c_str());
        }

    std::printf("\nPolls per second by kiosks, each kiosk on its own port (1 / 10 / 100 / %d):\n",
                MANY_KIOSKS);
    for (const bool RequestThreads : {false, true}) {
        std::printf("  %-15s", EngineName(RequestThreads));
        // A size without results appears as 0 here, unlike in the other tables, which print the
        // reason.
        for (const int Kiosks : {1, 10, 100, MANY_KIOSKS})
            std::printf(" %8.0f", R.Median("BM_NginxKiosks/" + std::to_string(Kiosks) + "/" +
                                               EngineName(RequestThreads) + "/own_ports",
                                           "polls_per_s"));
        std::printf("\n");
    }

    std::printf("\nAt %d kiosks (most threads of the process during a run, peak resident MiB):\n",
                MANY_KIOSKS);
    for (const bool RequestThreads : {false, true})
        for (const char* Layout : {"own_ports", "one_port"}) {
            const std::string Name = "BM_NginxKiosks/" + std::to_string(MANY_KIOSKS) + "/" +
                                     EngineName(RequestThreads) + "/" + Layout;
            if (R.Median(Name, "polls_per_s") > 0)
                std::printf("  %-15s %-9s %6.0f threads %8.1f MiB\n", EngineName(RequestThreads),
                            Layout, R.Median(Name, "threads"), R.Median(Name, "peak_MiB"));
            else
                std::printf("  %-15s %-9s none: %s\n", EngineName(RequestThreads), Layout,
                            R.Error(Name).c_str());
        }
}

} // namespace

int main(int Argc, char** Argv) {
    // Has to come before QApplication, which picks its platform plugin when constructed. A value
    // already in the environment is respected, so the window can be shown on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Done before any other thread exists, because libcurl's global setup is not guaranteed to be
    // thread-safe.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Takes the benchmark flags out of Argc and Argv, so that QApplication sees only the rest.
    benchmark::Initialize(&Argc, Argv);
    QApplication Application(Argc, Argv);
    RegisterAll();
    TRecordingReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    PrintSummary(Reporter);
    // Stops nginx and removes its folder while Application still exists; it is destroyed only when
    // main returns.
    Peer.reset();
    benchmark::Shutdown();
    return 0;
}
