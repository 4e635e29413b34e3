// The program entry: the options answered without a window, then the application object, the
// start-up and the message loop.

#include "console/app/command_line.h"
#include "console/app/console_app.h"
#include "logging/log_manager.h"
#include "platform/app_paths.h"
#include "platform/file_locations.h"
#include "platform/http_client.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <exception>
#include <optional>

#include <unistd.h>

namespace {

void ShowException(const QString& Message) {
    QMessageBox::critical(nullptr, QGuiApplication::applicationDisplayName(), Message);
}

} // namespace

int main(int argc, char* argv[]) {
    // An option is answered before anything of the console starts: no window, no guard, no log.
    if (const std::optional<int> ExitCode = CommandLine::Answer(argc, argv, stdout)) {
        return *ExitCode;
    }
    // Every kiosk request holds a descriptor: take all the system allows.
    Platform::THttpClient::RaiseOpenFileLimit();
    // Named after the real executable, not the name it was started by (the command on the PATH
    // is a link): the window's class, which desktops match to the desktop entry, stays
    // "tolmar_facematch".
    QCoreApplication::setApplicationName(Platform::ExecutableFileName());
    QApplication Application(argc, argv);
    // The folders come first: a state folder that is not the user's alone gets nothing written.
    const Platform::TStartFolders Folders =
        Platform::PrepareStartFolders(Platform::CurrentLocationBase());
    if (Folders.Refused) {
        std::fprintf(stderr, "tolmar-facematch: %s\n", Folders.Problem.toLocal8Bit().constData());
        std::fflush(stderr);
        ShowException(Folders.Problem);
        return 1;
    }
    // Never freed: the process ends below without tearing down what threads may still use.
    TConsoleApp* App = nullptr;
    try {
        App = new TConsoleApp();
        App->StartFoldersNotice = Folders.Moved;
        App->Start();
        App->Run();
    } catch (const std::exception& E) {
        ShowException(QString::fromUtf8(E.what()));
    } catch (...) {
        ShowException(QString());
    }
    std::fflush(nullptr);
    // Threads of abandoned kiosk requests may still run; end the process without tearing down
    // what they use, but not in the middle of a log save.
    if (App != nullptr && App->LogManager != nullptr) {
        App->LogManager->HoldForExit();
    }
    _exit(0);
}
