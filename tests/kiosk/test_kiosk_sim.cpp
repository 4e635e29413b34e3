// The kiosk simulator as a separate process, polled by the real kiosk code.
#include "kiosk/decision.h"
#include "kiosk/execute_thread.h"
#include "kiosk/kiosk.h"
#include "kiosk/kiosk_list.h"
#include "platform/http_client.h"
#include "platform/json_utils.h"

#include "kiosk_test_support.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>

#include <curl/curl.h>
#include <gtest/gtest.h>

using namespace KioskTest;

namespace {

// Builds a kiosk outside any list or polling thread; the tests call GetStatus and GetTask on it
// themselves. It keeps a plain pointer to Folder's log, so Folder has to outlive it.
std::shared_ptr<TKiosk> MakeKiosk(const std::shared_ptr<TRecordingHost>& Host,
                                  TProgramFolder& Folder, const QString& Url, const QString& Name) {
    auto Kiosk = std::make_shared<TKiosk>(Host);
    Kiosk->LogManager = &Folder.Log();
    Kiosk->URL = Url;
    Kiosk->Name = Name;
    Kiosk->ConnectTimeoutMs = 2000;
    Kiosk->ResponseTimeoutMs = 5000;
    return Kiosk;
}

// One libcurl easy handle, as a client that keeps its connection between requests whenever the
// kiosk lets it. Trust: the authority file to verify the kiosk with; empty: the system's store.
class TCurlClient {
public:
    // The defaults describe a request that was not made, so an answer left unfilled fails the
    // checks instead of passing as a success.
    struct TAnswer {
        CURLcode Code = CURLE_FAILED_INIT;
        long Status = 0;
        std::string Body;
        std::string Headers;      // header lines in lower case
        long NewConnections = -1; // connections opened for this request
    };

