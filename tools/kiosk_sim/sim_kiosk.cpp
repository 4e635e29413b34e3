#include "sim_kiosk.h"

#include "sim_photos.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QPainter>
#include <QStringEncoder>

#include <atomic>
#include <mutex>

#include <httplib.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

const char* const NAMES[] = {
    "Иванов Иван Иванович",       "Петрова Анна Сергеевна",     "Сидоров Пётр Алексеевич",
    "Кузнецова Мария Викторовна", "Смирнов Алексей Юрьевич",    "Щукина Юлия Эдуардовна",
    "Ёлкин Фёдор Ильич",          "Попова Екатерина Андреевна", "Васильев Дмитрий Олегович",
    "Соколова Ольга Николаевна",
};

using TWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// The explicit length lets text with a NUL inside go through whole.
void WriteString(TWriter& W, const QByteArray& Utf8) {
    W.String(Utf8.constData(), static_cast<rapidjson::SizeType>(Utf8.size()));
}

QByteArray HtmlPage() {
    return "<!DOCTYPE html>\r\n<html><head><title>500 Internal Server Error</title></head>\r\n"
           "<body><h1>Внутренняя ошибка сервера</h1><p>Сервис киоска "
           "недоступен.</p></body></html>\r\n";
}

// 60 MiB of [0,0,0,...]: valid JSON that costs a tree of millions of values.
const std::string& HugeStatus() {
    // Built at the first request for it and then shared, since a static local is initialised once
    // even when several threads arrive together.
    static const std::string Body = [] {
        std::string Out = "[0";
        Out.reserve(60u << 20);
        // The 3 leaves room for one more ",0" and the closing bracket. The loop ends at 62,914,558
        // bytes, so the finished text is one byte short of 60 MiB and holds 31,457,279 zeros.
        while (Out.size() + 3 < (60u << 20))
            Out += ",0";
        return Out + "]";
    }();
    return Body;
}

// A 5 MB page that differs from the last one.
std::string VaryingStatus() {
    // Shared by all kiosks and atomic because requests are answered on several threads. The number
    // stands near the start of the page, so each page differs from the one before.
    static std::atomic<unsigned> Count{0};
    const std::string Head = "<html><body>Ошибка " + std::to_string(Count++) + " ";
    std::string Out = Head;
    Out.reserve(5000000);
    while (Out.size() < 5000000)
        Out += "сбой сервиса киоска ";
    return Out;
}

// A 5792x5792 JPEG (just under the console's 128 MiB pixel cap) in Base64.
const QByteArray& PhotoBomb() {
    static const QByteArray Base64 = [] {
        // At 4 bytes a pixel this is 5792 x 5792 x 4 = 134,189,056 bytes, against 134,217,728 in
        // 128 MiB.
        QImage Picture(5792, 5792, QImage::Format_RGB32);
        Picture.fill(Qt::white);
        QPainter Painter(&Picture);
        // Draws 91 coloured bars, each 64 pixels wide, at shifting heights. The eleventh has I =
        // 640, so its top is at 4480 and its hue is 370 % 360 = 10.
        for (int I = 0; I < 5792; I += 64)
            Painter.fillRect(I, (I * 7) % 5792, 64, 600,
                             QColor::fromHsv((I / 64 * 37) % 360, 200, 220));
        // Ends the painting before the image is encoded.
        Painter.end();
        QByteArray Bytes;
        QBuffer Stream(&Bytes);
        Stream.open(QIODevice::WriteOnly);
        Picture.save(&Stream, "JPEG", 85);
        return Bytes.toBase64();
    }();
    return Base64;
}

} // namespace

