#include "console/app/tolmar_mutex.h"

#include "console/app/x11_windows.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QRegularExpression>
#include <QWidget>

#ifdef Q_OS_WIN
#include <tlhelp32.h>
#else
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

constexpr int ASK_TIMEOUT_MS = 2000;

#ifndef Q_OS_WIN
// The executable file name of a running process: the file its image was loaded from, or, for a
// process of another user whose image we may not look at, the file name it was started with.
QString ProcessFileName(const QString& ProcDir) {
    QString Target = QFile::symLinkTarget(ProcDir + QStringLiteral("/exe"));
    if (!Target.isEmpty()) {
        Target.remove(QRegularExpression(QStringLiteral(" \\(deleted\\)$")));
        return QFileInfo(Target).fileName();
    }
    QFile Cmdline(ProcDir + QStringLiteral("/cmdline"));
    if (!Cmdline.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray Args = Cmdline.read(4096);
    const QByteArray First = Args.left(Args.indexOf('\0'));
    return QFileInfo(QString::fromLocal8Bit(First)).fileName();
}

bool PeerIsSameUser(qintptr Descriptor) {
    struct ucred Credentials {};
    socklen_t Length = sizeof(Credentials);
    if (getsockopt(static_cast<int>(Descriptor), SOL_SOCKET, SO_PEERCRED, &Credentials, &Length) !=
        0) {
        return false;
    }
    return Credentials.uid == getuid();
}
#endif

} // namespace

TTolmarMutex::TTolmarMutex() : hMutex(-1) {}

TTolmarMutex::~TTolmarMutex() {
    if (hMutex != -1) {
#ifdef Q_OS_WIN
        ReleaseMutex(reinterpret_cast<HANDLE>(hMutex));
        CloseHandle(reinterpret_cast<HANDLE>(hMutex));
#else
        ::close(static_cast<int>(hMutex));
#endif
        hMutex = -1;
    }
}

void TTolmarMutex::Execute(const QString& APP_MUTEX_NAME) {
    if (!IsAlreadyRunning(APP_MUTEX_NAME)) {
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

bool TTolmarMutex::IsAlreadyRunning(const QString& APP_MUTEX_NAME) {
#ifdef Q_OS_WIN
    HANDLE Handle = CreateMutexW(nullptr, TRUE, reinterpret_cast<LPCWSTR>(APP_MUTEX_NAME.utf16()));
    hMutex = Handle != nullptr ? reinterpret_cast<qintptr>(Handle) : -1;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        if (Handle != nullptr) {
            CloseHandle(Handle);
        }
        hMutex = -1;
        return true;
    }
    return false;
#else
    const int Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Fd < 0) {
        return false; // runs without holding the lock
    }
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    // An abstract name: a leading zero byte, then the name; nothing on disk to clean up.
    const QByteArray Name = APP_MUTEX_NAME.toUtf8().left(sizeof(Address.sun_path) - 1);
    std::memcpy(Address.sun_path + 1, Name.constData(), static_cast<size_t>(Name.size()));
    const socklen_t Length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + Name.size());
    if (::bind(Fd, reinterpret_cast<sockaddr*>(&Address), Length) != 0) {
        const int Error = errno;
        ::close(Fd);
        hMutex = -1;
        return Error == EADDRINUSE;
    }
    hMutex = Fd;
    return false;
#endif
}

bool TTolmarMutex::ActivatePreviousInstance() {
    const QString OwnName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const quint32 OwnPid = static_cast<quint32>(QCoreApplication::applicationPid());
    bool Activated = false;
#ifdef Q_OS_WIN
    HANDLE Snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (Snapshot == INVALID_HANDLE_VALUE) {
        return false;
    }
    PROCESSENTRY32W Entry{};
    Entry.dwSize = sizeof(Entry);
    for (BOOL More = Process32FirstW(Snapshot, &Entry); More && !Activated;
         More = Process32NextW(Snapshot, &Entry)) {
        const QString Name = QString::fromWCharArray(Entry.szExeFile);
        if (Name.compare(OwnName, Qt::CaseInsensitive) == 0 && Entry.th32ProcessID != OwnPid) {
            TWindowHandle Window = FindMainWindowByPID(Entry.th32ProcessID);
            if (Window != 0) {
                Activated = ActivateWindow(Window);
            }
        }
    }
    CloseHandle(Snapshot);
#else
    QDir Proc(QStringLiteral("/proc"));
    if (!Proc.exists()) {
        return false;
    }
    QList<quint32> Pids;
    for (const QString& Entry : Proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool IsNumber = false;
        const quint32 Pid = Entry.toUInt(&IsNumber);
        if (IsNumber) {
            Pids.append(Pid);
        }
    }
    std::sort(Pids.begin(), Pids.end());
    for (quint32 Pid : Pids) {
        if (Pid == OwnPid) {
            continue;
        }
        const QString Name = ProcessFileName(QStringLiteral("/proc/%1").arg(Pid));
        if (Name.compare(OwnName, Qt::CaseInsensitive) != 0) {
            continue;
        }
        const TWindowHandle Window = FindMainWindowByPID(Pid);
        if (Window != 0 && ActivateWindow(Window)) {
            Activated = true;
            break;
        }
    }
#endif
    return Activated;
}