    // Options set here stay on the handle for all its later requests. The handle also holds the
    // connection cache, so one object stands for one client and a new object starts with no
    // connection.
    explicit TCurlClient(const QString& Trust = {}) : Handle(curl_easy_init()) {
        curl_easy_setopt(Handle, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
        curl_easy_setopt(Handle, CURLOPT_TIMEOUT_MS, 20000L);
        // Keeps libcurl from using signals for its time-outs, which matters because some tests run
        // requests on a second thread.
        curl_easy_setopt(Handle, CURLOPT_NOSIGNAL, 1L);
        // The given file takes the place of the default authorities. libcurl copies the string, so
        // the temporary may go at the end of the statement.
        if (!Trust.isEmpty())
            curl_easy_setopt(Handle, CURLOPT_CAINFO, Trust.toLocal8Bit().constData());
        curl_easy_setopt(Handle, CURLOPT_WRITEFUNCTION, &TCurlClient::Collect);
        curl_easy_setopt(Handle, CURLOPT_HEADERFUNCTION, &TCurlClient::Collect);
    }
    ~TCurlClient() { curl_easy_cleanup(Handle); }
    // A copy would hold the same handle and clean it up a second time.
    TCurlClient(const TCurlClient&) = delete;
    TCurlClient& operator=(const TCurlClient&) = delete;

    // Runs one blocking request. The targets are set anew at each call because Answer is local,
    // and the pointers from the call before no longer lead to a live object.
    TAnswer Get(const QString& Url) {
        TAnswer Answer;
        curl_easy_setopt(Handle, CURLOPT_URL, Url.toUtf8().constData());
        curl_easy_setopt(Handle, CURLOPT_WRITEDATA, &Answer.Body);
        curl_easy_setopt(Handle, CURLOPT_HEADERDATA, &Answer.Headers);
        Answer.Code = curl_easy_perform(Handle);
        // Stays 0 when no HTTP answer came, for example after a failed TLS handshake.
        curl_easy_getinfo(Handle, CURLINFO_RESPONSE_CODE, &Answer.Status);
        // 0 means that the request went over a connection kept from an earlier one.
        curl_easy_getinfo(Handle, CURLINFO_NUM_CONNECTS, &Answer.NewConnections);
        // Header names may come in any case; lowering them lets SaysClose search for one spelling.
        Answer.Headers = QByteArray::fromStdString(Answer.Headers).toLower().toStdString();
        return Answer;
    }

private:
    // Serves both body and headers, each with its own target string. libcurl takes any return
    // value other than the number of bytes given as an error and ends the transfer.
    static size_t Collect(char* Data, size_t Size, size_t Count, void* Target) {
        static_cast<std::string*>(Target)->append(Data, Size * Count);
        return Size * Count;
    }
    CURL* Handle;
};

// The body is searched for this exact spelling, without a space after the colon.
bool SaysOk(const TCurlClient::TAnswer& Answer) {
    return Answer.Code == CURLE_OK && Answer.Status == 200 &&
           Answer.Body.find("\"status\":\"ok\"") != std::string::npos;
}

// The line break on both sides makes this match a whole header line. The first header has one
// before it too, since the status line comes first.
bool SaysClose(const TCurlClient::TAnswer& Answer) {
    return Answer.Headers.find("\r\nconnection: close\r\n") != std::string::npos;
}

// The throwaway certificates, made once for this test program.
const TTestCertificates& Certificates() {
    // Both statics are made at the first call and last until the program ends. The folder comes
    // first, so it exists when the certificates are written and is removed after the object that
    // names its files.
    static QTemporaryDir Dir;
    static const TTestCertificates Made = MakeTestCertificates(Dir.path());
    return Made;
}

} // namespace

TEST(KioskSim, HelpExplainsItself) {
    QProcess Process;
    Process.start(QStringLiteral(KIOSK_SIM), {QStringLiteral("--help")});
    ASSERT_TRUE(Process.waitForFinished(20000));
    EXPECT_EQ(Process.exitCode(), 0);
    const QString Help = QString::fromUtf8(Process.readAllStandardOutput());
    for (const char* Word : {"--kiosks",
                             "--kiosk",
                             "--control-port",
                             "--write-kiosks-xml",
                             "refuse",
                             "hang",
                             "delay=",
                             "html",
                             "malformed",
                             "charset=",
                             "numeric-ids",
                             "/_sim/decisions",
                             "127.0.0.1",
                             "--tls CERT,KEY",
                             "close[=1]",
                             "idle=MS",
                             "/_sim/kiosk/I/drop",
                             "\"connections\"",
                             "keep-alive",
                             "decisions=WHAT",
                             "decision-hold=MS",
                             "new-id",
                             "ids=WHICH",
                             "id-length=N",
                             "/_sim/kiosk/I/renumber"})
        EXPECT_TRUE(Help.contains(QString::fromLatin1(Word))) << Word;

    for (const QStringList& Arguments :
         {QStringList{"--kiosk", "colour=red"}, QStringList{"--kiosk", "idle=0"},
          QStringList{"--kiosk", "close=maybe"}, QStringList{"--kiosk", "decisions=later"},
          QStringList{"--kiosk", "decision-hold=-1"}, QStringList{"--tls", "only-one-file.pem"},
          QStringList{"--tls", "/nonexistent/cert.pem,/nonexistent/key.pem"}}) {
        QProcess Bad;
        Bad.start(QStringLiteral(KIOSK_SIM), Arguments);
        ASSERT_TRUE(Bad.waitForFinished(20000));
        EXPECT_EQ(Bad.exitCode(), 2) << Arguments.join(' ').toStdString();
    }
}

TEST(KioskSim, PolledTasksAndDecisionsEndToEnd) {
    TProgramFolder Folder;
    // The two kiosks differ in charset and in the form of their ids, so one run covers both ways
    // of answering. The kiosk list is written into the same folder that StartPolling is given.
    TSimProcess Sim({"--kiosk", "interval=0,hold=200", "--kiosk",
                     "charset=windows-1251,numeric-ids,interval=0,hold=200", "--write-kiosks-xml",
                     Folder.Path() + "/kiosks.xml"});
    ASSERT_TRUE(Sim.Ready);
    ASSERT_EQ(Sim.Urls.size(), 2);
    auto Host = std::make_shared<TRecordingHost>();
    auto List = std::make_shared<TKioskList>();
    auto Thread = StartPolling(Folder, Host, List,
                               {.ConnectTimeoutMs = 60000,
                                .ResponseTimeoutMs = 60000,
                                .RequestThreads = false,
                                .CaFile = QString()});
    ASSERT_TRUE(WaitUntil([&] { return Host->Queue().size() >= 2; }, 20000));
    // Polling ends before the test reads ActiveTaskId and calls GetTask itself, so the two do not
    // work on one kiosk at the same time.
    ASSERT_TRUE(StopPolling(*Thread, *List));
    ASSERT_EQ(List->Count(), 2);
    EXPECT_EQ(List->At(0)->Name, QStringLiteral("Киоск 1"));

    bool SawNumeric = false;
    for (int I = 0; I < 2; ++I) {
        const TTask Task = Host->QueuedTask(I);
        SCOPED_TRACE(Task.Id.toStdString());
        // Cyrillic full names, whichever charset the kiosk used.
        EXPECT_TRUE(Task.Name.contains(QRegularExpression(QStringLiteral("^[А-ЯЁ][а-яё]+ [А-ЯЁ]"))))
            << Task.Name.toStdString();
        // Gathered over both tasks, since either kiosk may have come first in the queue. Twenty
        // digits are more than a qint64 can hold, so the id has to be carried as text for the
        // match to succeed.
        SawNumeric |= QRegularExpression(QStringLiteral("^\\d{20}$")).match(Task.Id).hasMatch();
        // Two real JPEG photos.
        const auto Data = Platform::ParseJson(Task.Value);
        ASSERT_NE(Data, nullptr);
        // Points into the parsed document, so Data must stay alive while the images are read.
        const rapidjson::Value* Images = Platform::FindJsonMember(*Data, "images");
        ASSERT_TRUE(Images && Images->IsArray() && Images->Size() == 2);
        for (const auto& Image : Images->GetArray()) {
            const QByteArray Jpeg = QByteArray::fromBase64(Image.GetString());
            // The first bytes show the JPEG marker; decoding the image then shows that the data
            // behind it is usable as well.
            EXPECT_TRUE(Jpeg.startsWith("\xFF\xD8\xFF"));
            EXPECT_FALSE(QImage::fromData(Jpeg, "JPG").isNull());
        }
    }
    EXPECT_TRUE(SawNumeric);

    // Decide both tasks; the simulator records what it received.
    // The kiosks answer in parallel: find each one's task.
    TTask First, Second;
    for (int I = 0; I < Host->Queue().size(); ++I) {
        const TTask Task = Host->QueuedTask(I);
        (Task.Kiosk == List->At(0).get() ? First : Second) = Task;
    }
    // If both tasks had come from one kiosk, one of these would still be a default task and the
    // test would stop here.
    ASSERT_EQ(First.Kiosk, List->At(0).get());
    ASSERT_EQ(Second.Kiosk, List->At(1).get());
    Platform::THttpClient Client;
    // One decision carries an operator with Cyrillic letters and a slash, the other has no
    // operator, so both forms of the body are sent.
    for (const auto& [Task, Action, Operator] :
         {std::tuple{First, "accept", QStringLiteral("Оператор/1")},
          std::tuple{Second, "reject", QString()}}) {
        // Each decision is answered before the next is sent. That fixes the order of the
        // simulator's record: entry 0 is the acceptance, entry 1 the rejection.
        const Platform::THttpResult Result =
            KioskDecision::SendDecision(Client, Task.Kiosk->DecisionUrl(),
                                        KioskDecision::DecisionBody(Task.Id, Action, Operator));
        EXPECT_TRUE(Result.Ok);
    }
    const auto Decisions = Platform::ParseJsonUtf8(Sim.Get("/_sim/decisions"));
    ASSERT_NE(Decisions, nullptr);
    ASSERT_TRUE(Decisions->IsArray());
    ASSERT_EQ(Decisions->Size(), 2u);
    QString Text;
    Platform::LookupJsonText(&(*Decisions)[0], "operator_id", Text);
    EXPECT_EQ(Text, QStringLiteral("Оператор/1"));
    Platform::LookupJsonText(&(*Decisions)[0], "body", Text);
    // The received body must equal a second build of the same decision. toLatin1 turns Cyrillic
    // letters into question marks, so the match also needs the operator's name to arrive escaped.
    EXPECT_EQ(Text.toLatin1(),
              KioskDecision::DecisionBody(First.Id, "accept", QStringLiteral("Оператор/1")));
    Platform::LookupJsonText(&(*Decisions)[1], "action", Text);
    EXPECT_EQ(Text, "reject");
    Platform::LookupJsonText(&(*Decisions)[1], "id", Text);
    EXPECT_EQ(Text, Second.Id);
    for (int I = 0; I < 2; ++I) {
        Platform::LookupJsonText(&(*Decisions)[I], "known", Text);
        EXPECT_EQ(Text, "true");
    }
    // The simulator's output comes from another process and may lag behind its HTTP answer, so it
    // is waited for. Kiosks are numbered from 0: kiosk 1 is the rejected one.
    EXPECT_TRUE(WaitUntil([&] { return Sim.Output().contains("decision kiosk 1"); }));
    EXPECT_TRUE(Sim.Seen.contains("action=accept"));

    // A decided task is gone: fetching it by id answers "{}" and withdraws it on the console.
    auto Kiosk = List->At(0);
    // The decision went out through SendDecision, past the TKiosk object, which therefore still
    // holds the id and asks for it in the next fetch.
    ASSERT_EQ(Kiosk->ActiveTaskId, First.Id);
    Kiosk->GetTask();
    EXPECT_TRUE(Kiosk->ActiveTaskId.isEmpty());
    EXPECT_TRUE(Host->Events().contains("clear " + First.Id));
}

TEST(KioskSim, Misbehaviours) {
    TProgramFolder Folder;
    // One fault for each kiosk, and the index is also the number in its name: 0 wrong status text,
    // 1 HTML, 2 malformed JSON, 3 no tasks, 4 refused connections, 5 slow answers, 6 no "matched".
    // The settings after --all go to the whole set.
    TSimProcess Sim({"--all", "interval=0", "--kiosk", "status=OK", "--kiosk", "html", "--kiosk",
                     "malformed", "--kiosk", "tasks=0,spaced", "--kiosk", "refuse", "--kiosk",
                     "delay=3000", "--kiosk", "matched=absent"});
    ASSERT_TRUE(Sim.Ready);
    ASSERT_EQ(Sim.Urls.size(), 7);
    auto Host = std::make_shared<TRecordingHost>();
    std::vector<std::shared_ptr<TKiosk>> Kiosks;
    for (int I = 0; I < 7; ++I) {
        Kiosks.push_back(MakeKiosk(Host, Folder, Sim.Urls[I], QStringLiteral("К%1").arg(I)));
        // A made-up active id makes the outcome visible: it is either still "old" after the fetch
        // or has been withdrawn.
        Kiosks.back()->ActiveTaskId = "old";
    }
    // The kiosk answers after 3000 ms, so with 300 ms both of its requests run into the time-out.
    Kiosks[5]->ResponseTimeoutMs = 300;
    for (auto& Kiosk : Kiosks) {
        Kiosk->GetStatus();
        Kiosk->GetTask();
    }
    const QStringList Messages = Folder.Messages();
    // Compares beginnings only, since the lines go on with answer or error text that the test does
    // not fix.
    const auto Has = [&](const QString& Prefix) {
        return std::any_of(Messages.begin(), Messages.end(),
                           [&](const QString& M) { return M.startsWith(Prefix); });
    };
    // status not "ok"
    EXPECT_TRUE(Has(QStringLiteral("К0 не отвечает на пинг. Вернулся ответ: {\"status\":\"OK\"")));
    // The task fetch that followed the bad status went through, and the circle is still red: a
    // fetch alone does not take the failure back.
    EXPECT_EQ(Host->Color(0), KioskColors::FAILURE);
    // an HTML error page
    EXPECT_TRUE(Has(QStringLiteral("К1 не отвечает на пинг. Вернулся ответ: <!DOCTYPE html>")));
    EXPECT_EQ(Kiosks[1]->ActiveTaskId, "old"); // the page is not JSON: the task stays
    // malformed JSON: nothing changes
    EXPECT_EQ(Kiosks[2]->ActiveTaskId, "old");
    EXPECT_EQ(Host->Color(2), KioskColors::NOT_CONTACTED); // status ok with a task: unchanged
    // "{ }" withdraws
    EXPECT_TRUE(Kiosks[3]->ActiveTaskId.isEmpty());
    // refusing connections
    EXPECT_TRUE(Has(QStringLiteral("Получили ошибку от киоска К4 - ")));
    EXPECT_EQ(Host->Color(4), KioskColors::FAILURE);
    // A refused connection withdraws the task, whereas the time-out of К5 below leaves it in
    // place.
    EXPECT_TRUE(Kiosks[4]->ActiveTaskId.isEmpty());
    // slower than the time-out: the status check paints red, the task fetch changes nothing
    EXPECT_EQ(Host->Color(5), KioskColors::FAILURE);
    EXPECT_EQ(Kiosks[5]->ActiveTaskId, "old");
    EXPECT_FALSE(Has(QStringLiteral("Получили ошибку от киоска К5")));
    // the old id is unknown to the simulator ("{}"), so the next fetch brings a task without
    // "matched"
    Kiosks[6]->GetTask();
    EXPECT_FALSE(Kiosks[6]->ActiveTaskId.isEmpty());
    // Without this flag the loop would pass even if К6 had queued nothing.
    bool Found = false;
    for (int I = 0; I < Host->Queue().size(); ++I)
        if (Host->QueuedTask(I).Kiosk == Kiosks[6].get()) {
            Found = true;
            // A task that lacks "matched" has to be read as not matched.
            EXPECT_FALSE(Host->QueuedTask(I).Matched);
        }
    EXPECT_TRUE(Found);
}

TEST(KioskSim, SwitchedOffAndOnThroughTheControlPort) {
    TProgramFolder Folder;
    TSimProcess Sim({"--kiosk", "tasks=0"});
    ASSERT_TRUE(Sim.Ready);
    auto Host = std::make_shared<TRecordingHost>();
    auto Kiosk = MakeKiosk(Host, Folder, Sim.Urls[0], QStringLiteral("К"));
    // A first fetch that succeeds writes nothing; the line about an established connection comes
    // only after a failure.
    Kiosk->GetTask();
    EXPECT_TRUE(Folder.Messages().isEmpty());
    ASSERT_EQ(Sim.Post("/_sim/kiosk/0?refuse=1"), 200);
    // Two failed fetches in a row, yet the log is expected to hold two lines in total: one for the
    // loss and one for the return. The second failure adds none.
    Kiosk->GetTask();
    Kiosk->GetTask();
    ASSERT_EQ(Sim.Post("/_sim/kiosk/0?refuse=0"), 200);
    Kiosk->GetTask();
    const QStringList Messages = Folder.Messages();
    ASSERT_EQ(Messages.size(), 2) << Messages.join('\n').toStdString();
    EXPECT_TRUE(Messages[0].startsWith(QStringLiteral("Получили ошибку от киоска К - ")));
    EXPECT_EQ(Messages[1], QStringLiteral("Соединение с киоском К установлено"));
    // A kiosk number that does not exist gives 404, a setting that does not exist gives 400.
    EXPECT_EQ(Sim.Post("/_sim/kiosk/9?refuse=1"), 404);
    EXPECT_EQ(Sim.Post("/_sim/kiosk/0?colour=red"), 400);

    // hang holds a request until it is switched off again
    ASSERT_EQ(Sim.Post("/_sim/kiosk/0?hang=1"), 200);
    std::atomic<bool> Done{false};
    // GetStatus blocks while the request is held, so it runs on its own thread and this one stays
    // free to lift the hang.
    std::thread Poll([&] {
        Kiosk->GetStatus();
        Done = true;
    });
    // 300 ms is far below the kiosk's 5000 ms response time-out, so a call still running here is
    // being held and has not yet given up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(Done);
    ASSERT_EQ(Sim.Post("/_sim/kiosk/0?hang=0"), 200);
    EXPECT_TRUE(WaitUntil([&] { return Done.load(); }));
    Poll.join();
    // Read after the join, when the status call has finished painting. The held request was
    // answered in the end, so it counts as healthy.
    EXPECT_EQ(Host->Color(0), KioskColors::HEALTHY);
}

TEST(KioskSim, TaskKeptUntilDecidedOrWithdrawn) {
    TProgramFolder Folder;
    TSimProcess Sim({"--kiosk", "interval=0,hold=100"});
    ASSERT_TRUE(Sim.Ready);
    auto Host = std::make_shared<TRecordingHost>();
    auto Kiosk = MakeKiosk(Host, Folder, Sim.Urls[0], QStringLiteral("К"));
    // No active id yet, so this asks for any task; interval=0 has one ready at once.
    Kiosk->GetTask();
    const QString Id = Kiosk->ActiveTaskId;
    ASSERT_FALSE(Id.isEmpty());
    Kiosk->GetTask(); // still pending: held, then an answer the console ignores
    EXPECT_EQ(Kiosk->ActiveTaskId, Id);
    // Fetching the pending task again must not queue it a second time.
    EXPECT_EQ(Host->Queue().size(), 1);
    ASSERT_EQ(Sim.Post("/_sim/kiosk/0/withdraw"), 200);
    // Asks for the withdrawn id. The answer clears the active id and takes the task off the
    // console's queue, which leaves the next fetch free to ask for a new one.
    Kiosk->GetTask();
    EXPECT_TRUE(Kiosk->ActiveTaskId.isEmpty());
    EXPECT_TRUE(Host->Queue().isEmpty());
    Kiosk->GetTask(); // the next task
    EXPECT_FALSE(Kiosk->ActiveTaskId.isEmpty());
    EXPECT_NE(Kiosk->ActiveTaskId, Id);
}

namespace {

// A decision posted the way the console posts it, on a connection of its own.
TCurlClient::TAnswer PostDecision(const QString& KioskUrl, const QString& TaskId) {
    // Headers and NewConnections are not filled here and keep their defaults, so SaysClose has no
    // meaning for this answer.
    TCurlClient::TAnswer Answer;
    CURL* Handle = curl_easy_init();
    const std::string Url = (KioskUrl + QStringLiteral("/facematch")).toStdString();
    // libcurl does not copy CURLOPT_POSTFIELDS, so Body has to live until the request is done.
    const QByteArray Body = KioskDecision::DecisionBody(TaskId, QStringLiteral("reject"), {});
    curl_slist* Headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(Handle, CURLOPT_URL, Url.c_str());
    curl_easy_setopt(Handle, CURLOPT_HTTPHEADER, Headers);
    curl_easy_setopt(Handle, CURLOPT_POSTFIELDS, Body.constData());
    // Gives the length outright; otherwise libcurl would measure the body up to its first zero
    // byte.
    curl_easy_setopt(Handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(Body.size()));
    curl_easy_setopt(Handle, CURLOPT_TIMEOUT_MS, 20000L);
    curl_easy_setopt(Handle, CURLOPT_NOSIGNAL, 1L);
    // The plus turns the lambda into a plain function pointer. curl_easy_setopt takes variable
    // arguments, so no conversion would happen by itself.
    curl_easy_setopt(
        Handle, CURLOPT_WRITEFUNCTION, +[](char* Data, size_t Size, size_t Count, void* Target) {
            static_cast<std::string*>(Target)->append(Data, Size * Count);
            return Size * Count;
        });
    curl_easy_setopt(Handle, CURLOPT_WRITEDATA, &Answer.Body);
    Answer.Code = curl_easy_perform(Handle);
    curl_easy_getinfo(Handle, CURLINFO_RESPONSE_CODE, &Answer.Status);
    // The request uses the header list without copying it, so it is freed only after the transfer.
    curl_slist_free_all(Headers);
    curl_easy_cleanup(Handle);
    return Answer;
}

// Looks at the first kiosk only. An empty result stands for no pending task and also for a reply
// that cannot be read.
QString PendingTask(const TSimProcess& Sim) {
    const auto Kiosks = Platform::ParseJsonUtf8(Sim.Get("/_sim/kiosks"));
    if (!Kiosks || !Kiosks->IsArray() || Kiosks->Empty() || !(*Kiosks)[0]["task"].IsString())
        return {};
    return QString::fromUtf8((*Kiosks)[0]["task"].GetString());
}

// Returns -1 when the counter or the reply is missing, which keeps that apart from a true count of
// 0.
qint64 KioskCount(const TSimProcess& Sim, const char* Name) {
    const auto Kiosks = Platform::ParseJsonUtf8(Sim.Get("/_sim/kiosks"));
    if (!Kiosks || !Kiosks->IsArray() || Kiosks->Empty())
        return -1;
    const rapidjson::Value& Requests = (*Kiosks)[0]["requests"];
    // Numbers are read as their text.
    return Requests.HasMember(Name) ? QByteArray(Requests[Name].GetString()).toLongLong() : -1;
}

// The "{}" of a kiosk without a task has no id and gives an empty string, as does a body that is
// not JSON.
QString FetchedId(const TCurlClient::TAnswer& Answer) {
    const auto Task = Platform::ParseJsonUtf8(QByteArray::fromStdString(Answer.Body));
    if (!Task || !Task->IsObject() || !Task->HasMember("id") || !(*Task)["id"].IsString())
        return {};
    return QString::fromUtf8((*Task)["id"].GetString());
}

} // namespace

// What a kiosk answers to a decision and whether it takes it, for each way of answering.
TEST(KioskSim, DecisionAnswers) {
    struct TCase {
        const char* Settings;
        CURLcode Code;  // CURLE_OK, or any failure (CURLE_GOT_NOTHING stands for all)
        long Status;    // when answered
        size_t MinBody; // the answer's body at least this long
        bool TaskKept;  // the task is still pending afterwards
        int Recorded;   // decisions in /_sim/decisions
        qint64 Dropped; // requests.dropped_decision
    };
    // A refused decision is recorded but not applied: status 503, the task still pending, one
    // entry. A dropped one leaves no entry and shows only in its own counter, so the task is
    // pending there as well.
    const TCase Cases[] = {
        {"decisions=ok", CURLE_OK, 200, 10, false, 1, 0},
        {"decisions=refuse", CURLE_OK, 503, 1, true, 1, 0},
        {"decisions=big", CURLE_OK, 200, 200 * 1024, false, 1, 0},
        {"decisions=drop", CURLE_GOT_NOTHING, 0, 0, true, 0, 1},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Settings);
        // With a minute between tasks no new one turns up during the case, so the pending task is
        // either the fetched one or none.
        TSimProcess Sim({"--kiosk", QStringLiteral("interval=60000,") + Case.Settings});
        ASSERT_TRUE(Sim.Ready);
        TCurlClient Client;
        // No id after the slash asks for whatever task the kiosk has.
        const QString Id = FetchedId(Client.Get(Sim.Urls[0] + "/facematch/"));
        ASSERT_FALSE(Id.isEmpty());
        const TCurlClient::TAnswer Answer = PostDecision(Sim.Urls[0], Id);
        if (Case.Code == CURLE_OK) {
            EXPECT_EQ(Answer.Code, CURLE_OK);
            EXPECT_EQ(Answer.Status, Case.Status);
            EXPECT_GE(Answer.Body.size(), Case.MinBody);
        } else {
            EXPECT_NE(Answer.Code, CURLE_OK);
        }
        EXPECT_EQ(PendingTask(Sim), Case.TaskKept ? Id : QString());
        const auto Decisions = Platform::ParseJsonUtf8(Sim.Get("/_sim/decisions"));
        ASSERT_TRUE(Decisions && Decisions->IsArray());
        ASSERT_EQ(static_cast<int>(Decisions->Size()), Case.Recorded);
        if (Case.Recorded > 0) {
            // "applied" must be the opposite of TaskKept: true for ok and big, false for refuse.
            EXPECT_EQ((*Decisions)[0]["applied"].GetBool(), !Case.TaskKept);
            EXPECT_EQ(QByteArray((*Decisions)[0]["status"].GetString()).toLong(), Case.Status);
        }
        EXPECT_EQ(KioskCount(Sim, "dropped_decision"), Case.Dropped);
        if (Case.TaskKept) { // offered again to a fetch without an id
            // The kept task comes back with the same id, so the operator could decide it again.
            EXPECT_EQ(FetchedId(Client.Get(Sim.Urls[0] + "/facematch/")), Id);
        }
    }
}