// Nothing listens until Start is called. PortNumber begins as the configured port, where 0 means
// that the first Listen picks one.
TSimKiosk::TSimKiosk(int AIndex, TSimConfig AConfig, const TSimPhotos& APhotos, TDecisionSink ASink,
                     TPrinter APrint, bool AVerbose, SSL_CTX* ATls)
    : Index(AIndex), Photos(APhotos), Sink(std::move(ASink)), Print(std::move(APrint)),
      Verbose(AVerbose), Tls(ATls), Config(std::move(AConfig)),
      NextOffer(std::chrono::steady_clock::now()) {
    // Index counts from 0 but the default name from 1, so kiosk 0 gets the number 1.
    if (Config.Name.isEmpty())
        Config.Name = QStringLiteral("Киоск %1").arg(Index + 1);
    PortNumber = Config.Port;
}

// The server's handlers use this object, so its thread has to be finished before the members go.
TSimKiosk::~TSimKiosk() {
    Stop();
}

// Takes no lock because InfoJson calls it while holding Mutex.
QString TSimKiosk::Url() const {
    return QStringLiteral("%1://127.0.0.1:%2").arg(Tls ? "https" : "http").arg(PortNumber);
}

QString TSimKiosk::Name() const {
    std::lock_guard Lock(Mutex);
    return Config.Name;
}

// Even a kiosk that is set to refuse connections binds its port first, so a port that is already
// taken is reported here as an error.
bool TSimKiosk::Start(QString& Error) {
    std::lock_guard Listening(ListenMutex);
    if (!Listen(Error))
        return false;
    bool Refuse;
    {
        // Mutex is held only to read the setting, because StopListening locks it again itself.
        std::lock_guard Lock(Mutex);
        Refuse = Config.Refuse;
    }
    if (Refuse)
        StopListening(); // the port is known now; nothing listens on it
    return true;
}

void TSimKiosk::Stop() {
    std::lock_guard Listening(ListenMutex);
    StopListening();
}

// The caller holds ListenMutex. If the server already runs this succeeds at once, which lets
// Reconfigure call it after any change. On failure Server stays empty, so a later call can try
// again.
bool TSimKiosk::Listen(QString& Error) {
    if (Server)
        return true;
    // The rules come through a callback that reads Config at each call, so new "close" and "idle"
    // values need no restart.
    auto NewServer = std::make_unique<TSimServer>(Connections, Tls, [this] {
        std::lock_guard Lock(Mutex);
        return TSimServer::TRules{Config.Close, Config.IdleMs};
    });
    const auto Handler = [this](const httplib::Request& Request, httplib::Response& Response) {
        Serve(Request, Response);
    };
    // Every path goes to Serve, which does its own routing and sends the 404.
    NewServer->Get(".*", Handler);
    NewServer->Post(".*", Handler);
    // This handler runs before the request body is read, which is what allows a decision to be
    // dropped unread.
    NewServer->set_pre_routing_handler([this](const httplib::Request& Request, httplib::Response&) {
        return DropDecision(Request) ? httplib::Server::HandlerResponse::Handled
                                     : httplib::Server::HandlerResponse::Unhandled;
    });
    // A port picked by the system is remembered, so a kiosk that stops listening and starts again
    // later keeps its URL. After a failure the number goes back to 0, so the next attempt asks for
    // any port again.
    if (PortNumber == 0) {
        PortNumber = NewServer->bind_to_any_port("127.0.0.1");
        if (PortNumber <= 0) {
            PortNumber = 0;
            Error = QStringLiteral("no free port on 127.0.0.1");
            return false;
        }
    } else if (!NewServer->bind_to_port("127.0.0.1", PortNumber)) {
        Error = QStringLiteral("port %1 on 127.0.0.1 is taken").arg(PortNumber);
        return false;
    }
    Server = std::move(NewServer);
    // The thread works with a plain pointer, which stays valid because StopListening joins the
    // thread before it resets Server. The wait below lasts at most about 1000 x 2 ms, or two
    // seconds.
    httplib::Server* Raw = Server.get();
    Thread = std::thread([Raw] { Raw->listen_after_bind(); });
    // stop() is only safe once the server runs.
    for (int I = 0; I < 1000 && !Raw->is_running(); ++I)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
}

