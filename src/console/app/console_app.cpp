#include "console/app/console_app.h"

#include "console/app/metrics_feed.h"
#include "console/app/operating_system.h"
#include "console/app/tolmar_mutex.h"
#include "console/app/x11_windows.h"
#include "console/console_settings.h"
#include "console/main_form.h"
#include "console/metrics.h"
#include "console/operator_input.h"
#include "desk/desk.h"
#include "identity/identity_settings.h"
#include "identity/kiosk_facematch.h"
#include "identity/lang_manager.h"
#include "kiosk/execute_thread.h"
#include "kiosk/kiosk_settings.h"
#include "logging/log_manager.h"
#include "platform/app_paths.h"
#include "platform/file_locations.h"
#include "platform/http_client.h"
#include "platform/ini_file.h"

#include <QApplication>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QThread>

namespace {

// How long the owner waits for polling to end before it leaves the modules to the process.
constexpr int POLLING_END_WAIT_MS = 5000;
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
    // After the window, whose last decisions end as it goes.
    MetricsFeed.reset();
    Metrics.reset();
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

    // The settings file is read here, once; each module is given its room's keys.
    const TIniFile Settings(Platform::SettingsFilePath());
    MainForm->BeginStartUp(TConsoleSettings::Read(Settings));

    LogManager = std::make_unique<TLogManager>(TLogSettings::Read(Settings));
    if (!StartFoldersNotice.isEmpty())
        LogManager->WriteToLog(StartFoldersNotice, false);
    const TIdentitySettings Identity = TIdentitySettings::Read(Settings);
    LangManager =
        std::make_unique<TLangManager>(LogManager.get(), MainForm.get(), Identity.Translations);
    KioskFacematch =
        std::make_unique<TKioskFacematch>(LogManager.get(), LangManager.get(), Identity.Facematch);
    MainForm->LogManager = LogManager.get();
    MainForm->KioskFacematch = KioskFacematch.get();

    // Other consoles share the fleet through the desk: a task is shown on one of them only.
    {
        TDeskSettings DeskSettings = TDeskSettings::Read(Settings);
        if (DeskSettings.On()) {
            DeskSettings.OutboxFolder = Platform::AppFilePath(Platform::TAppFile::DeskOutbox);
            Desk = std::make_unique<TDesk>(DeskSettings, *LogManager);
            MainForm->UseDesk(Desk.get());
        }
    }

    MainForm->PrepareDisplay();

    // The operations team's figures, when asked for; without them the console runs on.
    {
        const TMetricsSettings MetricsSettings = TMetricsSettings::Read(Settings);
        if (MetricsSettings.On()) {
            try {
                TConsoleMetrics::TSources Sources;
                Sources.MailQueued = [Log = LogManager.get()] { return Log->QueuedMails(); };
                Sources.NowMs = MainForm->Tasks.Clock;
                auto Made = std::make_unique<TConsoleMetrics>(MainForm->Aids.RejectReasons,
                                                              std::move(Sources));
                Made->Listen(MetricsSettings.Listen);
                Metrics = std::move(Made);
                MetricsFeed = std::make_unique<TMetricsFeed>(*MainForm, *Metrics);
            } catch (const std::exception& E) {
                LogManager->WriteToLog(
                    QStringLiteral("Не удалось открыть адрес метрик [metrics] listen ") +
                        MetricsSettings.Listen + QStringLiteral(" - ") +
                        QString::fromUtf8(E.what()),
                    true);
            }
        }
    }

    // Polling runs beside the rest of the start-up from here on.
    const TKioskSettings KioskSettings = TKioskSettings::Read(Settings);
    ExecuteThread = TThread::Create<TExecuteThread>(true, KioskSettings);
    ExecuteThread->LogManager = LogManager.get();
    ExecuteThread->MainForm = MainForm->Host();
    ExecuteThread->Kiosks = MainForm->Kiosks;
    if (MainForm->Aids.Enabled) {
        ExecuteThread->KioskOfflineS = MainForm->Aids.KioskOfflineS;
    }
    // Set before polling starts, on this thread; decisions use it as well.
    Platform::THttpClient::SetKioskProxy(KioskSettings.Proxy);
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