// A held decision is taken at once; only its answer waits.
TEST(KioskSim, DecisionHeldAfterItIsTaken) {
    TSimProcess Sim({"--kiosk", "interval=60000,decision-hold=3000"});
    ASSERT_TRUE(Sim.Ready);
    TCurlClient Client;
    const QString Id = FetchedId(Client.Get(Sim.Urls[0] + "/facematch/"));
    ASSERT_FALSE(Id.isEmpty());
    std::atomic<bool> Done{false};
    TCurlClient::TAnswer Answer;
    // Answer is written before Done is set and read only after the join, so the two threads do not
    // touch it together.
    std::thread Post([&] {
        Answer = PostDecision(Sim.Urls[0], Id);
        Done = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return PendingTask(Sim).isEmpty(); }));
    // Holds as long as the wait above ends within the 3000 ms of the hold: the task is already
    // gone while the answer is still to come.
    EXPECT_FALSE(Done);
    EXPECT_TRUE(WaitUntil([&] { return Done.load(); }));
    Post.join();
    EXPECT_EQ(Answer.Code, CURLE_OK);
    EXPECT_EQ(Answer.Status, 200);
}

// hostile=new-id: another task at every fetch, also when asked for the one before by its id.
TEST(KioskSim, NewIdAtEveryFetch) {
    TSimProcess Sim({"--kiosk", "interval=0,hostile=new-id"});
    ASSERT_TRUE(Sim.Ready);
    TCurlClient Client;
    EXPECT_TRUE(SaysOk(Client.Get(Sim.Urls[0] + "/status"))); // healthy otherwise
    // One fetch without an id and three that name the id before it give four ids, and none may
    // repeat.
    QStringList Ids = {FetchedId(Client.Get(Sim.Urls[0] + "/facematch/"))};
    for (int I = 0; I < 3; ++I)
        Ids << FetchedId(Client.Get(Sim.Urls[0] + "/facematch/" + Ids.last()));
    Ids.removeDuplicates();
    EXPECT_EQ(Ids.size(), 4);
    // A failed fetch would add one empty id, which removeDuplicates would leave as a fourth
    // distinct entry; this check rules that out.
    EXPECT_FALSE(Ids.contains(QString()));
    // Back to a well-behaved kiosk: the last task withdrawn, a fetch of it says "{}".
    ASSERT_EQ(Sim.Post("/_sim/kiosk/0?hostile=&interval=60000"), 200);
    ASSERT_EQ(Sim.Post("/_sim/kiosk/0/withdraw"), 200);
    EXPECT_EQ(Client.Get(Sim.Urls[0] + "/facematch/" + Ids.last()).Body, "{}");
}

