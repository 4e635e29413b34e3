#include "kiosk/decision.h"
#include "kiosk/kiosk.h"
#include "platform/http_client.h"

#include "kiosk_test_support.h"
#include "logging/level_sink.h"

#include <QStringEncoder>
#include <QUrl>

#include <gtest/gtest.h>

#include <mutex>

using namespace KioskTest;

namespace {

// Has to stand before ConnectionBack and Failed, which are built from it when the program starts:
// objects of one source file are initialised in the order of their definition.
const QString NAME = QStringLiteral("Киоск 7");

// One poll of one kiosk: the kiosk's state before, what the kiosk answers, and what must follow.
struct TPollCase {
    // The defaults describe a healthy kiosk with no task and no earlier error, so a case sets just
    // what differs. The title appears in the trace of a failed check.
    const char* Title = "";
    // state before
    QString ActiveBefore;
    QString LastErrorBefore;
    // the kiosk
    std::string StatusBody = R"({"status":"ok"})";
    std::string StatusType = "application/json";
    // An empty object is the kiosk's way of saying that it has no task. An empty body is something
    // else: it is not JSON and changes nothing.
    std::string TaskBody = "{}";
    std::string TaskType = "application/json";
    bool Refused = false;   // nothing listens
    bool TaskHangs = false; // the task fetch gets no answer in time
    // state after; "*" stands for any text that is not empty
    QString ActiveAfter;
    // Left empty, this demands that the record ends the poll without an error, also when
    // LastErrorBefore was set.
    QString LastErrorAfter;
    // what the window was told after the circle's creation
    QStringList HostEvents;
    // log messages with their levels (O or T); one ending in "*" only has to start with the rest
    QStringList Messages;
};

// Expected log lines with their level: ordinary, or technical (mailed).
QString O(const QString& Message) {
    return TLevelSink::Ordinary(Message);
}
QString T(const QString& Message) {
    return TLevelSink::Tech(Message);
}

// The star counts as one character in the size check, so at least one more character has to follow
// the prefix: "ab*" has size 3, which accepts "abc" and rejects "ab".
bool Matches(const QString& Actual, const QString& Expected) {
    if (Expected.endsWith(QLatin1Char('*')))
        return Actual.startsWith(Expected.chopped(1)) && Actual.size() >= Expected.size();
    return Actual == Expected;
}

// QStringEncoder looks the code page up by name and is invalid if the Qt build has no converter
// for it. encode() yields a lazy result; the conversion runs when the QByteArray is made from it.
std::string Cp1251(const QString& Text) {
    QStringEncoder Encoder("windows-1251");
    return QByteArray(Encoder.encode(Text)).toStdString();
}

const QString ConnectionBack =
    QStringLiteral("Соединение с киоском ") + NAME + QStringLiteral(" установлено");
// The star makes this a pattern for Matches, which looks for it at the very end. The wording after
// the number is left open.
const QString Failed =
    QStringLiteral("Получили ошибку от киоска ") + NAME + QStringLiteral(" - (7) *");
QString NewTask(const QString& Id) {
    return QStringLiteral("Получили новое задание от киоска ") + NAME + QStringLiteral(" (") + Id +
           QStringLiteral(")");
}
// Body is the answer without the white space around it, as the cases with a line end after the
// body show.
QString NoPing(const QString& Body) {
    return NAME + QStringLiteral(" не отвечает на пинг. Вернулся ответ: ") + Body;
}

std::vector<TPollCase> Cases() {
    std::vector<TPollCase> C;
    {
        // This case shows the order of events in a poll: first the colour from the status check,
        // then the callout, then whatever the task answer causes.
        TPollCase P;
        P.Title = "status ok, no task; empty answer";
        // No task was handed over: the window is not asked to withdraw one.
        P.HostEvents = {"color 0 ff008000", "callout 0"};
        C.push_back(P);
    }
    {
        TPollCase P;
        P.Title = "status ok with a task on the console: colour stays; answer not JSON";
        // A task on the console keeps its colour: a good status does not turn the circle green
        // while ActiveTaskId is set. The unreadable task answer then leaves the task where it is
        // and is not logged.
        P.ActiveBefore = P.ActiveAfter = "5";
        P.TaskBody = "";
        P.HostEvents = {"callout 0"};
        C.push_back(P);
    }
    {
        TPollCase P;
        P.Title = "status in upper case is not ok";
        // The value is compared with regard to case, so OK fails. The blank before and the line
        // end after the object are absent from the expected log line.
        P.StatusBody = " {\"status\":\"OK\"}\r\n";
        P.TaskBody = "not json";
        P.HostEvents = {"color 0 ffff0000", "callout 0"};
        P.Messages = {O(NoPing(R"({"status":"OK"})"))};
        C.push_back(P);
    }
    {
        TPollCase P;
        P.Title = "status answer is an HTML error page";
        // An answer that is not JSON at all gives just the ping line with the whole body, without
        // a line about a missing field.
        P.StatusBody = "<html><body>502 Bad Gateway</body></html>\n";
        P.StatusType = "text/html";
        P.TaskBody = "<html></html>";
        P.HostEvents = {"color 0 ffff0000", "callout 0"};
        P.Messages = {O(NoPing("<html><body>502 Bad Gateway</body></html>"))};
        C.push_back(P);
    }
    {
        TPollCase P;
        P.Title = "status answer without a status member";
        // Two lines are expected: the first names the absent field, the second reports the failed
        // ping that follows from it.
        P.StatusBody = R"({"state":"ok"})";
        P.TaskBody = "";
        P.HostEvents = {"color 0 ffff0000", "callout 0"};
        P.Messages = {O(QStringLiteral("Ошибка определения значения поля status объекта JSON")),
                      O(NoPing(R"({"state":"ok"})"))};
        C.push_back(P);
    }
    {
        TPollCase P;
        P.Title = "status answer is JSON but no object";
        // Valid JSON of the wrong kind takes another path than a missing member: the first line
        // carries an error text, which is matched by its start alone.
        P.StatusBody = R"(["ok"])";
        P.TaskBody = "";
        P.HostEvents = {"color 0 ffff0000", "callout 0"};
        P.Messages = {O(QStringLiteral("Ошибка JSONObject->GetValue - *")), O(NoPing(R"(["ok"])"))};
        C.push_back(P);
    }
    {
        TPollCase P;
        P.Title = "first of duplicate status members counts";
        P.StatusBody = R"({"status":"ok","status":"down"})";
        P.TaskBody = "";
        P.HostEvents = {"color 0 ff008000", "callout 0"};
        C.push_back(P);
    }
    {
        TPollCase P;
        P.Title = "kiosk switched off: red, one error line, task dropped";
        P.ActiveBefore = "5";
        P.Refused = true;
        // Both requests of the poll fail, with the same text. The first one stores and logs it,
        // the second finds it in LastError and adds no line, which is why Messages holds a single
        // entry.
        P.LastErrorAfter = "*";
        // The circle is red already: the window hears it once.
        P.HostEvents = {"color 0 ffff0000", "callout 0", "clear 5"};
        P.Messages = {O(Failed)};
        C.push_back(P);
    }
    {
        TPollCase P;
        P.Title = "a new error text after an earlier one is logged and kept";
        P.ActiveBefore = "5";
        // An error already being stored is not enough to keep the log quiet: the texts are
        // compared, and this one differs from the new failure.
        P.LastErrorBefore = "(28) an earlier time-out of the status check";
        P.Refused = true;
        P.LastErrorAfter = "*";
        // The circle is red already: the window hears it once.
        P.HostEvents = {"color 0 ffff0000", "callout 0", "clear 5"};
        P.Messages = {O(Failed)};
        C.push_back(P);
    }
    {
        TPollCase P;
        P.Title = "empty answer with spaces withdraws the task and ends the error";
        P.ActiveBefore = "5";
        // The status check runs while task 5 is still active, so it sends no green, and the
        // withdrawal brings no colour of its own. That is why HostEvents has no colour at all,
        // although the poll ends without a task.
        P.LastErrorBefore = "(7) earlier";
        P.TaskBody = "{ \r\n }";
        P.HostEvents = {"callout 0", "clear 5"};
        P.Messages = {O(ConnectionBack)};
        C.push_back(P);
    }
    {
        TPollCase P;
        P.Title = "a task";
        // The status check still sees no task and sends green; the task is then added and the
        // circle turns yellow. Both colours reach the window within one poll.
        P.TaskBody = TaskJson("42", "Иванов Иван Иванович");
        P.ActiveAfter = "42";
        P.HostEvents = {"color 0 ff008000", "callout 0", "add 42", "color 0 ffffff00"};
        P.Messages = {O(NewTask("42"))};
        C.push_back(P);
    }
    {
        TPollCase P;
        P.Title = "a task after an error";
        // The good status answer alone does not end the error. It ends after the task has been
        // handed over, so the line about the connection comes last.
        P.LastErrorBefore = "(7) earlier";
        P.TaskBody = TaskJson("43", "Петров");
        P.ActiveAfter = "43";
        P.HostEvents = {"color 0 ff008000", "callout 0", "add 43", "color 0 ffffff00"};
        P.Messages = {O(NewTask("43")), O(ConnectionBack)};
        C.push_back(P);
    }
    {
        TPollCase P;
        P.Title = "the same task again is handed over again";
        // The record knows id 42, but the new host holds no task, so the task is added once more.
        // When the window does hold it, nothing is added, as AnotherIdWithdrawsTheTaskBefore shows
        // at its end.
        P.ActiveBefore = "42";
        P.TaskBody = TaskJson("42", "Иванов");
        P.ActiveAfter = "42";
        P.HostEvents = {"callout 0", "add 42", "color 0 ffffff00"};
        P.Messages = {O(NewTask("42"))};
        C.push_back(P);
    }
    {
        TPollCase P;
        P.Title = "a task with a 20-digit numeric id";
        // The id is larger than a signed 64-bit integer can hold and has more digits than a double
        // keeps, so it has to be carried as the text of the number.
        P.TaskBody = R"({"id":12345678901234567890,"name":"Сидоров","data":"{}","matched":false})";
        P.ActiveAfter = "12345678901234567890";
        P.HostEvents = {"color 0 ff008000", "callout 0", "add 12345678901234567890",
                        "color 0 ffffff00"};
        P.Messages = {O(NewTask("12345678901234567890"))};
        C.push_back(P);
    }
    {
        TPollCase P;
        P.Title = "a task without id, name and data";
        // Each missing field is logged, in the order id, data, name, and the task is handed over
        // all the same with empty texts. ActiveTaskId therefore stays empty although a task was
        // added.
        P.TaskBody = R"({"matched":true})";
        P.HostEvents = {"color 0 ff008000", "callout 0", "add ", "color 0 ffffff00"};
        P.Messages = {O(QStringLiteral("Ошибка определения значения поля id объекта JSON")),
                      O(QStringLiteral("Ошибка определения значения поля data объекта JSON")),
                      O(QStringLiteral("Ошибка определения значения поля name объекта JSON")),
                      O(NewTask(""))};
        C.push_back(P);
    }
    {
        TPollCase P;
        P.Title = "task answer is not JSON";
        P.ActiveBefore = P.ActiveAfter = "5";
        // An answer that cannot be parsed counts neither as a failure nor as a recovery: the old
        // error stays, nothing is logged, and the id 6 in the cut-off text is not taken over.
        P.LastErrorBefore = P.LastErrorAfter = "(7) earlier";
        P.TaskBody = "{\"id\":\"6\",";
        P.HostEvents = {"callout 0"};
        C.push_back(P);
    }
    {
        TPollCase P;
        P.Title = "task answer is JSON but no object";
        P.ActiveBefore = P.ActiveAfter = "5";
        // Unlike a broken text, a well-formed array turns the circle red and writes a technical
        // line. Task 5 stays on the console and LastError stays empty.
        P.TaskBody = "[1,2]";
        P.HostEvents = {"callout 0", "color 0 ffff0000"};
        P.Messages = {
            T(QStringLiteral("Ошибка парсинга JSON от киоска ") + NAME + QStringLiteral(" - *"))};
        C.push_back(P);
    }
    {
        TPollCase P;
        P.Title = "task fetch times out: nothing changes";
        // A time-out of the task fetch is treated more mildly than a refused connection: the task
        // stays, the circle keeps its colour and no line is written. The earlier error stays too,
        // although the status check of the same poll succeeded.
        P.ActiveBefore = P.ActiveAfter = "5";
        P.LastErrorBefore = P.LastErrorAfter = "(7) earlier";
        P.TaskHangs = true;
        P.HostEvents = {"callout 0"};
        C.push_back(P);
    }
    {
        TPollCase P;
        P.Title = "a task in windows-1251";
        // The Cyrillic name makes these bytes invalid as UTF-8, so the charset given in TaskType
        // has to be used to read the answer.
        P.TaskBody = Cp1251(QStringLiteral(
            R"({"id":"77","name":"Щукина Юлия Эдуардовна","data":"{}","matched":true})"));
        P.TaskType = "application/json; charset=windows-1251";
        P.ActiveAfter = "77";
        P.HostEvents = {"color 0 ff008000", "callout 0", "add 77", "color 0 ffffff00"};
        P.Messages = {O(NewTask("77"))};
        C.push_back(P);
    }
    return C;
}

// Host and HostPtr are the same object. Keep receives the ownership of the record and Out merely
// points into it, so the caller has to hold Keep for as long as it uses Out.
void RunPoll(const TPollCase& Case, TProgramFolder& Folder, TRecordingHost& Host,
             const std::shared_ptr<TRecordingHost>& HostPtr, TKiosk*& Out,
             std::shared_ptr<TKiosk>& Keep, QStringList& Targets) {
    TTestServer Server;
    Server.SetHandler([&](const httplib::Request& Request, httplib::Response& Response) {
        // Any path other than /status is taken as the task fetch, whatever id it ends with.
        if (Request.path == "/status") {
            Response.set_content(Case.StatusBody, Case.StatusType.c_str());
            return;
        }
        // The wait comes after the status branch, so a hanging case still gets its status answer
        // and only the task fetch runs into the time-out.
        if (Case.TaskHangs)
            Server.WaitWhileHung();
        Response.set_content(Case.TaskBody, Case.TaskType.c_str());
    });
    Server.SetHung(Case.TaskHangs);
    Keep = std::make_shared<TKiosk>(HostPtr);
    Keep->LogManager = &Folder.Log();
    Keep->Name = NAME;
    Keep->ConnectTimeoutMs = 2000;
    // The hanging case has to sit out the whole wait, hence the short one; the others get ample
    // time so that a slow machine does not fail them.
    Keep->ResponseTimeoutMs = Case.TaskHangs ? 300 : 5000;
    Keep->ActiveTaskId = Case.ActiveBefore;
    Keep->LastError = Case.LastErrorBefore;
    if (Case.Refused) {
        // A port where a server ran a moment ago and nothing listens now.
        const int Port = TTestServer().Port();
        Keep->URL = QStringLiteral("http://127.0.0.1:%1").arg(Port);
    } else {
        Keep->URL = Server.Url();
    }
    // Creating the record has already announced its circle. Dropping that event here lets the
    // cases list just what the poll causes.
    Host.ClearEvents();
    Keep->GetStatus();
    Keep->GetTask();
    // Copied now because the server ends with this function.
    Targets = Server.Targets();
    Out = Keep.get();
}

} // namespace