#ifdef Q_OS_WIN
BOOL CALLBACK EnumWindowsProc(HWND hwnd, LPARAM lParam) {
    auto* Params = reinterpret_cast<WindowSearchParams*>(lParam);
    DWORD Pid = 0;
    GetWindowThreadProcessId(hwnd, &Pid);
    if (Pid == Params->pid && IsWindowVisible(hwnd)) {
        Params->hwnd = reinterpret_cast<TWindowHandle>(hwnd);
        return FALSE;
    }
    return TRUE;
}
#endif

TWindowHandle TTolmarMutex::FindMainWindowByPID(quint32 pid) {
    WindowSearchParams Params;
    Params.pid = pid;
    Params.hwnd = 0;
#ifdef Q_OS_WIN
    EnumWindows(EnumWindowsProc, reinterpret_cast<LPARAM>(&Params));
#else
    // The instance tells whether it has a visible main window.
    if (Ask(pid, "find") == QStringLiteral("1")) {
        Params.hwnd = pid;
    }
#endif
    return Params.hwnd;
}

bool TTolmarMutex::ActivateWindow(TWindowHandle Window) {
#ifdef Q_OS_WIN
    HWND Handle = reinterpret_cast<HWND>(Window);
    if (IsIconic(Handle)) {
        ShowWindow(Handle, SW_RESTORE);
    }
    SetForegroundWindow(Handle);
    return true;
#else
    return Ask(static_cast<quint32>(Window), "activate") == QStringLiteral("1");
#endif
}

bool TTolmarMutex::ActivateWindowByTitle(const QString& Title) {
#ifdef Q_OS_WIN
    HWND Handle = FindWindowW(nullptr, reinterpret_cast<LPCWSTR>(Title.utf16()));
    if (Handle == nullptr) {
        return false;
    }
    if (IsIconic(Handle)) {
        ShowWindow(Handle, SW_RESTORE);
    }
    SetForegroundWindow(Handle);
    return true;
#else
    return X11Windows::ActivateByTitle(Title);
#endif
}

void TTolmarMutex::ShowMessage(const QString& Text) {
    QMessageBox::warning(nullptr, QGuiApplication::applicationDisplayName(), Text);
}

void TTolmarMutex::TerminateApplication() {
    Terminating = true;
    // Taken up by the message loop once it runs (the constructor that calls us goes on).
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}

QString TTolmarMutex::Ask(quint32 Pid, const QByteArray& Request) {
#ifdef Q_OS_WIN
    Q_UNUSED(Pid);
    Q_UNUSED(Request);
    return {};
#else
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
    while (!Socket.canReadLine() && Timer.elapsed() < ASK_TIMEOUT_MS &&
           Socket.state() == QLocalSocket::ConnectedState) {
        Socket.waitForReadyRead(static_cast<int>(ASK_TIMEOUT_MS - Timer.elapsed()));
    }
    const QString Reply = QString::fromLatin1(Socket.readLine().trimmed());
    Socket.disconnectFromServer();
    return Reply;
#endif
}

void TTolmarMutex::Listen() {
#ifndef Q_OS_WIN
    Server = new QLocalServer(this);
    Server->setSocketOptions(QLocalServer::AbstractNamespaceOption);
    const QString Name = QString::fromLatin1(WINDOW_SERVER_PREFIX) +
                         QString::number(QCoreApplication::applicationPid());
    if (!Server->listen(Name)) {
        delete Server;
        Server = nullptr;
        return;
    }
    connect(Server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* Socket = Server->nextPendingConnection()) {
            connect(Socket, &QLocalSocket::disconnected, Socket, &QObject::deleteLater);
            if (!PeerIsSameUser(Socket->socketDescriptor())) {
                Socket->write("0\n");
                Socket->disconnectFromServer();
                continue;
            }
            connect(Socket, &QLocalSocket::readyRead, this, [this, Socket] { Answer(Socket); });
            if (Socket->canReadLine()) {
                Answer(Socket);
            }
        }
    });
#endif
}

QWidget* TTolmarMutex::WindowToActivate() const {
    if (MainWindow != nullptr) {
        return MainWindow->isVisible() ? MainWindow.data() : nullptr;
    }
    for (QWidget* Widget : QApplication::topLevelWidgets()) {
        if (Widget->isVisible() && Widget->isWindow() &&
            !(Widget->windowFlags() & Qt::Popup & ~Qt::Window)) {
            return Widget;
        }
    }
    return nullptr;
}

void TTolmarMutex::Answer(QLocalSocket* Socket) {
    while (Socket->canReadLine()) {
        const QByteArray Request = Socket->readLine().trimmed();
        QWidget* Window = WindowToActivate();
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