// Kiosks that number their tasks each from 1 offer equal ids; one told to renumber (as after a
// restart) offers its first id again; long ids are as long as asked, and differ.
TEST(KioskSim, PlainIdsRenumberingAndLongIds) {
    TSimProcess Sim({"--kiosks", "2", "--all", "interval=0,ids=plain", "--kiosk",
                     "interval=0,ids=plain,id-length=6000"});
    ASSERT_TRUE(Sim.Ready);
    TCurlClient Client;
    const QString First = FetchedId(Client.Get(Sim.Urls[0] + "/facematch/"));
    EXPECT_EQ(First, QStringLiteral("1"));
    EXPECT_EQ(FetchedId(Client.Get(Sim.Urls[1] + "/facematch/")), QStringLiteral("1"));
    ASSERT_EQ(Sim.Post("/_sim/kiosk/0/withdraw"), 200);
    EXPECT_EQ(FetchedId(Client.Get(Sim.Urls[0] + "/facematch/")), QStringLiteral("2"));
    ASSERT_EQ(Sim.Post("/_sim/kiosk/0/withdraw"), 200);
    ASSERT_EQ(Sim.Post("/_sim/kiosk/0/renumber"), 200);
    EXPECT_EQ(FetchedId(Client.Get(Sim.Urls[0] + "/facematch/")), QStringLiteral("1"));
    const QString Long = FetchedId(Client.Get(Sim.Urls[2] + "/facematch/"));
    EXPECT_EQ(Long.size(), 6000);
    EXPECT_TRUE(Long.startsWith(QStringLiteral("1")));
    ASSERT_EQ(Sim.Post("/_sim/kiosk/2/withdraw"), 200);
    const QString Next = FetchedId(Client.Get(Sim.Urls[2] + "/facematch/"));
    EXPECT_EQ(Next.size(), 6000);
    EXPECT_NE(Next, Long);
}