TEST(KioskProtocol, OnePollTransitions) {
    for (const TPollCase& Case : Cases()) {
        SCOPED_TRACE(Case.Title);
        // A new folder, sink and host for each case keep the lines and events of one poll out of
        // the next comparison.
        TProgramFolder Folder;
        TLevelSink Sink;
        auto Host = std::make_shared<TRecordingHost>();
        TKiosk* Kiosk = nullptr;
        std::shared_ptr<TKiosk> Keep;
        QStringList Targets;
        RunPoll(Case, Folder, *Host, Host, Kiosk, Keep, Targets);

        EXPECT_EQ(Host->Events(), Case.HostEvents);
        EXPECT_EQ(Kiosk->ActiveTaskId, Case.ActiveAfter);
        if (Case.LastErrorAfter == QStringLiteral("*")) {
            EXPECT_FALSE(Kiosk->LastError.isEmpty());
            EXPECT_NE(Kiosk->LastError, Case.LastErrorBefore);
        } else {
            EXPECT_EQ(Kiosk->LastError, Case.LastErrorAfter);
        }
        const QStringList Messages = Sink.Lines();
        // A wrong count does not stop the test. The loop then compares as many pairs as both lists
        // have, which shows the differing lines without reading past an end.
        EXPECT_EQ(Messages.size(), Case.Messages.size()) << Messages.join('\n').toStdString();
        for (qsizetype I = 0; I < std::min(Messages.size(), Case.Messages.size()); ++I)
            EXPECT_TRUE(Matches(Messages[I], Case.Messages[I]))
                << Messages[I].toStdString() << " / " << Case.Messages[I].toStdString();
        if (Case.Refused) {
            // The record and the log have to carry the same error text, since later polls compare
            // against the stored one.
            EXPECT_TRUE(Messages.join("").contains(Kiosk->LastError));
        } else {
            // The fetch names the task known before the poll, not the one it brings. Without such
            // a task the path ends in a slash.
            const QString Id = QString::fromLatin1(QUrl::toPercentEncoding(Case.ActiveBefore));
            EXPECT_EQ(Targets, (QStringList{"/status", "/facematch/" + Id}));
        }
    }
}

