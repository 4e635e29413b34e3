// The program entry: the options answered without a window, then the application object, the
// start-up and the message loop.

#include "console/app/command_line.h"
#include "console/app/console_app.h"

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
    QApplication Application(argc, argv);
    try {
        // Never freed: the process ends below without tearing down what threads may still use.
        auto* App = new TConsoleApp();
        App->Start();
        App->Run();
    } catch (const std::exception& E) {
        ShowException(QString::fromUtf8(E.what()));
    } catch (...) {
        ShowException(QString());
    }
    std::fflush(nullptr);
    // Threads of abandoned kiosk requests may still run; every log line is already on disk.
    _exit(0);
}