// A client's connection is kept between requests unless the kiosk is told to close it after
// every answer; the kiosk counts the connections it accepted and the requests on them.
TEST(KioskSim, KeptConnectionsAndCloseCountedAtTheKiosk) {
    struct TCase {
        const char* Name;
        const char* Settings;
        const char* ControlPost; // applied before the requests; null: none
        bool Https;
        int Connections;
        bool Close;
    };
    // idle=60000 keeps the kiosk from ending a quiet connection during the run. A kept connection
    // therefore counts 1 over the hundred requests, a closed one 100.
    const TCase Cases[] = {
        {"kept", "idle=60000", nullptr, false, 1, false},
        {"close", "close,idle=60000", nullptr, false, 100, true},
        {"close through the control port", "idle=60000", "/_sim/kiosk/0?close=1", false, 100, true},
        {"kept over HTTPS", "idle=60000", nullptr, true, 1, false},
        {"close over HTTPS", "close", nullptr, true, 100, true},
    };
    // Needed by the plain HTTP cases too, because the client is given the authority file in all of
    // them.
    ASSERT_TRUE(Certificates().Error.isEmpty()) << Certificates().Error.toStdString();
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        QStringList Arguments{"--kiosk", QString::fromLatin1(Case.Settings)};
        if (Case.Https)
            Arguments << "--tls" << Certificates().GoodCert + "," + Certificates().GoodKey;
        TSimProcess Sim(Arguments);
        ASSERT_TRUE(Sim.Ready);
        if (Case.ControlPost) {
            ASSERT_EQ(Sim.Post(QString::fromLatin1(Case.ControlPost)), 200);
        }
        // A new client for each case, so no connection is carried over from the simulator before.
        TCurlClient Client(Certificates().Authority);
        int Ok = 0, Closing = 0;
        long Opened = 0;
        // Each check adds 0 or 1. For a kept connection NewConnections is 1 at the first request
        // and 0 at the other 99, which sums to 1; with closing it is 1 each time, which sums to
        // 100.
        for (int I = 0; I < 100; ++I) {
            const TCurlClient::TAnswer Answer = Client.Get(Sim.Urls[0] + "/status");
            Ok += SaysOk(Answer);
            Closing += SaysClose(Answer);
            Opened += Answer.NewConnections;
        }
        EXPECT_EQ(Ok, 100);
        EXPECT_EQ(Closing, Case.Close ? 100 : 0);
        EXPECT_EQ(Opened, Case.Connections); // as the client saw it
        // The kiosk's own count has to agree with the client's. Calls to the control port do not
        // enter it, or Requests would be above 100.
        const TSimProcess::TCounters Counters = Sim.Counters(0);
        EXPECT_EQ(Counters.Connections, Case.Connections);
        EXPECT_EQ(Counters.Requests, 100);
        // The kept connection is still open after the last answer, since its idle time is a
        // minute.
        if (!Case.Close) {
            EXPECT_EQ(Counters.Open, 1);
        }
    }
}