// The caller holds ListenMutex but not Mutex, which is locked here. The order matters: held
// requests are released first, then the server is shut and its thread joined, and only then is it
// destroyed. Without the release, a request held by "hang" would never return and the join could
// wait forever.
void TSimKiosk::StopListening() {
    if (!Server)
        return;
    {
        // Set under Mutex so that a request between testing its condition and going to sleep
        // cannot miss the notification.
        std::lock_guard Lock(Mutex);
        Releasing = true;
    }
    Changed.notify_all();
    Server->Shut();
    if (Thread.joinable())
        Thread.join();
    Server.reset();
    {
        // Cleared only after the join, so that no old request goes back to waiting and requests to
        // the next server can be held again.
        std::lock_guard Lock(Mutex);
        Releasing = false;
    }
}

bool TSimKiosk::Reconfigure(const QString& Settings, QString& Error) {
    std::lock_guard Listening(ListenMutex);
    bool Refuse;
    {
        std::lock_guard Lock(Mutex);
        // Applying to a copy means that one bad pair leaves every setting as it was. If Listen
        // fails further down, however, the new settings are already in force.
        TSimConfig NewConfig = Config;
        if (!NewConfig.Apply(Settings, false, Error))
            return false;
        Config = NewConfig;
        Refuse = Config.Refuse;
    }
    // Wakes requests held by "hang" so that they see hang=0. A delay that is already running is
    // not shortened, because its wait ends early only on HeldReleased.
    Changed.notify_all();
    if (Refuse)
        StopListening();
    else if (!Listen(Error))
        return false;
    return true;
}

// Also restarts the pause when no task is pending. A fetch held for the withdrawn task wakes up
// and gets the empty answer.
void TSimKiosk::Withdraw() {
    {
        std::lock_guard Lock(Mutex);
        if (Pending)
            Print(QStringLiteral("withdrawn kiosk %1 id=%2").arg(Index).arg(Pending->Id));
        Pending.reset();
        NextOffer = std::chrono::steady_clock::now() + std::chrono::milliseconds(Config.IntervalMs);
    }
    Changed.notify_all();
}

void TSimKiosk::Renumber() {
    std::lock_guard Lock(Mutex);
    Sequence = 0;
    Print(QStringLiteral("renumbered kiosk %1").arg(Index));
}

// Ends the pause and, if the limit is used up, raises it by one: with Tasks = 3 and Offered = 3 it
// becomes 4. A task that is still pending stays, and the new one is offered at a fetch after it is
// gone, subject to the pause set then.
void TSimKiosk::OfferNow() {
    std::lock_guard Lock(Mutex);
    NextOffer = std::chrono::steady_clock::now();
    if (Config.Tasks >= 0 && Offered >= Config.Tasks)
        Config.Tasks = Offered + 1;
}

int TSimKiosk::DropConnections() {
    // The callback locks and at once unlocks Mutex before notifying. A request that tested its
    // condition just before the break is then already asleep and gets the wake-up.
    const int Dropped = Connections.BreakAll(
        [this] {
            { std::lock_guard Lock(Mutex); }
            Changed.notify_all();
        },
        10000);
    Print(QStringLiteral("dropped kiosk %1 connections=%2").arg(Index).arg(Dropped));
    return Dropped;
}

// Call with Mutex held, as it reads Releasing, and on the thread that serves the request, as the
// second test concerns the current connection.
bool TSimKiosk::HeldReleased() const {
    return Releasing || TSimConnections::CurrentBroken();
}