TEST(KioskProtocol, TaskFieldsAsTheKioskSentThem) {
    const struct {
        std::string Body;
        QString Id, Name, Value;
        bool Matched;
    } Cases[] = {
        {TaskJson("1", "Иванов Иван"), "1", QStringLiteral("Иванов Иван"),
         R"({"images":["QUJD","REVG"]})", true},
        {R"({"id":"2","name":"A","data":"x","matched":"true"})", "2", "A", "x", false},
        {R"({"id":"3","name":"B","data":{"images":[]},"matched":1})", "3", "B", "", false},
        {R"({"id":"4","name":"C","data":"y"})", "4", "C", "y", false},
        {R"({"id":"5","id":"6","name":"D\u0416\/","data":"z","matched":false})", "5", "DЖ/", "z",
         false},
        {R"({"id":true,"name":null,"data":"","matched":true})", "true", "null", "", true},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Body);
        TProgramFolder Folder;
        auto Host = std::make_shared<TRecordingHost>();
        TTestServer Server([&](const httplib::Request&, httplib::Response& Response) {
            Response.set_content(Case.Body, "application/json");
        });
        auto Kiosk = std::make_shared<TKiosk>(Host);
        Kiosk->LogManager = &Folder.Log();
        Kiosk->URL = Server.Url();
        Kiosk->GetTask();
        // Has to be an ASSERT, because the next line takes the first queued task.
        ASSERT_EQ(Host->Queue().size(), 1);
        const TTask Task = Host->QueuedTask(0);
        EXPECT_EQ(Task.Id, Case.Id);
        EXPECT_EQ(Task.Name, Case.Name);
        EXPECT_EQ(Task.Value, Case.Value);
        EXPECT_EQ(Task.Matched, Case.Matched);
        // The task points back to the record that fetched it.
        EXPECT_EQ(Task.Kiosk, Kiosk.get());
    }
}

