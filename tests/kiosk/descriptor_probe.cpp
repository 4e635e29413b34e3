// Polls COUNT kiosks at URL/k0 ... URL/k{COUNT-1} for SECONDS while logging a line every 10 ms
// of its own, as a console does with a fleet that hangs or answers, then reports on standard
// output: lines logged, the log file, the most threads and descriptors seen, the CPU time and
// how often a circle was painted red.
// Run under `prlimit --nofile=N` to see what a descriptor limit does to polling and to the log.
// Usage: kiosk_descriptor_probe FOLDER URL COUNT SECONDS
//        (URL "@FILE": the kiosk list is FILE as it stands, COUNT is not used)
#include "kiosk/execute_thread.h"
#include "kiosk/kiosk_host.h"
#include "kiosk/kiosk_list.h"
#include "logging/log_manager.h"
#include "platform/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {
class TSilentHost : public TKioskHost {
public:
    int CreateCircle(TKioskState) override { return Next.fetch_add(1); }
    void SetKioskState(int, TKioskState State) override {
        const quint32 Color = KioskColors::Of(State);
        if (Color == KioskColors::FAILURE)
            Red.fetch_add(1, std::memory_order_relaxed);
    }
    void PlaceCalloutUnder(int) override {}
    void AddTask(std::unique_ptr<TTask>) override {}
    void ClearTask(const TTaskKey&) override {}
    std::atomic<int> Next{0};
    std::atomic<int> Red{0};
};

// Entries of a /proc directory, counted without opening a descriptor when none is left (-1).
int CountEntries(const char* Path) {
    DIR* Dir = ::opendir(Path);
    if (!Dir)
        return -1;
    int N = 0;
    while (const dirent* Entry = ::readdir(Dir))
        N += Entry->d_name[0] != '.' ? 1 : 0;
    ::closedir(Dir);
    return N;
}

TLogManager* LogManager = nullptr;
} // namespace

int main(int Argc, char** Argv) {
    if (Argc != 5)
        return 2;
    const QString Folder = QString::fromLocal8Bit(Argv[1]);
    const QByteArray Url = Argv[2];
    const int Count = std::atoi(Argv[3]);
    const int Seconds = std::atoi(Argv[4]);
    Platform::SetExecutableFilePathForTesting(Folder + QStringLiteral("/tolmar_facematch"));
    QByteArray Xml = "<kiosks>";
    for (int I = 0; I < Count; ++I)
        Xml += "<k><name>K" + QByteArray::number(I) + "</name><url>" + Url + "/k" +
               QByteArray::number(I) + "</url></k>";
    Xml += "</kiosks>";
    if (Url.startsWith('@')) {
        QFile Given(QString::fromLocal8Bit(Url.mid(1)));
        if (!Given.open(QIODevice::ReadOnly))
            return 3;
        Xml = Given.readAll();
    }
    QFile File(Folder + QStringLiteral("/kiosks.xml"));
    if (!File.open(QIODevice::WriteOnly) || File.write(Xml) != Xml.size())
        return 3;
    File.close();

    LogManager = new TLogManager();
    auto Thread = std::make_shared<TExecuteThread>();
    Thread->LogManager = LogManager;
    auto Host = std::make_shared<TSilentHost>();
    Thread->MainForm = Host;
    Thread->Kiosks = std::make_shared<TKioskList>();
    Thread->Start();

    int MaxThreads = 0, MaxDescriptors = 0;
    bool DescriptorsRanOut = false;
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
    for (int Line = 1; std::chrono::steady_clock::now() < End; ++Line) {
        LogManager->WriteToLog(QStringLiteral("Строка пробы ") + QString::number(Line), false);
        MaxThreads = std::max(MaxThreads, CountEntries("/proc/self/task"));
        const int Descriptors = CountEntries("/proc/self/fd");
        if (Descriptors < 0)
            DescriptorsRanOut = true;
        MaxDescriptors = std::max(MaxDescriptors, Descriptors);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    rusage Usage{};
    ::getrusage(RUSAGE_SELF, &Usage);
    const double Cpu = static_cast<double>(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
                       static_cast<double>(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6;
    qint64 LogBytes = 0;
    int LogFiles = 0;
    for (const QFileInfo& Info :
         QDir(Folder + QStringLiteral("/logs")).entryInfoList(QDir::Files)) {
        LogBytes += Info.size();
        ++LogFiles;
    }
    long PeakKiB = 0;
    QFile Status(QStringLiteral("/proc/self/status"));
    if (Status.open(QIODevice::ReadOnly))
        for (const QByteArray& Line : Status.readAll().split('\n'))
            if (Line.startsWith("VmHWM:"))
                PeakKiB = Line.mid(6).trimmed().split(' ').value(0).toLong();
    std::printf("red %d\n", Host->Red.load());
    std::printf("log-bytes %lld\nlog-files %d\npeak-KiB %ld\n", static_cast<long long>(LogBytes),
                LogFiles, PeakKiB);
    std::printf("logged %lld\nfile %s\nthreads %d\ndescriptors %d\nran-out %d\ncpu %.2f\n",
                static_cast<long long>(LogManager->LinesLogged()),
                QFile::encodeName(LogManager->CurrentLogFileName()).constData(), MaxThreads,
                MaxDescriptors, DescriptorsRanOut ? 1 : 0, Cpu);
    std::fflush(stdout);
    // Requests still hang: end without waiting for them, as the console does.
    _exit(0);
}