QByteArray TSimKiosk::InfoJson() const {
    // Read before Mutex is taken, so the two are not held together; these counts may be slightly
    // older than the rest.
    const TSimConnections::TCounts Counts = Connections.Counts();
    std::lock_guard Lock(Mutex);
    rapidjson::StringBuffer Buffer;
    TWriter W(Buffer);
    W.StartObject();
    W.Key("index");
    W.Int(Index);
    W.Key("name");
    WriteString(W, Config.Name.toUtf8());
    W.Key("url");
    WriteString(W, Url().toUtf8());
    W.Key("port");
    W.Int(PortNumber);
    W.Key("settings");
    WriteString(W, Config.Describe().toUtf8());
    W.Key("task");
    if (Pending)
        WriteString(W, Pending->Id.toUtf8());
    else
        W.Null();
    W.Key("offered");
    W.Int(Offered);
    W.Key("connections");
    W.Uint64(Counts.Accepted);
    W.Key("open");
    W.Int(Counts.Open);
    W.Key("requests");
    W.StartObject();
    W.Key("status");
    W.Uint64(StatusRequests);
    W.Key("task");
    W.Uint64(TaskRequests);
    W.Key("decision");
    W.Uint64(Decisions);
    W.Key("dropped_decision");
    W.Uint64(DroppedDecisions);
    W.EndObject();
    W.EndObject();
    return QByteArray(Buffer.GetString(), static_cast<qsizetype>(Buffer.GetSize()));
}

void TSimKiosk::Serve(const httplib::Request& Request, httplib::Response& Response) {
    TSimConfig C;
    {
        // Counting comes before the waits, so held requests already show in InfoJson. A POST to
        // any path but "/status" counts as a decision, and whatever remains counts as a task
        // fetch, even if it ends in a 404.
        std::unique_lock Lock(Mutex);
        if (Request.path == "/status")
            ++StatusRequests;
        else if (Request.method == "POST")
            ++Decisions;
        else
            ++TaskRequests;
        if (Config.DelayMs > 0)
            Changed.wait_for(Lock, std::chrono::milliseconds(Config.DelayMs),
                             [this] { return HeldReleased(); });
        // The wait gives Mutex up while it sleeps, so Reconfigure can get in and switch "hang"
        // off.
        Changed.wait(Lock, [this] { return !Config.Hang || HeldReleased(); });
        if (HeldReleased())
            return; // the simulator is going away, stops listening or dropped the connection
        // Copied after the waits, so a held request is answered by the settings in force when it
        // is let go.
        C = Config;
    }
    if (Verbose)
        Print(QStringLiteral("request kiosk %1 %2 %3")
                  .arg(Index)
                  .arg(QString::fromStdString(Request.method),
                       QString::fromStdString(Request.target)));
    // Comes before all other answers, so a decision posted in this mode is counted but never
    // reaches AnswerDecision, and its task stays pending.
    if (C.Html) {
        Response.status = 500;
        Response.set_content(HtmlPage().toStdString(), "text/html; charset=utf-8");
        return;
    }
    // What follows the prefix is the task id: "/facematch/k1-0001" asks for that task, while
    // "/facematch/" alone asks for whatever is on offer.
    const std::string Prefix = "/facematch/";
    // The modes excluded here affect task fetches only, so the status is answered normally. A new
    // mode of that kind must be added to this list, or it would fall through to the "control"
    // body.
    if (Request.method == "GET" && Request.path == "/status" && !C.Hostile.isEmpty() &&
        C.Hostile != "repeat-task" && C.Hostile != "task-array" && C.Hostile != "photo-bomb" &&
        C.Hostile != "new-id") {
        if (C.Hostile == "huge-status")
            Response.set_content(HugeStatus(), "application/json");
        else if (C.Hostile == "varying-status")
            Response.set_content(VaryingStatus(), "text/html; charset=utf-8");
        else if (C.Hostile == "status-one")
            Response.set_content("1", "application/json");
        else { // control
            // The size comes from sizeof less the final NUL, because the body has a NUL in the
            // middle where a plain C string would end.
            static const char Body[] = "{\"status\":\"\x1b[2J\x1b]0;x\x07\"}\0 \u2028";
            Response.set_content(std::string(Body, sizeof(Body) - 1), "application/json");
        }
        return;
    }
    if (Request.method == "GET" && Request.path.rfind(Prefix, 0) == 0 &&
        C.Hostile == "task-array") {
        Response.set_content("[1]", "application/json");
        return;
    }
    if (Request.method == "GET" && Request.path == "/status")
        AnswerStatus(C, Response);
    else if (Request.method == "GET" && Request.path.rfind(Prefix, 0) == 0)
        AnswerTask(C, QString::fromStdString(Request.path.substr(Prefix.size())), Response);
    else if (Request.method == "POST" && Request.path == "/facematch")
        AnswerDecision(Request, Response);
    else {
        Response.status = 404;
        Response.set_content("{\"error\":\"not found\"}", "application/json");
    }
}