TEST(KioskProtocol, LastingFailureIsLoggedOncePerText) {
    TProgramFolder Folder;
    auto Host = std::make_shared<TRecordingHost>();
    auto Server = std::make_unique<TTestServer>(
        [](const httplib::Request& Request, httplib::Response& Response) {
            Response.set_content(Request.path == "/status" ? R"({"status":"ok"})" : "{}",
                                 "application/json");
        });
    // Noted before the server goes, because the second server has to listen on the same port for
    // the record's URL to work again.
    const int Port = Server->Port();
    auto Kiosk = std::make_shared<TKiosk>(Host);
    Kiosk->LogManager = &Folder.Log();
    Kiosk->Name = NAME;
    Kiosk->URL = Server->Url();
    Server.reset(); // switched off
    // Three rounds of two requests make six failures with one text, and they leave one line in the
    // log.
    for (int I = 0; I < 3; ++I) {
        Kiosk->GetStatus();
        Kiosk->GetTask();
    }
    EXPECT_EQ(Folder.Messages().size(), 1);
    EXPECT_EQ(Host->Color(0), KioskColors::FAILURE);
    // Back on the same port.
    httplib::Server Again;
    Again.Get(".*", [](const httplib::Request& Request, httplib::Response& Response) {
        Response.set_content(Request.path == "/status" ? R"({"status":"ok"})" : "{}",
                             "application/json");
    });
    // The port is bound on this thread before the listener starts, so the polls below cannot come
    // ahead of it. From the next line until join() no ASSERT may return from the test: destroying
    // a std::thread that is still joinable ends the program.
    ASSERT_TRUE(Again.bind_to_port("127.0.0.1", Port));
    std::thread Listener([&] { Again.listen_after_bind(); });
    for (int I = 0; I < 2; ++I) {
        Kiosk->GetStatus();
        Kiosk->GetTask();
    }
    Again.stop();
    Listener.join();
    const QStringList Messages = Folder.Messages();
    // Two good rounds add one line between them, since the first clears LastError and the second
    // has nothing left to end.
    ASSERT_EQ(Messages.size(), 2) << Messages.join('\n').toStdString();
    EXPECT_TRUE(Matches(Messages[0], Failed));
    EXPECT_EQ(Messages[1], ConnectionBack);
    EXPECT_TRUE(Kiosk->LastError.isEmpty());
    EXPECT_EQ(Host->Color(0), KioskColors::HEALTHY);
}

