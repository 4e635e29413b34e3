#pragma once

#include "kiosk/kiosk_host.h"
#include "kiosk/task.h"
#include "logging/log_manager.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TExecuteThread;
class TKioskList;

namespace KioskTest {

// Stands in for the main window: records every call in order, keeps the queued tasks as the
// window's queue would (first task with the id removed, ids compared without letter case).
class TRecordingHost : public TKioskHost {
public:
    // Both record the state's colour, as the circle shows it.
    int CreateCircle(TKioskState State) override;
    void SetKioskState(int Circle, TKioskState State) override;
    void PlaceCalloutUnder(int Circle) override;
    void AddTask(std::unique_ptr<TTask> Task) override;
    void ClearTask(const TTaskKey& Task) override;

    // "circle 0 ff696969", "color 0 ff008000", "callout 0", "add 17", "clear 17"
    QStringList Events() const;
    void ClearEvents();
    // Ids of the queued tasks, oldest first.
    QStringList Queue() const;
    // A copy of the queued task at Index (Kiosk pointer included).
    TTask QueuedTask(int Index) const;
    // Colour last given to the circle (the creation colour before that); 0 for none.
    quint32 Color(int Circle) const;

private:
    mutable std::mutex Mutex;
    QStringList Log;
    std::vector<std::unique_ptr<TTask>> Tasks;
    std::vector<quint32> Colors;
};

// A real HTTP server on 127.0.0.1 (any free port) running on its own thread. The handler sees
// every request; a handler may call WaitWhileHung() to stand in for a kiosk that does not answer.
class TTestServer {
public:
    using THandler = std::function<void(const httplib::Request&, httplib::Response&)>;

    explicit TTestServer(THandler Handler = {});
    ~TTestServer();
    TTestServer(const TTestServer&) = delete;
    TTestServer& operator=(const TTestServer&) = delete;

    void SetHandler(THandler Handler);
    QString Url() const;
    int Port() const { return PortNumber; }
    // Requested targets ("/status", "/facematch/17") in arrival order.
    QStringList Targets() const;
    int RequestCount() const;
    std::vector<std::string> Bodies() const;

    // While hung, WaitWhileHung blocks (until released or the server is destroyed).
    void SetHung(bool Hung);
    void WaitWhileHung();
    // Answers arrive only after DelayMs (0: at once).
    void SetDelayMs(int DelayMs) { Delay.store(DelayMs); }
    // Requests being answered now, and the most there ever were at once.
    int Active() const { return ActiveCount.load(); }
    int MaxActive() const { return MaxActiveCount.load(); }

private:
    httplib::Server Server;
    std::thread Thread;
    int PortNumber = 0;
    mutable std::mutex Mutex;
    std::condition_variable HungChanged;
    bool HungFlag = false;
    bool Closing = false;
    THandler Handler;
    QStringList TargetList;
    std::vector<std::string> BodyList;
    std::atomic<int> Delay{0};
    std::atomic<int> ActiveCount{0};
    std::atomic<int> MaxActiveCount{0};
};

// A program folder in a temporary directory with a log manager writing into it.
class TProgramFolder {
public:
    TProgramFolder();
    ~TProgramFolder();
    QString Path() const { return Dir.path(); }
    void WriteFile(const QString& Name, const QByteArray& Bytes) const;
    TLogManager& Log() { return *Logger; }
    // The messages logged so far, without their time stamps.
    QStringList Messages();

private:
    QTemporaryDir Dir;
    std::unique_ptr<TLogManager> Logger;
};

// Waits (bounded) until Condition holds; true if it did.
bool WaitUntil(const std::function<bool()>& Condition, int TimeoutMs = 10000);

// How a test's polling thread is set up.
struct TPollingSetup {
    int ConnectTimeoutMs = 2000;
    int ResponseTimeoutMs = 60000;
    bool RequestThreads = false;
    QString CaFile;
    int PollPauseMs = 0;
    int PollingThreads = 0; // 0: one per core
    int KioskOfflineS = -1; // below 0: no offline watch
};
// Starts the polling thread over the kiosks.xml of Folder, logging into Folder's log manager.
std::shared_ptr<TExecuteThread> StartPolling(TProgramFolder& Folder,
                                             std::shared_ptr<TKioskHost> Host,
                                             std::shared_ptr<TKioskList> List,
                                             const TPollingSetup& Setup);
// Asks the thread to stop and waits (bounded) until it and every kiosk's request have ended, so
// that nothing outlives the test's log manager; false when they did not in time.
bool StopPolling(TExecuteThread& Thread, const TKioskList& List);

// A task answer as a kiosk would send it.
std::string TaskJson(const std::string& Id, const std::string& Name, bool Matched = true);

// Throwaway certificates for HTTPS kiosks, made with the openssl command line (EC keys, valid
// for two days). Paths are absolute.
struct TTestCertificates {
    QString Authority;         // ca.pem: the authority a client is told to trust
    QString GoodCert, GoodKey; // good.pem/.key: IP 127.0.0.1 and DNS localhost, by ca.pem
    QString WrongHostCert,
        WrongHostKey; // wronghost.pem/.key: DNS elsewhere.invalid only, by ca.pem
    QString UntrustedCert, UntrustedKey; // untrusted.pem/.key: IP 127.0.0.1, self-signed
    QString Error;                       // empty when every file was made
};
TTestCertificates MakeTestCertificates(const QString& Dir);

// The kiosk simulator (tools/kiosk_sim) in a separate process. Its control port is read with an
// HTTP client of its own (cpp-httplib), never with the console's.
class TSimProcess {
public:
    // Starts kiosk_sim with these arguments (e.g. {"--kiosk", "close", "--tls", "c.pem,c.key"})
    // and waits, bounded, for its "ready" line. Ready tells whether it came.
    explicit TSimProcess(const QStringList& Arguments);
    // Asks the simulator to quit; kills it if it does not.
    ~TSimProcess();
    TSimProcess(const TSimProcess&) = delete;
    TSimProcess& operator=(const TSimProcess&) = delete;

    // Control port: the body of a GET (empty on failure), the status of a POST (0: no answer).
    QByteArray Get(const QString& Path) const;
    int Post(const QString& Path) const;
    // Everything the simulator has printed so far.
    QByteArray Output();

    // What kiosk Index has counted (from GET /_sim/kiosks); -1 where it could not be read.
    struct TCounters {
        qint64 Connections = -1; // TCP connections it accepted
        qint64 Open = -1;        // of them, open now
        qint64 Requests = -1;    // requests it received on them (status, task and decision)
    };
    TCounters Counters(int Index) const;

    QProcess Process;
    QStringList Urls; // the kiosks' URLs in index order, as the simulator printed them
    QString Control;  // the control port's URL
    bool Ready = false;
    QByteArray Seen;
};

} // namespace KioskTest