void TSimKiosk::Send(const TSimConfig& C, const QByteArray& Utf8, httplib::Response& Response) {
    if (C.Charset.isEmpty() || C.Charset.compare("utf-8", Qt::CaseInsensitive) == 0) {
        Response.set_content(Utf8.toStdString(), C.Charset.isEmpty()
                                                     ? "application/json"
                                                     : "application/json; charset=utf-8");
        return;
    }
    QStringEncoder Encoder(C.Charset.toLatin1().constData());
    // A charset the encoder does not know leaves the bytes in UTF-8, while the header below still
    // names that charset.
    const QByteArray Bytes =
        Encoder.isValid() ? QByteArray(Encoder.encode(QString::fromUtf8(Utf8))) : Utf8;
    Response.set_content(Bytes.toStdString(),
                         ("application/json; charset=" + C.Charset.toStdString()).c_str());
}

void TSimKiosk::AnswerStatus(const TSimConfig& C, httplib::Response& Response) {
    rapidjson::StringBuffer Buffer;
    TWriter W(Buffer);
    W.StartObject();
    W.Key("status");
    WriteString(W, C.Status.toUtf8());
    W.Key("kiosk");
    WriteString(W, C.Name.toUtf8());
    W.EndObject();
    Send(C, QByteArray(Buffer.GetString(), static_cast<qsizetype>(Buffer.GetSize())), Response);
}

TSimKiosk::TTaskState TSimKiosk::NewTask(const TSimConfig& C) {
    TTaskState Task;
    ++Sequence;
    if (C.NumericIds)
        Task.Id = QStringLiteral("1") +
                  QString::number(Index * 1000000 + Sequence).rightJustified(19, '0');
    else if (C.Ids == "plain")
        Task.Id = QString::number(Sequence);
    else
        Task.Id = QStringLiteral("k%1-%2").arg(Index + 1).arg(Sequence, 4, 10, QLatin1Char('0'));
    // Long ids of text that does not compress: digest after digest of the id so far.
    for (QByteArray Link = Task.Id.toUtf8(); Task.Id.size() < C.IdLength;) {
        Link = QCryptographicHash::hash(Link, QCryptographicHash::Sha256).toHex();
        Task.Id += QString::fromLatin1(Link.left(C.IdLength - Task.Id.size()));
    }
    if (C.Hostile == "control")
        Task.Id += QStringLiteral("\x1b[31m\u2028");
    Task.Name =
        QString::fromUtf8(NAMES[(Index * 3 + Sequence) % (sizeof(NAMES) / sizeof(NAMES[0]))]);
    Task.Photo = Index + Sequence;
    Task.Matched = C.Matched == "yes" || (C.Matched == "alternate" && Sequence % 2 == 1);
    return Task;
}

