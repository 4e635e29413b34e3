#include "console/app/console_app.h"

#include "console/app/operating_system.h"
#include "console/app/tolmar_mutex.h"
#include "console/app/x11_windows.h"
#include "console/main_form.h"
#include "console/operator_input.h"
#include "desk/desk.h"
#include "identity/kiosk_facematch.h"
#include "identity/lang_manager.h"
#include "kiosk/execute_thread.h"
#include "logging/log_manager.h"
#include "platform/app_paths.h"
#include "platform/file_locations.h"
#include "platform/http_client.h"
#include "platform/ini_file.h"

#include <QApplication>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>

namespace {

// How long the owner waits for polling to end before it leaves the modules to the process.
constexpr int POLLING_END_WAIT_MS = 5000;
// The longest pace between two polls of a kiosk that the settings may ask for (one minute).
constexpr int MAX_POLL_PAUSE_MS = 60000;
// How long start-up waits for the X server to tell its clock.
constexpr int SERVER_TIME_WAIT_MS = 1000;

} // namespace

TConsoleApp::TConsoleApp()
    : AppMutexName(TTolmarMutex::InstanceName(QString::fromLatin1(APP_MUTEX_NAME))) {
    OperatingSystem::KeepLargeBlocksOutOfTheHeap();
}

TConsoleApp::~TConsoleApp() {
    bool PollingEnded = true;
    if (MainForm != nullptr) {
        MainForm->FormClose(MainForm.get());
    }
    if (ExecuteThread != nullptr) {
        QElapsedTimer Timer;
        Timer.start();
        while (!ExecuteThread->Finished() && Timer.elapsed() < POLLING_END_WAIT_MS) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(2);
        }
        PollingEnded = ExecuteThread->Finished();
        QCoreApplication::processEvents();
    }
    MainForm.reset();
    TolmarMutex.reset();
    ExecuteThread.reset();
    // After the window, which tells it of the tasks it lets go when it closes.
    Desk.reset();
    if (!PollingEnded) {
        // Still in use by threads that were not waited for.
        (void)KioskFacematch.release();
        (void)LangManager.release();
        (void)LogManager.release();
    }
    KioskFacematch.reset();
    LangManager.reset();
    LogManager.reset();
}

void TConsoleApp::Start() {
    MainForm = std::make_unique<TMainForm>();
    QObject::connect(MainForm.get(), &TMainForm::WindowClosed, QCoreApplication::instance(),
                     &QCoreApplication::quit, Qt::QueuedConnection);

    // One console per machine.
    TolmarMutex = std::make_unique<TTolmarMutex>();
    TolmarMutex->MainWindow = MainForm.get();
    TolmarMutex->Execute(AppMutexName);

    MainForm->BeginStartUp();

    LogManager = std::make_unique<TLogManager>();
    if (!StartFoldersNotice.isEmpty())
        LogManager->WriteToLog(StartFoldersNotice, false);
    LangManager = std::make_unique<TLangManager>(LogManager.get(), MainForm.get());
    KioskFacematch = std::make_unique<TKioskFacematch>(LogManager.get(), LangManager.get());
    MainForm->LogManager = LogManager.get();
    MainForm->KioskFacematch = KioskFacematch.get();

    // Other consoles share the fleet through the desk: a task is shown on one of them only.
    {
        TDeskSettings DeskSettings = TDeskSettings::Read(TIniFile(Platform::SettingsFilePath()));
        if (DeskSettings.On()) {
            DeskSettings.OutboxFolder = Platform::AppFilePath(Platform::TAppFile::DeskOutbox);
            Desk = std::make_unique<TDesk>(DeskSettings, *LogManager);
            MainForm->UseDesk(Desk.get());
        }
    }

    MainForm->PrepareDisplay();

    // Polling runs beside the rest of the start-up from here on.
    ExecuteThread = TThread::Create<TExecuteThread>(true);
    ExecuteThread->LogManager = LogManager.get();
    ExecuteThread->MainForm = MainForm->Host();
    ExecuteThread->Kiosks = MainForm->Kiosks;
    if (MainForm->Aids.Enabled) {
        ExecuteThread->KioskOfflineS = MainForm->Aids.KioskOfflineS;
    }
    {
        const TIniFile Ini(Platform::SettingsFilePath());
        ExecuteThread->KioskCaFile =
            Ini.ReadString(QStringLiteral("kiosks"), QStringLiteral("cafile"), QString());
        ExecuteThread->RequestThreads =
            Ini.ReadBool(QStringLiteral("kiosks"), QStringLiteral("request_threads"), false);
        ExecuteThread->PollPauseMs = std::clamp(
            Ini.ReadInteger(QStringLiteral("kiosks"), QStringLiteral("poll_pause_ms"), 0), 0,
            MAX_POLL_PAUSE_MS);
        // Set before polling starts, on this thread; decisions use it as well.
        Platform::THttpClient::SetKioskProxy(
            Ini.ReadString(QStringLiteral("kiosks"), QStringLiteral("proxy"), QString()));
    }
    MainForm->ExecuteThread = ExecuteThread;
    ExecuteThread->Start();

    MainForm->FinishStartUp({&OperatingSystem::LoginUserName, &OperatingSystem::LoginDomain});
    // The X server's clock from the start: a key or click the window gets to late is judged by
    // when it was made even when it is the operator's very first.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (const std::optional<quint32> Time = X11Windows::ServerTime(SERVER_TIME_WAIT_MS)) {
            MainForm->OperatorInput->WindowSystemTime(*Time);
        }
    }
}

void TConsoleApp::Run() {
    if (!TolmarMutex->TerminateRequested()) {
        MainForm->show();
    }
    QApplication::exec();
    // The window is gone: release the guard.
    MainForm->FormDestroy(MainForm.get());
    TolmarMutex.reset();
    // The tasks the window let go as it closed reach the desk before the process ends.
    if (Desk != nullptr) {
        Desk->Close();
    }
}
