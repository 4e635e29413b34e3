// The program entry: the application object, the main window, the message loop.

#include "main_form.h"
#include "tolmar_mutex.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <exception>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace {

void ShowException(const QString& Message) {
    QMessageBox::critical(nullptr, QGuiApplication::applicationDisplayName(), Message);
}

} // namespace

int main(int argc, char* argv[]) {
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