QByteArray TSimKiosk::TaskBody(const TSimConfig& C, const TTaskState& Task) const {
    rapidjson::StringBuffer Data;
    {
        TWriter W(Data);
        W.StartObject();
        W.Key("images");
        W.StartArray();
        if (C.Hostile == "photo-bomb") {
            WriteString(W, PhotoBomb());
            WriteString(W, PhotoBomb());
        } else if (C.DataMib > 0) {
            const auto& [Camera, Passport] = TSimPhotos::Large(C.DataMib);
            WriteString(W, Camera);
            WriteString(W, Passport);
        } else {
            WriteString(W, Photos.CameraBase64(Task.Photo));
            WriteString(W, Photos.PassportBase64(Task.Photo));
        }
        W.EndArray();
        W.EndObject();
    }
    rapidjson::StringBuffer Buffer;
    TWriter W(Buffer);
    W.StartObject();
    W.Key("id");
    const QByteArray Id = Task.Id.toUtf8();
    if (C.NumericIds)
        W.RawValue(Id.constData(), static_cast<size_t>(Id.size()), rapidjson::kNumberType);
    else
        WriteString(W, Id);
    W.Key("name");
    WriteString(W, Task.Name.toUtf8());
    if (C.Matched != "absent") {
        W.Key("matched");
        W.Bool(Task.Matched);
    }
    W.Key("data");
    W.String(Data.GetString(), static_cast<rapidjson::SizeType>(Data.GetSize()));
    W.EndObject();
    return QByteArray(Buffer.GetString(), static_cast<qsizetype>(Buffer.GetSize()));
}

void TSimKiosk::AnswerTask(const TSimConfig& C, const QString& Id, httplib::Response& Response) {
    if (C.Malformed) {
        Send(C, QByteArray("{\"id\":\"broken\",\"name\":\"Иванов"), Response);
        return;
    }
    const QByteArray Empty = C.Spaced ? QByteArray("{ }") : QByteArray("{}");
    std::unique_lock Lock(Mutex);
    // This mode ignores the requested id, the pause and the task limit.
    if (C.Hostile == "new-id") {
        // Another task at every fetch: the one offered before is given up unannounced.
        Pending = NewTask(C);
        ++Offered;
        // Copied because another request may clear or replace Pending once the lock is released.
        const TTaskState Task = *Pending;
        Lock.unlock();
        Send(C, TaskBody(C, Task), Response);
        return;
    }
    if (!Id.isEmpty()) {
        // The empty answer tells the client that the task it asks about is no longer pending.
        if (!Pending || Pending->Id != Id) {
            Lock.unlock();
            Send(C, Empty, Response);
            return;
        }
        if (C.Hostile == "repeat-task") {
            // The pending task again, at once, at every fetch.
            const TTaskState Task = *Pending;
            Lock.unlock();
            Send(C, TaskBody(C, Task), Response);
            return;
        }
        // Still pending: hold the fetch a while; a decision or withdrawal ends it early.
        const QString Held = Pending->Id;
        // With hold=1000 and a decision after 300 ms, the fetch ends at about 300 ms with the
        // empty answer. The id is compared as well, because another task may already be pending by
        // the time this thread has the lock again.
        Changed.wait_for(Lock, std::chrono::milliseconds(C.HoldMs),
                         [&] { return HeldReleased() || !Pending || Pending->Id != Held; });
        const bool Gone = !Pending || Pending->Id != Held;
        Lock.unlock();
        if (Gone)
            Send(C, Empty, Response);
        else
            Response.set_content("", "text/plain"); // not JSON: the console changes nothing
        return;
    }
    if (!Pending) {
        // A new task needs both room under the limit and the end of the pause. With Tasks = 2 and
        // two already offered, the answer stays empty. While a task is pending, this is skipped
        // and the same task is sent again.
        const bool MayOffer =
            (C.Tasks < 0 || Offered < C.Tasks) && std::chrono::steady_clock::now() >= NextOffer;
        if (!MayOffer) {
            Lock.unlock();
            Send(C, Empty, Response);
            return;
        }
        Pending = NewTask(C);
        ++Offered;
        Print(QStringLiteral("offered kiosk %1 id=%2 name=%3")
                  .arg(Index)
                  .arg(Pending->Id, Pending->Name));
    }
    const TTaskState Task = *Pending;
    Lock.unlock();
    Send(C, TaskBody(C, Task), Response);
}

