#pragma once

#include <QString>

#include <memory>

class TConsoleMetrics;
class TDesk;
class TExecuteThread;
class TKioskFacematch;
class TLangManager;
class TLogManager;
class TMainForm;
class TMetricsFeed;
class TTolmarMutex;

// The program: its start-up sequence and the one owner of its modules. Each module is made
// once, in the order below, and kept until the program ends; the window and the polling thread
// are handed the modules they use and never own them.
class TConsoleApp {
public:
    // The machine-wide lock of the single-instance guard. It looks like a placeholder but is the
    // name every build of the console has used: consoles of different builds on one machine
    // must still exclude each other, so it is kept as it is.
    static constexpr const char* APP_MUTEX_NAME = "Global\\YourUniqueAppName_12345ABCDEF";

    TConsoleApp();
    // Closes the window, then frees the modules once polling has ended. When it has not ended
    // within a few seconds, its threads may still use them: they are left to the process's end.
    ~TConsoleApp();
    TConsoleApp(const TConsoleApp&) = delete;
    TConsoleApp& operator=(const TConsoleApp&) = delete;

    // The start-up sequence: the window with its controls; the guard (a later instance asks the
    // application to end and still runs every step); the settings file, read once, each module
    // given its room's keys as it is made; callout, title and the window's settings; log
    // manager, language manager and face-match client; the desk, when one is set; window fill,
    // photo frames and the empty kiosk list; the metrics server, when [metrics] listen is set;
    // the polling thread, started; the rest of the window
    // (title strip, staff list and operator menu, operator buttons, first display, operator
    // identity).
    void Start();
    // Shows the window (unless this instance is ending), runs the message loop until the window
    // closes, then releases the guard. Requests still under way are not waited for.
    void Run();

    // One line the log gets once it is open: files of the 1.0.0 program folder were moved
    // (Platform::PrepareStartFolders). Empty: nothing to say.
    QString StartFoldersNotice;

    // The name the guard locks; tests give each process a name of its own.
    QString AppMutexName;

    // The modules, in the order the start-up makes them.
    std::unique_ptr<TMainForm> MainForm;
    std::unique_ptr<TTolmarMutex> TolmarMutex;
    std::unique_ptr<TLogManager> LogManager;
    std::unique_ptr<TLangManager> LangManager;
    std::unique_ptr<TKioskFacematch> KioskFacematch;
    // The desk shared with other consoles; null when section "desk" names no server.
    std::unique_ptr<TDesk> Desk;
    // The figures for the operations team and what feeds them from the window; null unless
    // [metrics] listen is set and could be opened.
    std::unique_ptr<TConsoleMetrics> Metrics;
    std::unique_ptr<TMetricsFeed> MetricsFeed;
    // Thread objects are shared with the thread that runs them.
    std::shared_ptr<TExecuteThread> ExecuteThread;
};
