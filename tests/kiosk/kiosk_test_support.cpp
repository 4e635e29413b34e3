#include "kiosk_test_support.h"

#include "openssl_command.h"

#include "kiosk/execute_thread.h"
#include "kiosk/kiosk.h"
#include "kiosk/kiosk_list.h"
#include "platform/app_paths.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <chrono>
#include <mutex>
#include <vector>

namespace KioskTest {

// A copy that shares no list storage with the original. Lists read by the test while a server or
// request thread appends to them are handed out this way: Qt's implicitly shared storage is
// grown inside Qt's own (uninstrumented) library, where ThreadSanitizer cannot see its
// reference counting and would report the shared block as a race.
static QStringList Unshared(const QStringList& List) {
    // Copying the list or an item directly would only raise a reference count. Building each
    // string from its characters gives it a block of its own. Callers hold the mutex that guards
    // List during the call.
    QStringList Copy;
    Copy.reserve(List.size());
    for (const QString& Item : List)
        Copy.append(QString(Item.constData(), Item.size()));
    return Copy;
}

int TRecordingHost::CreateCircle(TKioskState State) {
    const quint32 FillColor = KioskColors::Of(State);
    std::lock_guard Lock(Mutex);
    const int Handle = static_cast<int>(Colors.size());
    Colors.push_back(FillColor);
    Log << QStringLiteral("circle %1 %2").arg(Handle).arg(FillColor, 8, 16, QLatin1Char('0'));
    return Handle;
}

void TRecordingHost::SetKioskState(int Circle, TKioskState State) {
    const quint32 Color = KioskColors::Of(State);
    std::lock_guard Lock(Mutex);
    if (Circle >= 0 && Circle < static_cast<int>(Colors.size()))
        Colors[static_cast<size_t>(Circle)] = Color;
    Log << QStringLiteral("color %1 %2").arg(Circle).arg(Color, 8, 16, QLatin1Char('0'));
}

void TRecordingHost::PlaceCalloutUnder(int Circle) {
    std::lock_guard Lock(Mutex);
    Log << QStringLiteral("callout %1").arg(Circle);
}

void TRecordingHost::AddTask(std::unique_ptr<TTask> Task) {
    std::lock_guard Lock(Mutex);
    // The Id must be read before the move on the next line, which leaves Task null.
    Log << QStringLiteral("add ") + Task->Id;
    Tasks.push_back(std::move(Task));
}

void TRecordingHost::ClearTask(const TTaskKey& Task) {
    std::lock_guard Lock(Mutex);
    Log << QStringLiteral("clear ") + Task.Id;
    for (auto It = Tasks.begin(); It != Tasks.end(); ++It) {
        if (Task.Names(**It)) {
            Tasks.erase(It);
            break;
        }
    }
}

QStringList TRecordingHost::Events() const {
    std::lock_guard Lock(Mutex);
    return Unshared(Log);
}

// Only the log is emptied. Circles and queued tasks stay, so handles go on from where they were.
void TRecordingHost::ClearEvents() {
    std::lock_guard Lock(Mutex);
    Log.clear();
}

QStringList TRecordingHost::Queue() const {
    std::lock_guard Lock(Mutex);
    QStringList Ids;
    for (const auto& Task : Tasks)
        Ids << Task->Id;
    return Ids;
}

TTask TRecordingHost::QueuedTask(int Index) const {
    std::lock_guard Lock(Mutex);
    // Returns a copy, which outlives a later ClearTask. An index outside the queue makes at()
    // throw; a negative one becomes a huge size_t and throws too.
    return *Tasks.at(static_cast<size_t>(Index));
}

// An unknown handle gives 0, which looks the same as a circle whose color is 0.
quint32 TRecordingHost::Color(int Circle) const {
    std::lock_guard Lock(Mutex);
    if (Circle < 0 || Circle >= static_cast<int>(Colors.size()))
        return 0;
    return Colors[static_cast<size_t>(Circle)];
}

// The port is bound before the thread starts, so Url() is valid as soon as the constructor
// returns.
TTestServer::TTestServer(THandler AHandler) : Handler(std::move(AHandler)) {
    // One request per connection: each further request has to connect anew.
    Server.set_keep_alive_max_count(1);
    const auto Serve = [this](const httplib::Request& Request, httplib::Response& Response) {
        const int Now = ++ActiveCount;
        // Raises the maximum without a lock. A failed exchange reloads Max, so the loop ends once
        // another thread has stored as much or more: with Now 3 and a stored 2 it writes 3, but if
        // a 4 got in first, Max becomes 4 and nothing is written.
        for (int Max = MaxActiveCount.load();
             Now > Max && !MaxActiveCount.compare_exchange_weak(Max, Now);) {
        }
        // Lowers the count on every way out of the handler, an exception included.
        struct TLeave {
            std::atomic<int>& Count;
            ~TLeave() { --Count; }
        } Leave{ActiveCount};
        // The handler is copied under the lock and called without it. Calling it under the lock
        // would deadlock as soon as it used WaitWhileHung or another method that takes the same
        // mutex.
        THandler Current;
        {
            std::lock_guard Lock(Mutex);
            // Recorded before the delay and the handler, so a request that is still hanging
            // already counts in Targets and RequestCount.
            TargetList << QString::fromStdString(Request.target);
            BodyList.push_back(Request.body);
            Current = Handler;
        }
        const int DelayMs = Delay.load();
        if (DelayMs > 0) {
            std::unique_lock Lock(Mutex);
            // The wait gives up the mutex while it sleeps, so other requests go on. Closing cuts
            // the delay short; a wake-up from SetHung does not, since the condition is still
            // false.
            HungChanged.wait_for(Lock, std::chrono::milliseconds(DelayMs),
                                 [this] { return Closing; });
        }
        // Calling an empty std::function would throw.
        if (Current)
            Current(Request, Response);
    };
    Server.Get(".*", Serve);
    Server.Post(".*", Serve);
    PortNumber = Server.bind_to_any_port("127.0.0.1");
    Thread = std::thread([this] { Server.listen_after_bind(); });
    // Waits at most 500 times 10 ms, about 5 s, for the server to run, and goes on without an
    // error after that.
    for (int I = 0; I < 500 && !Server.is_running(); ++I)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Closing is set under the mutex, so a handler about to wait cannot miss it. Handlers must be
// woken before the join: the server finishes its running requests first, and one left hanging
// would block the join forever.
TTestServer::~TTestServer() {
    {
        std::lock_guard Lock(Mutex);
        Closing = true;
    }
    HungChanged.notify_all();
    Server.stop();
    if (Thread.joinable())
        Thread.join();
}

// Requests that have already taken their copy finish with the old handler; later ones use the new
// one.
void TTestServer::SetHandler(THandler AHandler) {
    std::lock_guard Lock(Mutex);
    Handler = std::move(AHandler);
}

QString TTestServer::Url() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(PortNumber);
}

QStringList TTestServer::Targets() const {
    std::lock_guard Lock(Mutex);
    return Unshared(TargetList);
}

int TTestServer::RequestCount() const {
    std::lock_guard Lock(Mutex);
    return static_cast<int>(TargetList.size());
}

std::vector<std::string> TTestServer::Bodies() const {
    std::lock_guard Lock(Mutex);
    return BodyList;
}

void TTestServer::SetHung(bool Hung) {
    {
        std::lock_guard Lock(Mutex);
        HungFlag = Hung;
    }
    HungChanged.notify_all();
}

// Blocks the calling thread until SetHung(false) or the destructor lets it go, and returns at once
// when the server is not hung.
void TTestServer::WaitWhileHung() {
    std::unique_lock Lock(Mutex);
    HungChanged.wait(Lock, [this] { return !HungFlag || Closing; });
}

TProgramFolder::TProgramFolder() {
    // Set before the log manager is created, so that it starts with the test's folder already in
    // force.
    Platform::SetExecutableFilePathForTesting(Dir.filePath(QStringLiteral("tolmar_facematch")));
    Logger = std::make_unique<TLogManager>();
}

TProgramFolder::~TProgramFolder() {
    Platform::SetExecutableFilePathForTesting(QString());
    // Request threads abandoned by a test may still log: like the program's own log manager,
    // this one is never destroyed.
    static std::mutex KeptMutex;
    static std::vector<std::unique_ptr<TLogManager>> Kept;
    std::lock_guard Lock(KeptMutex);
    Kept.push_back(std::move(Logger));
}

// An existing file is replaced. If the file cannot be opened, nothing is written and the caller is
// not told.
void TProgramFolder::WriteFile(const QString& Name, const QByteArray& Bytes) const {
    QFile File(Dir.filePath(Name));
    if (File.open(QIODevice::WriteOnly))
        File.write(Bytes);
}

QStringList TProgramFolder::Messages() {
    // Strips the date and time so that tests compare only the text: "01.02.2030 10:11:12 Start"
    // becomes "Start". The unescaped dots match any separator. A line without a stamp stays as it
    // is.
    static const QRegularExpression Stamp(
        QStringLiteral("^\\d\\d.\\d\\d.\\d{4} \\d\\d.\\d\\d.\\d\\d "));
    QStringList Result;
    for (QString Line : Logger->LinesInMemory()) {
        Line.remove(Stamp);
        Result << Line;
    }
    return Result;
}

bool WaitUntil(const std::function<bool()>& Condition, int TimeoutMs) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    // The condition is tested before the clock, so it is tried at least once even with a timeout
    // of 0. The time it takes itself is not cut short.
    while (!Condition()) {
        if (std::chrono::steady_clock::now() > Deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::shared_ptr<TExecuteThread> StartPolling(TProgramFolder& Folder,
                                             std::shared_ptr<TKioskHost> Host,
                                             std::shared_ptr<TKioskList> List,
                                             const TPollingSetup& Setup) {
    auto Thread = std::make_shared<TExecuteThread>();
    // A bare pointer, which stays valid after Folder is destroyed because its destructor keeps the
    // log manager alive.
    Thread->LogManager = &Folder.Log();
    Thread->MainForm = std::move(Host);
    Thread->Kiosks = std::move(List);
    Thread->ConnectTimeoutMs = Setup.ConnectTimeoutMs;
    Thread->ResponseTimeoutMs = Setup.ResponseTimeoutMs;
    Thread->RequestThreads = Setup.RequestThreads;
    Thread->KioskCaFile = Setup.CaFile;
    Thread->PollPauseMs = Setup.PollPauseMs;
    Thread->PollingThreads = Setup.PollingThreads;
    Thread->KioskOfflineS = Setup.KioskOfflineS;
    // Must come last: from here on another thread may read the fields set above.
    Thread->Start();
    return Thread;
}

// Returns false if either wait runs out. The requests are looked at only after the polling thread
// has finished, and they get up to 20 s of their own.
bool StopPolling(TExecuteThread& Thread, const TKioskList& List) {
    Thread.Terminate();
    if (!WaitUntil([&] { return Thread.Finished(); }))
        return false;
    return WaitUntil(
        [&] {
            for (const auto& Kiosk : List.Items())
                if (!Kiosk->RequestFinished())
                    return false;
            return true;
        },
        20000);
}

// The data field is itself JSON inside a string, hence the doubled escaping: its quotes must reach
// the parser as \". Id and Name go in unescaped, so they must hold no quotes or backslashes.
std::string TaskJson(const std::string& Id, const std::string& Name, bool Matched) {
    return "{\"id\":\"" + Id + "\",\"name\":\"" + Name +
           "\",\"matched\":" + (Matched ? "true" : "false") +
           ",\"data\":\"{\\\"images\\\":[\\\"QUJD\\\",\\\"REVG\\\"]}\"}";
}

namespace {

// One option pair per extension; callers join several with +.
QStringList Extension(const QString& Text) {
    return {QStringLiteral("-addext"), Text};
}

// A self-signed certificate: the authority (CA:TRUE) or a server nobody vouches for.
QString MakeSelfSigned(const QString& Dir, const QString& Name, const QStringList& Extensions) {
    return OpensslCommand::Run(
        Dir, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} +
                 OpensslCommand::NewKey(Name) +
                 QStringList{QStringLiteral("-out"), Name + QStringLiteral(".pem"),
                             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                             QStringLiteral("/CN=Throwaway kiosk ") + Name} +
                 Extensions);
}

// A server certificate for AltNames, signed by the authority ca.pem/ca.key in Dir.
QString MakeSigned(const QString& Dir, const QString& Name, const QString& AltNames) {
    const QString ExtensionFile = Name + QStringLiteral(".ext");
    {
        // The inner block closes the file, and so flushes it, before openssl reads it by name.
        QFile File(Dir + QLatin1Char('/') + ExtensionFile);
        if (!File.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            File.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=" +
                       AltNames.toLatin1() + "\n") < 0)
            return QStringLiteral("cannot write ") + ExtensionFile;
    }
    // Signing takes two steps: a new key with a request for it, then the authority's signature. An
    // empty result means success, so anything else is passed on as the error.
    const QString Error = OpensslCommand::Run(
        Dir, QStringList{QStringLiteral("req")} + OpensslCommand::NewKey(Name) +
                 QStringList{QStringLiteral("-out"), Name + QStringLiteral(".csr"),
                             QStringLiteral("-subj"), QStringLiteral("/CN=") + Name});
    if (!Error.isEmpty())
        return Error;
    // The extensions come from the file because "x509 -req" does not take them from the request by
    // default. The authority's files must already be in Dir.
    return OpensslCommand::Run(
        Dir, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
              Name + QStringLiteral(".csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
              QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
              QStringLiteral("-out"), Name + QStringLiteral(".pem"), QStringLiteral("-days"),
              QStringLiteral("2"), QStringLiteral("-extfile"), ExtensionFile});
}

} // namespace

TTestCertificates MakeTestCertificates(const QString& Dir) {
    TTestCertificates Out;
    QDir().mkpath(Dir);
    const QString Base = QDir(Dir).absolutePath() + QLatin1Char('/');
    // A braced list is evaluated from left to right, so the authority exists before the two
    // certificates it signs. All four commands run before the loop looks at the results; the first
    // error is returned and the paths stay unset.
    for (const QString& Error :
         {MakeSelfSigned(Dir, QStringLiteral("ca"),
                         Extension(QStringLiteral("basicConstraints=critical,CA:TRUE")) +
                             Extension(QStringLiteral("keyUsage=critical,keyCertSign,cRLSign"))),
          MakeSigned(Dir, QStringLiteral("good"), QStringLiteral("IP:127.0.0.1,DNS:localhost")),
          MakeSigned(Dir, QStringLiteral("wronghost"), QStringLiteral("DNS:elsewhere.invalid")),
          MakeSelfSigned(Dir, QStringLiteral("untrusted"),
                         Extension(QStringLiteral("basicConstraints=critical,CA:FALSE")) +
                             Extension(QStringLiteral("subjectAltName=IP:127.0.0.1")))}) {
        if (!Error.isEmpty()) {
            Out.Error = Error;
            return Out;
        }
    }
    Out.Authority = Base + QStringLiteral("ca.pem");
    Out.GoodCert = Base + QStringLiteral("good.pem");
    Out.GoodKey = Base + QStringLiteral("good.key");
    Out.WrongHostCert = Base + QStringLiteral("wronghost.pem");
    Out.WrongHostKey = Base + QStringLiteral("wronghost.key");
    Out.UntrustedCert = Base + QStringLiteral("untrusted.pem");
    Out.UntrustedKey = Base + QStringLiteral("untrusted.key");
    return Out;
}

TSimProcess::TSimProcess(const QStringList& Arguments) {
    Process.setProgram(QStringLiteral(KIOSK_SIM));
    Process.setArguments(Arguments);
    Process.start();
    if (!Process.waitForStarted(10000))
        return;
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Ends on the ready line, after 20 s or when the process exits. The short waits let an early
    // exit be noticed, and output is collected because a line may arrive in pieces.
    while (!Seen.contains("ready\n") && std::chrono::steady_clock::now() < Deadline &&
           Process.state() == QProcess::Running) {
        Process.waitForReadyRead(200);
        Seen += Process.readAllStandardOutput();
    }
    // Parsed once the output is complete. The address is the third word of a "kiosk" line and the
    // second of a "control" line; shorter or other lines are skipped.
    for (const QByteArray& Line : Seen.split('\n')) {
        const QList<QByteArray> Parts = Line.split(' ');
        if (Parts.size() >= 3 && Parts[0] == "kiosk")
            Urls << QString::fromUtf8(Parts[2]);
        else if (Parts.size() >= 2 && Parts[0] == "control")
            Control = QString::fromUtf8(Parts[1]);
    }
    Ready = Seen.contains("ready\n");
}

TSimProcess::~TSimProcess() {
    if (Process.state() != QProcess::Running)
        return;
    // Asks for an orderly end first. Without a control address Post does nothing, so the 10 s wait
    // runs out and the process is killed.
    Post(QStringLiteral("/_sim/quit"));
    if (!Process.waitForFinished(10000)) {
        Process.kill();
        Process.waitForFinished(5000);
    }
}

QByteArray TSimProcess::Get(const QString& Path) const {
    if (Control.isEmpty())
        return {};
    httplib::Client Client(Control.toStdString());
    Client.set_connection_timeout(5);
    Client.set_read_timeout(30);
    const httplib::Result Answer = Client.Get(Path.toStdString());
    // Empty when no answer came at all. The status is not looked at, so the body of an error
    // answer is returned like any other.
    return Answer ? QByteArray::fromStdString(Answer->body) : QByteArray();
}

// Returns the HTTP status, or 0 when there is no control address or no answer.
int TSimProcess::Post(const QString& Path) const {
    if (Control.isEmpty())
        return 0;
    httplib::Client Client(Control.toStdString());
    Client.set_connection_timeout(5);
    Client.set_read_timeout(30); // a drop answers once the connections have ended
    const httplib::Result Answer = Client.Post(Path.toStdString(), "{}", "application/json");
    return Answer ? Answer->status : 0;
}

QByteArray TSimProcess::Output() {
    Process.waitForReadyRead(100);
    // Returns everything printed since the start, not only what is new.
    return Seen += Process.readAllStandardOutput();
}

TSimProcess::TCounters TSimProcess::Counters(int Index) const {
    TCounters Out;
    // A failed request gives empty bytes, which parse to an empty array, so the index check below
    // returns the untouched counters.
    const QJsonArray Kiosks = QJsonDocument::fromJson(Get(QStringLiteral("/_sim/kiosks"))).array();
    if (Index < 0 || Index >= Kiosks.size())
        return Out;
    const QJsonObject Kiosk = Kiosks[Index].toObject();
    // A field that is missing or not a number becomes -1, which no real count can be.
    const auto Number = [](const QJsonValue& Value) {
        return Value.isDouble() ? static_cast<qint64>(Value.toDouble()) : qint64(-1);
    };
    Out.Connections = Number(Kiosk[QStringLiteral("connections")]);
    Out.Open = Number(Kiosk[QStringLiteral("open")]);
    const QJsonObject Requests = Kiosk[QStringLiteral("requests")].toObject();
    if (!Requests.isEmpty()) {
        // Reset to 0 before summing the three kinds: 3 status, 2 task and 1 decision requests give
        // 6. Without a "requests" object the field keeps its initial value.
        Out.Requests = 0;
        for (const char* Kind : {"status", "task", "decision"})
            Out.Requests += Number(Requests[QLatin1String(Kind)]);
    }
    return Out;
}

} // namespace KioskTest