// Dropping a kiosk's connections breaks the client's kept one: its next request needs a new
// connection and still gets its answer from the same port.
TEST(KioskSim, DropBreaksKeptConnections) {
    ASSERT_TRUE(Certificates().Error.isEmpty()) << Certificates().Error.toStdString();
    for (const bool Https : {false, true}) {
        SCOPED_TRACE(Https ? "HTTPS" : "HTTP");
        // The second kiosk is there to show that a drop reaches only the kiosk it names.
        QStringList Arguments{"--kiosk", "idle=60000", "--kiosk", "idle=60000"};
        if (Https)
            Arguments << "--tls" << Certificates().GoodCert + "," + Certificates().GoodKey;
        TSimProcess Sim(Arguments);
        ASSERT_TRUE(Sim.Ready);
        TCurlClient Client(Certificates().Authority), Other(Certificates().Authority);
        ASSERT_TRUE(SaysOk(Client.Get(Sim.Urls[0] + "/status")));
        ASSERT_TRUE(SaysOk(Other.Get(Sim.Urls[1] + "/status")));
        ASSERT_EQ(Sim.Counters(0).Open, 1);

        ASSERT_EQ(Sim.Post("/_sim/kiosk/0/drop"), 200);
        EXPECT_EQ(Sim.Counters(0).Open, 0); // ended before the control call answered
        EXPECT_EQ(Sim.Counters(1).Open, 1); // another kiosk's connection stays
        EXPECT_TRUE(Sim.Output().contains("dropped kiosk 0 connections=1"));

        // The handle still remembers the ended connection; libcurl has to replace it and send the
        // request without reporting an error.
        const TCurlClient::TAnswer Again = Client.Get(Sim.Urls[0] + "/status");
        EXPECT_TRUE(SaysOk(Again));
        EXPECT_EQ(Again.NewConnections, 1);
        // One connection and one request before the drop, one of each after it: the drop does not
        // reset the counters, and only the new connection is open.
        const TSimProcess::TCounters Counters = Sim.Counters(0);
        EXPECT_EQ(Counters.Connections, 2);
        EXPECT_EQ(Counters.Requests, 2);
        EXPECT_EQ(Counters.Open, 1);
        // The second drop finds nothing open and answers all the same.
        ASSERT_EQ(Sim.Post("/_sim/kiosk/1/drop"), 200);
        EXPECT_EQ(Sim.Counters(1).Open, 0);
        ASSERT_EQ(Sim.Post("/_sim/kiosk/1/drop"), 200);
        // The simulator runs kiosks 0 and 1, so number 7 is unknown.
        EXPECT_EQ(Sim.Post("/_sim/kiosk/7/drop"), 404);
    }
}

