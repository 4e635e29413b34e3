#include "console/app/tolmar_mutex.h"

#include "console/app/operating_system.h"
#include "console/app/x11_windows.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QWidget>

namespace {

// Applies to connecting and again to the reply, so one question to a silent process can take about
// 4 seconds.
constexpr int ASK_TIMEOUT_MS = 2000;

} // namespace

TTolmarMutex::TTolmarMutex() : hMutex(-1) {}

TTolmarMutex::~TTolmarMutex() {
    // -1 means no lock is held, as in a later instance or when the lock could not be made.
    // Otherwise the lock lasts as long as this object.
    if (hMutex != -1) {
        OperatingSystem::ReleaseMachineLock(hMutex);
        hMutex = -1;
    }
}

QString TTolmarMutex::InstanceName(const QString& MutexName) {
#if defined(CONSOLE_TEST_INSTANCE)
    // Test builds only: the name N with the suffix 7 becomes N.7, a separate lock, so such
    // instances do not exclude each other.
    const QString Suffix = qEnvironmentVariable(TEST_INSTANCE_VARIABLE);
    if (!Suffix.isEmpty()) {
        return MutexName + QStringLiteral(".") + Suffix;
    }
#endif
    return MutexName;
}

void TTolmarMutex::Execute(const QString& MutexName) {
    LockName = MutexName;
    if (!IsAlreadyRunning(MutexName)) {
        Listen();
        return;
    }
    if (ActivatePreviousInstance()) {
        TerminateApplication();
        return;
    }
    if (!ActivateWindowByTitle(QGuiApplication::applicationDisplayName())) {
        ShowMessage(QStringLiteral("Приложение уже запущено, но не удалось активировать окно"));
    }
    TerminateApplication();
}

bool TTolmarMutex::IsAlreadyRunning(const QString& MutexName) {
    bool AlreadyHeld = false;
    // A lock that cannot be made for another reason: this instance runs without holding it.
    hMutex = OperatingSystem::TakeMachineLock(MutexName, AlreadyHeld);
    return AlreadyHeld;
}

bool TTolmarMutex::ActivatePreviousInstance() {
    const QString OwnName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const quint32 OwnPid = static_cast<quint32>(QCoreApplication::applicationPid());
    for (const OperatingSystem::TProcess& Process : OperatingSystem::RunningProcesses()) {
        // This process has the same executable name, so it must be left out by its id.
        if (Process.Pid == OwnPid || Process.FileName.compare(OwnName, Qt::CaseInsensitive) != 0) {
            continue;
        }
        const TWindowHandle Window = FindMainWindowByPID(Process.Pid);
        // A process without a visible window does not end the search; the next one with the name
        // is tried.
        if (Window != 0 && ActivateWindow(Window)) {
            return true;
        }
    }
    return false;
}

TWindowHandle TTolmarMutex::FindMainWindowByPID(quint32 pid) {
    WindowSearchParams Params;
    Params.pid = pid;
    Params.hwnd = 0;
    // The instance tells whether it has a visible main window.
    if (Ask(pid, "find " + LockName.toUtf8()) == QStringLiteral("1")) {
        Params.hwnd = pid;
    }
    return Params.hwnd;
}

bool TTolmarMutex::ActivateWindow(TWindowHandle Window) {
    return Ask(static_cast<quint32>(Window), "activate " + LockName.toUtf8()) ==
           QStringLiteral("1");
}

bool TTolmarMutex::ActivateWindowByTitle(const QString& Title) {
    return X11Windows::ActivateByTitle(Title);
}

void TTolmarMutex::ShowMessage(const QString& Text) {
    QMessageBox::warning(nullptr, QGuiApplication::applicationDisplayName(), Text);
}

void TTolmarMutex::TerminateApplication() {
    // Set at once, while the quit waits in the queue: start-up steps that run in between can tell
    // from the flag that the instance is ending.
    Terminating = true;
    // Taken up by the message loop once it runs (the constructor that calls us goes on).
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}

