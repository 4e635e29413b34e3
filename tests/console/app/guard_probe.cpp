// A small program for the single-instance tests: it runs the guard like the console does and
// reports on standard output what happened.
//
//   guard_probe LOCK_NAME [minimized] [title TEXT]
//
// The lock's name is taken as the console takes its own (TOLMAR_TEST_INSTANCE in test builds).
// Prints "HOLDING" when it holds the lock (then shows a window and keeps running, printing
// "ACTIVATED minimized=0|1" whenever a later instance brings its window forward), or
// "TERMINATE" when it asked its application to end, after "MESSAGE text" if it showed the
// guard's message.

#include "console/app/tolmar_mutex.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

class TProbeMutex : public TTolmarMutex {
protected:
    void ShowMessage(const QString& Text) override {
        std::printf("MESSAGE %s\n", Text.toUtf8().constData());
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char* argv[]) {
    QApplication Application(argc, argv);
    const QStringList Args = QCoreApplication::arguments();
    if (Args.size() < 2) {
        return 2;
    }
    const bool Minimized = Args.contains(QStringLiteral("minimized"));
    const qsizetype TitleAt = Args.indexOf(QStringLiteral("title"));
    if (TitleAt > 0 && TitleAt + 1 < Args.size()) {
        QGuiApplication::setApplicationDisplayName(Args.at(TitleAt + 1));
    }
    QWidget Window;
    Window.setWindowTitle(QGuiApplication::applicationDisplayName());
    Window.resize(200, 100);

    TProbeMutex Guard;
    Guard.MainWindow = &Window;
    Guard.Execute(TTolmarMutex::InstanceName(Args.at(1)));
    if (Guard.TerminateRequested()) {
        std::printf("TERMINATE\n");
        std::fflush(stdout);
        return QApplication::exec();
    }
    if (Minimized) {
        Window.showMinimized();
    } else {
        Window.show();
    }
    int Seen = 0;
    QTimer Poll;
    QObject::connect(&Poll, &QTimer::timeout, [&] {
        if (Guard.ActivationCount() != Seen) {
            Seen = Guard.ActivationCount();
            std::printf("ACTIVATED minimized=%d\n", Window.isMinimized() ? 1 : 0);
            std::fflush(stdout);
        }
    });
    Poll.start(10);
    std::printf("HOLDING\n");
    std::fflush(stdout);
    return QApplication::exec();
}
