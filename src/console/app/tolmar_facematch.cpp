// The program entry: the options answered without a window, then the application object, the
// main window and the message loop.

#include "console/app/command_line.h"
#include "console/main_form.h"
#include "console/app/tolmar_mutex.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <exception>
#include <optional>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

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
        auto* Form = new TMainForm();
        if (TolmarMutex == nullptr || !TolmarMutex->TerminateRequested()) {
            Form->show();
        }
        QApplication::exec();
        // The window is gone: release the guard. Requests still under way are not waited for;
        // every log line is already on disk.
        Form->FormDestroy(Form);
    } catch (const std::exception& E) {
        ShowException(QString::fromUtf8(E.what()));
    } catch (...) {
        ShowException(QString());
    }
    std::fflush(nullptr);
#ifndef Q_OS_WIN
    // Threads of abandoned kiosk requests may still run; end the process without tearing down
    // what they use.
    _exit(0);
#endif
    return 0;
}