void TSimKiosk::AnswerDecision(const httplib::Request& Request, httplib::Response& Response) {
    TSimDecision Decision;
    Decision.Kiosk = Index;
    Decision.Body = QByteArray::fromStdString(Request.body);
    rapidjson::Document Doc;
    // Numbers are parsed as strings so that a 20-digit id keeps every digit and can be compared
    // with Pending->Id.
    Doc.Parse<rapidjson::kParseNumbersAsStringsFlag>(Request.body.c_str(), Request.body.size());
    // Broken JSON, a missing member or a value of another type gives an empty text. The decision
    // is still recorded, but as not known.
    const auto Text = [&](const char* Name) {
        if (Doc.HasParseError() || !Doc.IsObject())
            return QString();
        const auto It = Doc.FindMember(Name);
        return It != Doc.MemberEnd() && It->value.IsString()
                   ? QString::fromUtf8(It->value.GetString(), It->value.GetStringLength())
                   : QString();
    };
    Decision.Id = Text("id");
    Decision.Action = Text("action");
    Decision.OperatorId = Text("operator_id");
    TSimConfig C;
    {
        std::lock_guard Lock(Mutex);
        C = Config;
        Decision.KioskName = Config.Name;
        // Applied says only that the kiosk was not refusing; the task is cleared when Known holds
        // too. A second post of the same decision finds no such task, so it is recorded with Known
        // false and still answered with 200.
        Decision.Known = Pending && Pending->Id == Decision.Id;
        Decision.Applied = C.Decisions != "refuse";
        Decision.Status = C.Decisions == "refuse" ? 503 : 200;
        if (Decision.Known && Decision.Applied) {
            Pending.reset();
            NextOffer =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(Config.IntervalMs);
        }
    }
    // Ends a fetch that AnswerTask holds for this task.
    Changed.notify_all();
    // Called without Mutex, and before the answer is held or cut, so the decision is recorded even
    // if the poster never gets a reply.
    if (Sink)
        Sink(Decision);
    if (C.DecisionHoldMs > 0) {
        // Taken already; only the answer waits.
        std::unique_lock Lock(Mutex);
        Changed.wait_for(Lock, std::chrono::milliseconds(C.DecisionHoldMs),
                         [this] { return HeldReleased(); });
        if (HeldReleased())
            return;
    }
    // Tested before "refuse", so with both set the answer is cut off, while the recorded status is
    // still 503 and the task stays pending.
    if (C.CutDecisions) {
        // Headers promise a body that never comes: the poster sees a broken transfer.
        Response.set_content_provider(64, "application/json",
                                      [](size_t, size_t, httplib::DataSink&) { return false; });
        return;
    }
    if (C.Decisions == "refuse") {
        Response.status = 503;
        Response.set_content("Service Unavailable", "text/plain");
        return;
    }
    if (C.Decisions == "big") {
        // Far beyond what a decision's answer needs: {"status":"ok","padding":"xxx…"}.
        std::string Body = "{\"status\":\"ok\",\"padding\":\"";
        Body.append(200 * 1024, 'x');
        Body += "\"}";
        Response.set_content(Body, "application/json");
        return;
    }
    Response.set_content("{\"status\":\"ok\"}", "application/json");
}

// Runs ahead of Serve, so a dropped decision is not delayed, held or given to the sink, and it has
// its own counter. Returning false lets the request go on to normal routing.
bool TSimKiosk::DropDecision(const httplib::Request& Request) {
    if (Request.method != "POST" || Request.path != "/facematch")
        return false;
    {
        std::lock_guard Lock(Mutex);
        if (Config.Decisions != "drop")
            return false;
        ++DroppedDecisions;
    }
    Print(QStringLiteral("dropped decision kiosk %1").arg(Index));
    TSimConnections::BreakCurrent();
    return true;
}
