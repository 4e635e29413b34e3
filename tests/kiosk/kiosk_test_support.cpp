#include "kiosk_test_support.h"

#include "platform/app_paths.h"

#include <QFile>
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
    QStringList Copy;
    Copy.reserve(List.size());
    for (const QString& Item : List)
        Copy.append(QString(Item.constData(), Item.size()));
    return Copy;
}

int TRecordingHost::CreateCircle(quint32 FillColor) {
    std::lock_guard Lock(Mutex);
    const int Handle = static_cast<int>(Colors.size());
    Colors.push_back(FillColor);
    Log << QStringLiteral("circle %1 %2").arg(Handle).arg(FillColor, 8, 16, QLatin1Char('0'));
    return Handle;
}

void TRecordingHost::SetCircleColor(int Circle, quint32 Color) {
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
    Log << QStringLiteral("add ") + Task->Id;
    Tasks.push_back(std::move(Task));
}

void TRecordingHost::ClearTask(const QString& TaskId) {
    std::lock_guard Lock(Mutex);
    Log << QStringLiteral("clear ") + TaskId;
    for (auto It = Tasks.begin(); It != Tasks.end(); ++It) {
        if ((*It)->Id.compare(TaskId, Qt::CaseInsensitive) == 0) {
            Tasks.erase(It);
            break;
        }
    }
}

QStringList TRecordingHost::Events() const {
    std::lock_guard Lock(Mutex);
    return Unshared(Log);
}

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
    return *Tasks.at(static_cast<size_t>(Index));
}

quint32 TRecordingHost::Color(int Circle) const {
    std::lock_guard Lock(Mutex);
    if (Circle < 0 || Circle >= static_cast<int>(Colors.size()))
        return 0;
    return Colors[static_cast<size_t>(Circle)];
}

TTestServer::TTestServer(THandler AHandler) : Handler(std::move(AHandler)) {
    Server.set_keep_alive_max_count(1);
    const auto Serve = [this](const httplib::Request& Request, httplib::Response& Response) {
        const int Now = ++ActiveCount;
        for (int Max = MaxActiveCount.load();
             Now > Max && !MaxActiveCount.compare_exchange_weak(Max, Now);) {
        }
        struct TLeave {
            std::atomic<int>& Count;
            ~TLeave() { --Count; }
        } Leave{ActiveCount};
        THandler Current;
        {
            std::lock_guard Lock(Mutex);
            TargetList << QString::fromStdString(Request.target);
            BodyList.push_back(Request.body);
            Current = Handler;
        }
        const int DelayMs = Delay.load();
        if (DelayMs > 0) {
            std::unique_lock Lock(Mutex);
            HungChanged.wait_for(Lock, std::chrono::milliseconds(DelayMs),
                                 [this] { return Closing; });
        }
        if (Current)
            Current(Request, Response);
    };
    Server.Get(".*", Serve);
    Server.Post(".*", Serve);
    PortNumber = Server.bind_to_any_port("127.0.0.1");
    Thread = std::thread([this] { Server.listen_after_bind(); });
    for (int I = 0; I < 500 && !Server.is_running(); ++I)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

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

void TTestServer::WaitWhileHung() {
    std::unique_lock Lock(Mutex);
    HungChanged.wait(Lock, [this] { return !HungFlag || Closing; });
}

TProgramFolder::TProgramFolder() {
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

void TProgramFolder::WriteFile(const QString& Name, const QByteArray& Bytes) const {
    QFile File(Dir.filePath(Name));
    if (File.open(QIODevice::WriteOnly))
        File.write(Bytes);
}

QStringList TProgramFolder::Messages() {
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
    while (!Condition()) {
        if (std::chrono::steady_clock::now() > Deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string TaskJson(const std::string& Id, const std::string& Name, bool Matched) {
    return "{\"id\":\"" + Id + "\",\"name\":\"" + Name +
           "\",\"matched\":" + (Matched ? "true" : "false") +
           ",\"data\":\"{\\\"images\\\":[\\\"QUJD\\\",\\\"REVG\\\"]}\"}";
}

} // namespace KioskTest