// A drop also ends a request the kiosk is holding (hang): the client sees its connection cut.
TEST(KioskSim, DropEndsAHeldRequest) {
    TSimProcess Sim({"--kiosk", "hang"});
    ASSERT_TRUE(Sim.Ready);
    TCurlClient::TAnswer Held;
    // The client lives only inside the thread. Held is written there and read after the join.
    std::thread Request([&] { Held = TCurlClient().Get(Sim.Urls[0] + "/status"); });
    // The drop must wait until the kiosk has counted the request; sent earlier, it could find no
    // connection to end and the request would stay held.
    EXPECT_TRUE(WaitUntil([&] { return Sim.Counters(0).Requests == 1; }));
    EXPECT_EQ(Sim.Post("/_sim/kiosk/0/drop"), 200);
    Request.join();
    EXPECT_NE(Held.Code, CURLE_OK);
    EXPECT_EQ(Sim.Counters(0).Open, 0);
}

// A kept connection without a request for the kiosk's idle time is closed by the kiosk; the
// default idle time is short, so idle clients do not hold the kiosk's threads.
TEST(KioskSim, IdleConnectionsAreClosed) {
    // The second round gives no setting and so tests the default idle time, which has to run out
    // within WaitUntil's own limit.
    for (const char* Settings : {"idle=200", ""}) {
        SCOPED_TRACE(Settings);
        TSimProcess Sim({"--kiosk", QString::fromLatin1(Settings)});
        ASSERT_TRUE(Sim.Ready);
        TCurlClient Client;
        const TCurlClient::TAnswer First = Client.Get(Sim.Urls[0] + "/status");
        ASSERT_TRUE(SaysOk(First));
        // The answer does not announce a close, so the end of the connection seen below comes from
        // the idle time.
        EXPECT_FALSE(SaysClose(First));
        // The counters are read through the control port, so asking for them does not keep the
        // idle connection busy.
        EXPECT_TRUE(WaitUntil([&] { return Sim.Counters(0).Open == 0; }));
        EXPECT_TRUE(SaysOk(Client.Get(Sim.Urls[0] + "/status")));
        // The first connection and the one opened after it was closed; the client gets its second
        // answer without an error.
        EXPECT_EQ(Sim.Counters(0).Connections, 2);
    }
}

