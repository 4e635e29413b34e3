#pragma once

// What the desk's tests share: the one application object of a test process, and a wait that
// runs the events (the desk's answers are queued to the test's thread).

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>

inline void EnsureApplication() {
    if (QCoreApplication::instance() == nullptr) {
        static int Argc = 1;
        static char Name[] = "desk_tests";
        static char* Argv[] = {Name, nullptr};
        new QCoreApplication(Argc, Argv);
    }
}

// Waits (events running) until Done holds, at most BoundMs.
inline bool WaitUntil(const std::function<bool()>& Done, int BoundMs = 20000) {
    const QDeadlineTimer Deadline(BoundMs);
    while (!Done()) {
        if (Deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}
