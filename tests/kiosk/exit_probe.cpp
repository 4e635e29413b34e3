// Polls the kiosks given on the command line until a line arrives on standard input, then asks
// polling to stop and returns from main at once, as the console does when its window closes.
// Usage: kiosk_exit_probe FOLDER URL...
#include "kiosk/execute_thread.h"
#include "kiosk/kiosk_host.h"
#include "kiosk/kiosk_list.h"
#include "logging/log_manager.h"
#include "platform/app_paths.h"

#include <QFile>

#include <iostream>
#include <string>

namespace {
class TSilentHost : public TKioskHost {
public:
    int CreateCircle(TKioskState) override { return Next++; }
    void SetKioskState(int, TKioskState) override {}
    void PlaceCalloutUnder(int) override {}
    void AddTask(std::unique_ptr<TTask>) override {}
    void ClearTask(const TTaskKey&) override {}
    int Next = 0;
};
// Modules live until the process ends, as in the console.
TLogManager* LogManager = nullptr;
} // namespace

int main(int Argc, char** Argv) {
    if (Argc < 3)
        return 2;
    const QString Folder = QString::fromLocal8Bit(Argv[1]);
    Platform::SetExecutableFilePathForTesting(Folder + QStringLiteral("/tolmar_facematch"));
    QByteArray Xml = "<kiosks>";
    for (int I = 2; I < Argc; ++I)
        Xml += QByteArray("<k><name>K</name><url>") + Argv[I] + "</url></k>";
    Xml += "</kiosks>";
    QFile File(Folder + QStringLiteral("/kiosks.xml"));
    if (!File.open(QIODevice::WriteOnly) || File.write(Xml) != Xml.size())
        return 3;
    File.close();
    LogManager = new TLogManager();
    auto Thread = std::make_shared<TExecuteThread>();
    Thread->LogManager = LogManager;
    Thread->MainForm = std::make_shared<TSilentHost>();
    Thread->Kiosks = std::make_shared<TKioskList>();
    Thread->Start();
    std::string Line;
    std::getline(std::cin, Line);
    Thread->Terminate();
    return 0;
}