// With --tls every kiosk serves HTTPS: a client that trusts the throwaway authority gets the
// status answer; one that does not, or a certificate for another host, fails verification.
TEST(KioskSim, HttpsWithAThrowawayAuthority) {
    const TTestCertificates& C = Certificates();
    ASSERT_TRUE(C.Error.isEmpty()) << C.Error.toStdString();
    struct TCase {
        const char* Name;
        QString Cert, Key;
        QString Trust; // empty: the system's store
        const char* Host;
        CURLcode Expected;
    };
    const TCase Cases[] = {
        {"trusted", C.GoodCert, C.GoodKey, C.Authority, "127.0.0.1", CURLE_OK},
        {"trusted, by name", C.GoodCert, C.GoodKey, C.Authority, "localhost", CURLE_OK},
        {"authority not trusted", C.GoodCert, C.GoodKey, QString(), "127.0.0.1",
         CURLE_PEER_FAILED_VERIFICATION},
        {"wrong host", C.WrongHostCert, C.WrongHostKey, C.Authority, "127.0.0.1",
         CURLE_PEER_FAILED_VERIFICATION},
        {"self-signed", C.UntrustedCert, C.UntrustedKey, C.Authority, "127.0.0.1",
         CURLE_PEER_FAILED_VERIFICATION},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        QTemporaryDir Dir;
        const QString Xml = Dir.filePath("kiosks.xml");
        TSimProcess Sim(
            {"--kiosk", "tasks=0", "--tls", Case.Cert + "," + Case.Key, "--write-kiosks-xml", Xml});
        ASSERT_TRUE(Sim.Ready);
        ASSERT_TRUE(Sim.Urls[0].startsWith("https://127.0.0.1:")) << Sim.Urls[0].toStdString();
        // Read as soon as the simulator is ready, so the file must be complete by then. Its
        // address has to carry the https scheme and the port in use.
        QFile File(Xml);
        ASSERT_TRUE(File.open(QIODevice::ReadOnly));
        EXPECT_TRUE(File.readAll().contains("<url>" + Sim.Urls[0].toUtf8() + "</url>"));

        QString Url = Sim.Urls[0] + "/status";
        // Changes only the host name the client checks; the port and so the kiosk reached stay the
        // same.
        Url.replace("127.0.0.1", QString::fromLatin1(Case.Host));
        const TCurlClient::TAnswer Answer = TCurlClient(Case.Trust).Get(Url);
        EXPECT_EQ(Answer.Code, Case.Expected) << curl_easy_strerror(Answer.Code);
        if (Case.Expected == CURLE_OK) {
            EXPECT_TRUE(SaysOk(Answer)) << Answer.Body;
        }
        // Plain HTTP to an HTTPS kiosk gets no answer; the control port stays plain HTTP.
        QString Plain = Sim.Urls[0] + "/status";
        Plain.replace("https://", "http://");
        EXPECT_NE(TCurlClient().Get(Plain).Status, 200);
        // Two connections: the HTTPS attempt and the plain one. Both are accepted before anything
        // is verified, so they count even when the handshake fails. A request counts only if it
        // got through, giving 1 for the trusted cases and 0 for the rest.
        const TSimProcess::TCounters Counters = Sim.Counters(0);
        EXPECT_EQ(Counters.Connections, 2);
        EXPECT_EQ(Counters.Requests, Case.Expected == CURLE_OK ? 1 : 0);
    }
}