TEST(KioskProtocol, SameBadStatusAnswerIsLoggedOnce) {
    TProgramFolder Folder;
    auto Host = std::make_shared<TRecordingHost>();
    std::mutex Mutex;
    std::string StatusBody = R"({"status":"error"})";
    auto Server =
        std::make_unique<TTestServer>([&](const httplib::Request&, httplib::Response& Response) {
            // The handler runs on the server's thread while the test replaces the text.
            std::lock_guard Lock(Mutex);
            Response.set_content(StatusBody, "application/json");
        });
    auto Kiosk = std::make_shared<TKiosk>(Host);
    Kiosk->LogManager = &Folder.Log();
    Kiosk->Name = NAME;
    Kiosk->URL = Server->Url();
    const auto Answer = [&](const char* Body, int Polls) {
        {
            // The lock has to be released before the polls: GetStatus waits for an answer that the
            // handler cannot give while this thread holds the mutex.
            std::lock_guard Lock(Mutex);
            StatusBody = Body;
        }
        for (int I = 0; I < Polls; ++I)
            Kiosk->GetStatus();
    };
    // Seven bad answers leave three lines. The three errors give one, busy gives one because its
    // text is new, and the good answer in between makes the same error text worth a line again.
    Answer(R"({"status":"error"})", 3);
    Answer(R"({"status":"busy"})", 2);
    Answer(R"({"status":"ok"})", 1);
    Answer(R"({"status":"error"})", 2);
    EXPECT_EQ(Folder.Messages(),
              (QStringList{NoPing(R"({"status":"error"})"), NoPing(R"({"status":"busy"})"),
                           NoPing(R"({"status":"error"})")}));
    EXPECT_EQ(Host->Color(0), KioskColors::FAILURE);
}