QString TTolmarMutex::Ask(quint32 Pid, const QByteArray& Request) {
    QLocalSocket Socket;
    Socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    Socket.connectToServer(QString::fromLatin1(WINDOW_SERVER_PREFIX) + QString::number(Pid));
    if (!Socket.waitForConnected(ASK_TIMEOUT_MS)) {
        return {};
    }
    Socket.write(Request + '\n');
    Socket.flush();
    QElapsedTimer Timer;
    Timer.start();
    // The reply may come in pieces, so the wait repeats until a whole line is there, the time is
    // up or the peer has gone. Each wait gets only the time left: 1500 ms after 500 have passed.
    while (!Socket.canReadLine() && Timer.elapsed() < ASK_TIMEOUT_MS &&
           Socket.state() == QLocalSocket::ConnectedState) {
        Socket.waitForReadyRead(static_cast<int>(ASK_TIMEOUT_MS - Timer.elapsed()));
    }
    // Empty when nothing arrived, which callers take as a no, just like "0".
    const QString Reply = QString::fromLatin1(Socket.readLine().trimmed());
    Socket.disconnectFromServer();
    return Reply;
}

void TTolmarMutex::Listen() {
    Server = new QLocalServer(this);
    Server->setSocketOptions(QLocalServer::AbstractNamespaceOption);
    const QString Name = QString::fromLatin1(WINDOW_SERVER_PREFIX) +
                         QString::number(QCoreApplication::applicationPid());
    // Without its server this instance still runs and keeps any lock it has, but a later one can
    // reach its window only by title.
    if (!Server->listen(Name)) {
        delete Server;
        Server = nullptr;
        return;
    }
    connect(Server, &QLocalServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so all are taken.
        while (QLocalSocket* Socket = Server->nextPendingConnection()) {
            connect(Socket, &QLocalSocket::disconnected, Socket, &QObject::deleteLater);
            // Abstract names have no file permissions, so other users can connect too; the check
            // comes before any request is read. The "0" spares the asker waiting out its time
            // limit.
            if (!OperatingSystem::PeerIsSameUser(Socket->socketDescriptor())) {
                Socket->write("0\n");
                Socket->disconnectFromServer();
                continue;
            }
            connect(Socket, &QLocalSocket::readyRead, this, [this, Socket] { Answer(Socket); });
            // A request that arrived before readyRead was connected would raise no further signal
            // by itself.
            if (Socket->canReadLine()) {
                Answer(Socket);
            }
        }
    });
}

QWidget* TTolmarMutex::WindowToActivate() const {
    if (MainWindow != nullptr) {
        // Once MainWindow is set, no other window stands in for it: while it is hidden the answer
        // is none.
        return MainWindow->isVisible() ? MainWindow.data() : nullptr;
    }
    for (QWidget* Widget : QApplication::topLevelWidgets()) {
        // Qt::Popup contains the Qt::Window bit, which ordinary windows have as well. With that
        // bit masked out, 9 becomes 8, and only popups and the kinds built on them, such as tool
        // windows and tooltips, are passed over.
        if (Widget->isVisible() && Widget->isWindow() &&
            !(Widget->windowFlags() & Qt::Popup & ~Qt::Window)) {
            return Widget;
        }
    }
    return nullptr;
}

void TTolmarMutex::Answer(QLocalSocket* Socket) {
    while (Socket->canReadLine()) {
        const QByteArray Line = Socket->readLine().trimmed();
        // "find NAME" or "activate NAME": only the holder of the lock named answers; a request
        // without a name (an earlier version asking) is for whoever holds the one lock there is.
        const qsizetype Space = Line.indexOf(' ');
        const QByteArray Request = Space < 0 ? Line : Line.left(Space);
        const bool Ours = Space < 0 || QString::fromUtf8(Line.mid(Space + 1)) == LockName;
        QWidget* Window = Ours ? WindowToActivate() : nullptr;
        if (Request == "activate" && Window != nullptr) {
            if (Window->isMinimized()) {
                Window->showNormal();
            }
            Window->raise();
            Window->activateWindow();
            ++Activations;
        }
        Socket->write(Window != nullptr ? "1\n" : "0\n");
        Socket->flush();
    }
}
