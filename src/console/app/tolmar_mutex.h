#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QLocalServer;
class QLocalSocket;
class QWidget;

// A window of another instance as the guard finds it: the process id of an instance whose
// visible main window answered (0 when none).
using TWindowHandle = quintptr;

// What the window-enumeration callback looks for and finds.
struct WindowSearchParams {
    quint32 pid = 0;
    TWindowHandle hwnd = 0;
};

// One console per machine. The first instance holds a machine-wide lock for its lifetime (an
// abstract-namespace local socket bound to the lock's name, which every user's processes share
// and which the system frees when its holder ends in any way; see OperatingSystem).
// A later instance brings the earlier one's window forward and asks its application to end.
//
// Bringing a window forward: every running instance listens on a local socket named after its
// process id; a later instance finds earlier ones by their executable's file name among the
// running processes and asks them through that socket, naming the lock it found held. Only
// processes of the same user are answered, and only by the instance that holds a lock of that
// name (copies of the program under other locks, as test builds run them side by side, stay as
// they are). The fallback looks for a top-level window with the application's title on the
// X display.
class TTolmarMutex : public QObject {
    Q_OBJECT
public:
    static constexpr const char* WINDOW_SERVER_PREFIX = "tolmar_facematch.window.";

    TTolmarMutex();
    ~TTolmarMutex() override;

    // The lock's name for this process. In builds made for tests that run two consoles on one
    // machine (CMake option CONSOLE_TEST_INSTANCE), the environment variable
    // TOLMAR_TEST_INSTANCE, when set, is appended; every other build ignores it.
    static QString InstanceName(const QString& MutexName);
    static constexpr const char* TEST_INSTANCE_VARIABLE = "TOLMAR_TEST_INSTANCE";

    void Execute(const QString& MutexName);
    bool IsAlreadyRunning(const QString& MutexName);
    bool ActivatePreviousInstance();
    TWindowHandle FindMainWindowByPID(quint32 pid);

    // The lock's socket descriptor; -1 while not held.
    qintptr hMutex = -1;

    // The window that a later instance brings forward; the first visible top-level window when
    // none is set.
    QPointer<QWidget> MainWindow;
    // True once this instance asked its application to end.
    bool TerminateRequested() const { return Terminating; }
    // How many times a later instance brought this one's window forward.
    int ActivationCount() const { return Activations; }

protected:
    // The message box of the guard.
    virtual void ShowMessage(const QString& Text);
    // Asks the application object to end its message loop as soon as it runs.
    virtual void TerminateApplication();
    // Restores a minimised window of another instance and brings it to the front.
    virtual bool ActivateWindow(TWindowHandle Window);
    // Looks for a top-level window titled Title; restores and raises it. False when none.
    virtual bool ActivateWindowByTitle(const QString& Title);

private:
    void Listen();
    void Answer(QLocalSocket* Socket);
    QWidget* WindowToActivate() const;
    QString Ask(quint32 Pid, const QByteArray& Request);

    QLocalServer* Server = nullptr;
    bool Terminating = false;
    // The name of the lock this instance holds or found held.
    QString LockName;
    int Activations = 0;
};