TEST(KioskProtocol, OversizedTaskAnswerIsAFailedRequest) {
    TProgramFolder Folder;
    auto Host = std::make_shared<TRecordingHost>();
    TTestServer Server([](const httplib::Request& Request, httplib::Response& Response) {
        if (Request.path == "/status") {
            Response.set_content(R"({"status":"ok"})", "application/json");
            return;
        }
        // A task answer one byte over the limit, streamed without a length.
        Response.set_chunked_content_provider(
            "application/json", [Sent = qint64(0)](size_t, httplib::DataSink& Sink) mutable {
                static const std::string Block(1 << 16, ' ');
                const qint64 Size = Platform::THttpClient::MAX_TASK_ANSWER_BYTES + 1;
                if (Sent >= Size) {
                    Sink.done();
                    return true;
                }
                const qint64 Now = std::min<qint64>(Size - Sent, qint64(Block.size()));
                Sent += Now;
                return Sink.write(Block.data(), static_cast<size_t>(Now));
            });
    });
    auto Kiosk = std::make_shared<TKiosk>(Host);
    Kiosk->LogManager = &Folder.Log();
    Kiosk->Name = NAME;
    Kiosk->URL = Server.Url();
    Kiosk->ActiveTaskId = QStringLiteral("5");
    Kiosk->GetTask();
    EXPECT_EQ(Host->Color(0), KioskColors::FAILURE);
    EXPECT_TRUE(Kiosk->ActiveTaskId.isEmpty());
    EXPECT_TRUE(Host->Events().contains(QStringLiteral("clear 5")));
    const QStringList Messages = Folder.Messages();
    ASSERT_EQ(Messages.size(), 1) << Messages.join('\n').toStdString();
    EXPECT_TRUE(Messages[0].startsWith(QStringLiteral("Получили ошибку от киоска ") + NAME));
    EXPECT_TRUE(Messages[0].endsWith(
        QStringLiteral("Ответ больше %1 байт").arg(Platform::THttpClient::MAX_TASK_ANSWER_BYTES)));
}

TEST(KioskProtocol, RequestsWithoutUrlFail) {
    TProgramFolder Folder;
    auto Host = std::make_shared<TRecordingHost>();
    auto Kiosk = std::make_shared<TKiosk>(Host);
    Kiosk->LogManager = &Folder.Log();
    Kiosk->Name = NAME;
    // With an empty URL the request address is a bare path without a host. Both calls fail with
    // the same text, so one line is expected.
    Kiosk->GetStatus();
    Kiosk->GetTask();
    EXPECT_EQ(Host->Color(0), KioskColors::FAILURE);
    EXPECT_EQ(Folder.Messages().size(), 1);
    EXPECT_FALSE(Kiosk->LastError.isEmpty());
}

