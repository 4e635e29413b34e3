#pragma once

// What the polling benchmarks share: the process's processor time and peak memory, and the real
// polling thread run against a kiosk list of given URLs with a window that only counts.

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

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

namespace BenchSupport {

inline double ProcessCpuSeconds() {
    timespec T{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
    return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_nsec) / 1e9;
}

// Resets the peak resident size, so that each run reports its own peak.
inline void ResetPeakMemory() {
    QFile File(QStringLiteral("/proc/self/clear_refs"));
    if (File.open(QIODevice::WriteOnly))
        File.write("5");
}

inline double PeakMemoryMiB() {
    QFile File(QStringLiteral("/proc/self/status"));
    if (!File.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& Line : File.readAll().split('\n'))
        if (Line.startsWith("VmHWM:"))
            return Line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

inline int ThreadCount() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/task"))
                                .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                .size());
}

// libcurl's write function of the bare loops: counts the answer's bytes into a string.
inline size_t Discard(char*, size_t Size, size_t Count, void* Body) {
    static_cast<std::string*>(Body)->append(Size * Count, ' ');
    return Size * Count;
}

// One GET of a bare loop on a handle (fresh or kept): the answer's body is read and dropped; a
// status other than 200 is an error.
inline CURLcode BareGet(CURL* H, const std::string& Url, const std::string& CaFile = {}) {
    std::string Body;
    curl_easy_setopt(H, CURLOPT_URL, Url.c_str());
    curl_easy_setopt(H, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(H, CURLOPT_CONNECTTIMEOUT_MS, 60000L);
    curl_easy_setopt(H, CURLOPT_TIMEOUT_MS, 120000L);
    curl_easy_setopt(H, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(H, CURLOPT_WRITEDATA, &Body);
    if (!CaFile.empty())
        curl_easy_setopt(H, CURLOPT_CAINFO, CaFile.c_str());
    CURLcode Code = curl_easy_perform(H);
    long Status = 0;
    curl_easy_getinfo(H, CURLINFO_RESPONSE_CODE, &Status);
    if (Code == CURLE_OK && Status != 200)
        Code = CURLE_HTTP_RETURNED_ERROR;
    return Code;
}

} // namespace BenchSupport

#ifdef KIOSK_SIM
// The kiosk simulator in its own process, ready (bounded wait) with its kiosks' URLs and its
// control port read from its output; ended with the benchmark.
class TSim {
public:
    TSim(int Kiosks, const QString& Settings) {
        Process.start(QStringLiteral(KIOSK_SIM),
                      {"--kiosks", QString::number(Kiosks), "--all", Settings});
        Process.waitForStarted(10000);
        QByteArray Out;
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!Out.contains("ready\n") && std::chrono::steady_clock::now() < Deadline &&
               Process.state() == QProcess::Running) {
            Process.waitForReadyRead(200);
            Out += Process.readAllStandardOutput();
        }
        for (const QByteArray& Line : Out.split('\n')) {
            const QList<QByteArray> Parts = Line.split(' ');
            if (Parts.size() >= 3 && Parts[0] == "kiosk")
                Urls << QString::fromUtf8(Parts[2]);
            if (Parts.size() >= 2 && Parts[0] == "control")
                Control = QString::fromUtf8(Parts[1]);
        }
    }
    ~TSim() {
        Process.terminate();
        if (!Process.waitForFinished(20000)) {
            Process.kill();
            Process.waitForFinished(5000);
        }
    }
    TSim(const TSim&) = delete;
    TSim& operator=(const TSim&) = delete;
    QProcess Process;
    QStringList Urls;
    QString Control;
};
#endif

// The window's part: counts polls (one callout placement per status check, answered or not) and
// the status checks that failed or succeeded (by the circle's colour), keeps nothing.
class TCountingHost : public TKioskHost {
public:
    int CreateCircle(TKioskState) override { return Next.fetch_add(1, std::memory_order_relaxed); }
    void SetKioskState(int, TKioskState State) override {
        const quint32 Color = KioskColors::Of(State);
        if (Color == KioskColors::FAILURE)
            Failures.fetch_add(1, std::memory_order_relaxed);
        else if (Color == KioskColors::HEALTHY)
            Healthy.fetch_add(1, std::memory_order_relaxed);
    }
    void PlaceCalloutUnder(int) override { Polls.fetch_add(1, std::memory_order_relaxed); }
    void AddTask(std::unique_ptr<TTask>) override {}
    void ClearTask(const TTaskKey&) override {}
    std::atomic<quint64> Polls{0};
    std::atomic<quint64> Failures{0};
    std::atomic<quint64> Healthy{0};
    std::atomic<int> Next{0};
};

// The real polling thread over kiosks at Urls, from a program folder of its own.
struct TPolling {
    QTemporaryDir Dir;
    std::shared_ptr<TCountingHost> Host = std::make_shared<TCountingHost>();
    std::shared_ptr<TKioskList> List = std::make_shared<TKioskList>();
    std::shared_ptr<TExecuteThread> Thread = std::make_shared<TExecuteThread>();

    explicit TPolling(const QStringList& Urls, bool RequestThreads = false,
                      const QString& CaFile = QString()) {
        Platform::SetExecutableFilePathForTesting(Dir.filePath(QStringLiteral("tolmar_facematch")));
        QByteArray Xml = "<kiosks>";
        for (const QString& Url : Urls)
            Xml += "<kiosk><name>K</name><url>" + Url.toUtf8() + "</url></kiosk>";
        QFile File(Dir.filePath(QStringLiteral("kiosks.xml")));
        File.open(QIODevice::WriteOnly);
        File.write(Xml + "</kiosks>");
        File.close();
        Thread->MainForm = Host;
        Thread->Kiosks = List;
        Thread->RequestThreads = RequestThreads;
        Thread->KioskCaFile = CaFile;
        Thread->Start();
    }
    // Stops polling and waits (at most 60 s) until every request has ended.
    void Stop() {
        Thread->Terminate();
        for (int I = 0; I < 6000; ++I) {
            bool Idle = Thread->Finished();
            for (const auto& Kiosk : List->Items())
                Idle = Idle && Kiosk->RequestFinished();
            if (Idle)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Platform::SetExecutableFilePathForTesting(QString());
    }
};