TEST(KioskDecision, BodyBytes) {
    const struct {
        QString Id, Action, Operator;
        QByteArray Bytes;
    } Cases[] = {
        {"17", "reject", "", "{\"id\":\"17\",\"action\":\"reject\",\"operator_id\":\"\"}\r\n"},
        {"12345678901234567890", "accept", "op1",
         "{\"id\":\"12345678901234567890\",\"action\":\"accept\",\"operator_id\":\"op1\"}\r\n"},
        {"a/b\"c\\", "accept", QStringLiteral("Иван"),
         "{\"id\":\"a\\/"
         "b\\\"c\\\\\",\"action\":\"accept\",\"operator_id\":\"\\u0418\\u0432\\u0430\\u043D\"}"
         "\r\n"},
        {QString("x\ty") + QChar(1) + QChar(0xE9), "reject", "",
         "{\"id\":\"x\\ty\\u0001\\u00E9\",\"action\":\"reject\",\"operator_id\":\"\"}\r\n"},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(KioskDecision::DecisionBody(Case.Id, Case.Action, Case.Operator), Case.Bytes);
    EXPECT_EQ(KioskDecision::DecisionUrl(QStringLiteral("http://127.0.0.1:8001")),
              QStringLiteral("http://127.0.0.1:8001/facematch"));
}

// Only a 2xx answer delivers a decision; any other status is a refusal named by its status, and
// no answer is a failure named by the transport.
TEST(KioskDecision, JudgedByTheAnswersStatus) {
    using TOutcome = TDecisionOutcome;
    const struct {
        bool Ok;
        long Status;
        TOutcome Outcome;
        const char* Error;
    } Cases[] = {
        {true, 200, TOutcome::Delivered, ""},
        {true, 204, TOutcome::Delivered, ""},
        {true, 299, TOutcome::Delivered, ""},
        {true, 503, TOutcome::Refused, "HTTP 503 Service Unavailable"},
        {true, 500, TOutcome::Refused, "HTTP 500 Internal Server Error"},
        {true, 404, TOutcome::Refused, "HTTP 404 Not Found"},
        {true, 302, TOutcome::Refused, "HTTP 302 Found"},
        {true, 199, TOutcome::Refused, "HTTP 199"},
        {true, 300, TOutcome::Refused, "HTTP 300 Multiple Choices"},
        {true, 599, TOutcome::Refused, "HTTP 599"},
        {false, 0, TOutcome::Failed, "(52) Empty reply from server"},
    };
    for (const auto& C : Cases) {
        Platform::THttpResult Result;
        Result.Ok = C.Ok;
        Result.StatusCode = C.Status;
        if (!C.Ok)
            Result.ErrorText = QString::fromLatin1(C.Error);
        const KioskDecision::TJudgement J = KioskDecision::Judge(Result);
        EXPECT_EQ(J.Outcome, C.Outcome) << C.Status;
        EXPECT_EQ(J.HttpStatus, C.Status);
        EXPECT_EQ(J.Error, QString::fromLatin1(C.Error)) << C.Status;
    }
    EXPECT_STREQ(DecisionOutcome::Name(TOutcome::Delivered), "delivered");
    EXPECT_STREQ(DecisionOutcome::Name(TOutcome::Refused), "refused");
    EXPECT_STREQ(DecisionOutcome::Name(TOutcome::Failed), "failed");
    EXPECT_STREQ(DecisionOutcome::Name(TOutcome::NotSent), "not_sent");
}

TEST(KioskDecision, PostedToTheKiosk) {
    // Declared before the server, whose handler writes to them, so they outlive it. They are read
    // after SendDecision has returned.
    std::string Path, Type;
    TTestServer Server([&](const httplib::Request& Request, httplib::Response& Response) {
        Path = Request.target;
        Type = Request.get_header_value("Content-Type");
        Response.status = 404; // the post itself does not judge the status (Judge does)
        Response.set_content("nope", "text/plain");
    });
    Platform::THttpClient Client;
    const QByteArray Body = KioskDecision::DecisionBody("17", "reject", "");
    const Platform::THttpResult Result =
        KioskDecision::SendDecision(Client, KioskDecision::DecisionUrl(Server.Url()), Body);
    // Ok says that an answer arrived, whatever its status; the 404 has no effect on it.
    EXPECT_TRUE(Result.Ok);
    EXPECT_EQ(Path, "/facematch");
    EXPECT_EQ(Type, "application/json");
    ASSERT_EQ(Server.Bodies().size(), 1u);
    EXPECT_EQ(QByteArray::fromStdString(Server.Bodies()[0]), Body);

    // The temporary server is gone at the end of this statement, so the port it had is closed when
    // the next post goes out.
    const int ClosedPort = TTestServer().Port();
    const Platform::THttpResult Down = KioskDecision::SendDecision(
        Client, QStringLiteral("http://127.0.0.1:%1/facematch").arg(ClosedPort), Body);
    EXPECT_FALSE(Down.Ok);
    EXPECT_FALSE(Down.ErrorText.isEmpty());
}

namespace {

// A kiosk on a test server whose task answers the test sets; one poll at a time, as the
// polling thread makes it.
struct TTaskKiosk {
    // The order of the members matters. The handler of Server uses Mutex and Answer, so these are
    // made before it and destroyed after it, and Folder outlives the record that points to its
    // log.
    TProgramFolder Folder;
    std::shared_ptr<TRecordingHost> Host = std::make_shared<TRecordingHost>();
    std::mutex Mutex;
    std::string Answer = "{}";
    TTestServer Server{[this](const httplib::Request&, httplib::Response& Response) {
        std::lock_guard Lock(Mutex);
        Response.set_content(Answer, "application/json");
    }};
    std::shared_ptr<TKiosk> Kiosk = std::make_shared<TKiosk>(Host);

    TTaskKiosk() {
        Kiosk->LogManager = &Folder.Log();
        Kiosk->Name = NAME;
        Kiosk->URL = Server.Url();
    }
    // An empty id stands for no task. The id is put into the JSON as it is, so it must not contain
    // quotes or backslashes.
    void Offer(const std::string& Id) {
        std::lock_guard Lock(Mutex);
        Answer = Id.empty() ? "{}" : R"({"id":")" + Id + R"(","name":"Н","data":"{}"})";
    }
    // The status is not asked for, so the colour events in these tests come from task answers
    // alone. GetTask has to run between BeginPoll and EndPoll.
    void Poll() {
        Kiosk->BeginPoll();
        Kiosk->GetTask();
        Kiosk->EndPoll();
    }
};

} // namespace

// A kiosk holds one task on the console: another id withdraws the one before, so the queue
// never holds more of a kiosk's tasks than one, however often the id changes.
TEST(KioskProtocol, AnotherIdWithdrawsTheTaskBefore) {
    TTaskKiosk K;
    for (int I = 1; I <= 50; ++I) {
        K.Offer("t" + std::to_string(I));
        K.Poll();
        // Checked after each poll, because a look at the final queue alone would not show a moment
        // with two tasks in it.
        ASSERT_EQ(K.Host->Queue(), QStringList{QStringLiteral("t%1").arg(I)});
    }
    // The circle stays yellow throughout: its colour is handed over once, not per task.
    EXPECT_EQ(K.Host->Events().mid(K.Host->Events().size() - 2),
              (QStringList{"clear t49", "add t50"}));
    // Withdrawing t1 for t2 does not pass through another colour, so the yellow from the first
    // task still holds for the fiftieth.
    EXPECT_EQ(K.Host->Events().count(QStringLiteral("color 0 ffffff00")), 1);
    // The same id again while the window holds it: nothing changes.
    K.Poll();
    EXPECT_EQ(K.Host->Queue(), QStringList{"t50"});
    // An empty object from the kiosk takes the last task off the queue and clears its id.
    K.Offer("");
    K.Poll();
    EXPECT_TRUE(K.Host->Queue().isEmpty());
    EXPECT_TRUE(K.Kiosk->ActiveTaskId.isEmpty());
}

// Another id when the window no longer holds the kiosk's task (decided meanwhile) withdraws
// nothing: a task of another kiosk with that id stays.
TEST(KioskProtocol, AnotherIdAfterTheWindowDroppedTheTask) {
    TTaskKiosk K;
    K.Offer("17");
    K.Poll();
    auto Other = std::make_unique<TTask>();
    Other->Id = QStringLiteral("17");
    K.Host->ClearTask({K.Kiosk.get(), QStringLiteral("17")}); // decided
    K.Host->AddTask(std::move(Other)); // another kiosk's task with the same id
    K.Offer("18");
    K.Poll();
    EXPECT_EQ(K.Host->Queue(), (QStringList{"17", "18"}));
}

// After a decision that did not reach the kiosk the record forgets the task's id: the next
// fetch asks without it and the task the kiosk still holds is queued again. A forget that
// comes too late for the task (another one came meanwhile, or the window holds it again)
// changes nothing.
TEST(KioskProtocol, ForgottenTaskIsAskedForAnew) {
    TTaskKiosk K;
    K.Offer("17");
    K.Poll();
    K.Host->ClearTask({K.Kiosk.get(), QStringLiteral("17")}); // the decision took it off the queue
    K.Kiosk->ForgetTask(QStringLiteral("17"));
    K.Poll();
    QStringList Targets = K.Server.Targets();
    EXPECT_EQ(Targets.last(), "/facematch/");
    EXPECT_EQ(K.Host->Queue(), QStringList{"17"});
    EXPECT_EQ(K.Kiosk->ActiveTaskId, QStringLiteral("17"));
    // Once only: the fetch after that asks for the task by its id again.
    K.Poll();
    EXPECT_EQ(K.Server.Targets().last(), "/facematch/17");

    // Too late: the window holds the task again.
    K.Kiosk->ForgetTask(QStringLiteral("17"));
    K.Poll();
    EXPECT_EQ(K.Server.Targets().last(), "/facematch/17");
    // Too late: another task is the kiosk's now.
    K.Host->ClearTask({K.Kiosk.get(), QStringLiteral("17")});
    K.Offer("18");
    K.Poll();
    K.Kiosk->ForgetTask(QStringLiteral("17"));
    K.Poll();
    EXPECT_EQ(K.Server.Targets().last(), "/facematch/18");
    EXPECT_EQ(K.Host->Queue(), QStringList{"18"});
}
