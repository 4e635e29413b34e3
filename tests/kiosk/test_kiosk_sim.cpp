// The kiosk simulator as a separate process, polled by the real kiosk code.
#include "kiosk/decision.h"
#include "kiosk/execute_thread.h"
#include "kiosk/kiosk.h"
#include "kiosk/kiosk_list.h"
#include "platform/http_client.h"
#include "platform/json_utils.h"

#include "kiosk_test_support.h"

#include <QImage>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace KioskTest;

namespace {

// Starts kiosk_sim with the given arguments and reads the kiosks' and the control port's URLs.
class TSimProcess {
public:
    explicit TSimProcess(const QStringList& Arguments) {
        Process.setProgram(QStringLiteral(KIOSK_SIM));
        Process.setArguments(Arguments);
        Process.start();
        if (!Process.waitForStarted(10000))
            return;
        QByteArray Out;
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!Out.contains("ready\n") && std::chrono::steady_clock::now() < Deadline &&
               Process.state() == QProcess::Running) {
            Process.waitForReadyRead(200);
            Out += Process.readAllStandardOutput();
        }
        for (const QByteArray& Line : Out.split('\n')) {
            const QList<QByteArray> Parts = Line.split(' ');
            if (Parts.size() >= 3 && Parts[0] == "kiosk")
                Urls << QString::fromUtf8(Parts[2]);
            else if (Parts.size() >= 2 && Parts[0] == "control")
                Control = QString::fromUtf8(Parts[1]);
        }
        Ready = Out.contains("ready\n");
    }
    ~TSimProcess() {
        if (Process.state() == QProcess::Running) {
            Platform::THttpClient().Post(Control + QStringLiteral("/_sim/quit"), "{}");
            if (!Process.waitForFinished(10000)) {
                Process.kill();
                Process.waitForFinished(5000);
            }
        }
    }
    QByteArray Get(const QString& Path) const {
        return Platform::THttpClient().Get(Control + Path).Body;
    }
    int Post(const QString& Path) const {
        return static_cast<int>(Platform::THttpClient().Post(Control + Path, "{}").StatusCode);
    }
    QByteArray Output() {
        Process.waitForReadyRead(100);
        return Seen += Process.readAllStandardOutput();
    }

    QProcess Process;
    QStringList Urls;
    QString Control;
    bool Ready = false;
    QByteArray Seen;
};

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

} // namespace

TEST(KioskSim, HelpExplainsItself) {
    QProcess Process;
    Process.start(QStringLiteral(KIOSK_SIM), {QStringLiteral("--help")});
    ASSERT_TRUE(Process.waitForFinished(20000));
    EXPECT_EQ(Process.exitCode(), 0);
    const QString Help = QString::fromUtf8(Process.readAllStandardOutput());
    for (const char* Word :
         {"--kiosks", "--kiosk", "--control-port", "--write-kiosks-xml", "refuse", "hang",
          "delay=", "html", "malformed", "charset=", "numeric-ids", "/_sim/decisions", "127.0.0.1"})
        EXPECT_TRUE(Help.contains(QString::fromLatin1(Word))) << Word;

    QProcess Bad;
    Bad.start(QStringLiteral(KIOSK_SIM), {QStringLiteral("--kiosk"), QStringLiteral("colour=red")});
    ASSERT_TRUE(Bad.waitForFinished(20000));
    EXPECT_EQ(Bad.exitCode(), 2);
}

TEST(KioskSim, PolledTasksAndDecisionsEndToEnd) {
    TProgramFolder Folder;
    TSimProcess Sim({"--kiosk", "interval=0,hold=200", "--kiosk",
                     "charset=windows-1251,numeric-ids,interval=0,hold=200", "--write-kiosks-xml",
                     Folder.Path() + "/kiosks.xml"});
    ASSERT_TRUE(Sim.Ready);
    ASSERT_EQ(Sim.Urls.size(), 2);
    auto Host = std::make_shared<TRecordingHost>();
    auto List = std::make_shared<TKioskList>();
    auto Thread = std::make_shared<TExecuteThread>();
    Thread->LogManager = &Folder.Log();
    Thread->MainForm = Host;
    Thread->Kiosks = List;
    Thread->Start();
    ASSERT_TRUE(WaitUntil([&] { return Host->Queue().size() >= 2; }, 20000));
    Thread->Terminate();
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const auto& K : List->Items())
                if (!K->RequestFinished())
                    return false;
            return Thread->Finished();
        },
        20000));
    ASSERT_EQ(List->Count(), 2);
    EXPECT_EQ(List->At(0)->Name, QStringLiteral("Киоск 1"));

    bool SawNumeric = false;
    for (int I = 0; I < 2; ++I) {
        const TTask Task = Host->QueuedTask(I);
        SCOPED_TRACE(Task.Id.toStdString());
        // Cyrillic full names, whichever charset the kiosk used.
        EXPECT_TRUE(Task.Name.contains(QRegularExpression(QStringLiteral("^[А-ЯЁ][а-яё]+ [А-ЯЁ]"))))
            << Task.Name.toStdString();
        SawNumeric |= QRegularExpression(QStringLiteral("^\\d{20}$")).match(Task.Id).hasMatch();
        // Two real JPEG photos.
        const auto Data = Platform::ParseJson(Task.Value);
        ASSERT_NE(Data, nullptr);
        const rapidjson::Value* Images = Platform::FindJsonMember(*Data, "images");
        ASSERT_TRUE(Images && Images->IsArray() && Images->Size() == 2);
        for (const auto& Image : Images->GetArray()) {
            const QByteArray Jpeg = QByteArray::fromBase64(Image.GetString());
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
    ASSERT_EQ(First.Kiosk, List->At(0).get());
    ASSERT_EQ(Second.Kiosk, List->At(1).get());
    Platform::THttpClient Client;
    for (const auto& [Task, Action, Operator] :
         {std::tuple{First, "accept", QStringLiteral("Оператор/1")},
          std::tuple{Second, "reject", QString()}}) {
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
    EXPECT_TRUE(WaitUntil([&] { return Sim.Output().contains("decision kiosk 1"); }));
    EXPECT_TRUE(Sim.Seen.contains("action=accept"));

    // A decided task is gone: fetching it by id answers "{}" and withdraws it on the console.
    auto Kiosk = List->At(0);
    ASSERT_EQ(Kiosk->ActiveTaskId, First.Id);
    Kiosk->GetTask();
    EXPECT_TRUE(Kiosk->ActiveTaskId.isEmpty());
    EXPECT_TRUE(Host->Events().contains("clear " + First.Id));
}

TEST(KioskSim, Misbehaviours) {
    TProgramFolder Folder;
    TSimProcess Sim({"--all", "interval=0", "--kiosk", "status=OK", "--kiosk", "html", "--kiosk",
                     "malformed", "--kiosk", "tasks=0,spaced", "--kiosk", "refuse", "--kiosk",
                     "delay=3000", "--kiosk", "matched=absent"});
    ASSERT_TRUE(Sim.Ready);
    ASSERT_EQ(Sim.Urls.size(), 7);
    auto Host = std::make_shared<TRecordingHost>();
    std::vector<std::shared_ptr<TKiosk>> Kiosks;
    for (int I = 0; I < 7; ++I) {
        Kiosks.push_back(MakeKiosk(Host, Folder, Sim.Urls[I], QStringLiteral("К%1").arg(I)));
        Kiosks.back()->ActiveTaskId = "old";
    }
    Kiosks[5]->ResponseTimeoutMs = 300;
    for (auto& Kiosk : Kiosks) {
        Kiosk->GetStatus();
        Kiosk->GetTask();
    }
    const QStringList Messages = Folder.Messages();
    const auto Has = [&](const QString& Prefix) {
        return std::any_of(Messages.begin(), Messages.end(),
                           [&](const QString& M) { return M.startsWith(Prefix); });
    };
    // status not "ok"
    EXPECT_TRUE(Has(QStringLiteral("К0 не отвечает на пинг. Вернулся ответ: {\"status\":\"OK\"")));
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
    EXPECT_TRUE(Kiosks[4]->ActiveTaskId.isEmpty());
    // slower than the time-out: the status check paints red, the task fetch changes nothing
    EXPECT_EQ(Host->Color(5), KioskColors::FAILURE);
    EXPECT_EQ(Kiosks[5]->ActiveTaskId, "old");
    EXPECT_FALSE(Has(QStringLiteral("Получили ошибку от киоска К5")));
    // the old id is unknown to the simulator ("{}"), so the next fetch brings a task without
    // "matched"
    Kiosks[6]->GetTask();
    EXPECT_FALSE(Kiosks[6]->ActiveTaskId.isEmpty());
    bool Found = false;
    for (int I = 0; I < Host->Queue().size(); ++I)
        if (Host->QueuedTask(I).Kiosk == Kiosks[6].get()) {
            Found = true;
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
    Kiosk->GetTask();
    EXPECT_TRUE(Folder.Messages().isEmpty());
    ASSERT_EQ(Sim.Post("/_sim/kiosk/0?refuse=1"), 200);
    Kiosk->GetTask();
    Kiosk->GetTask();
    ASSERT_EQ(Sim.Post("/_sim/kiosk/0?refuse=0"), 200);
    Kiosk->GetTask();
    const QStringList Messages = Folder.Messages();
    ASSERT_EQ(Messages.size(), 2) << Messages.join('\n').toStdString();
    EXPECT_TRUE(Messages[0].startsWith(QStringLiteral("Получили ошибку от киоска К - ")));
    EXPECT_EQ(Messages[1], QStringLiteral("Соединение с киоском К установлено"));
    EXPECT_EQ(Sim.Post("/_sim/kiosk/9?refuse=1"), 404);
    EXPECT_EQ(Sim.Post("/_sim/kiosk/0?colour=red"), 400);

    // hang holds a request until it is switched off again
    ASSERT_EQ(Sim.Post("/_sim/kiosk/0?hang=1"), 200);
    std::atomic<bool> Done{false};
    std::thread Poll([&] {
        Kiosk->GetStatus();
        Done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(Done);
    ASSERT_EQ(Sim.Post("/_sim/kiosk/0?hang=0"), 200);
    EXPECT_TRUE(WaitUntil([&] { return Done.load(); }));
    Poll.join();
    EXPECT_EQ(Host->Color(0), KioskColors::HEALTHY);
}

TEST(KioskSim, TaskKeptUntilDecidedOrWithdrawn) {
    TProgramFolder Folder;
    TSimProcess Sim({"--kiosk", "interval=0,hold=100"});
    ASSERT_TRUE(Sim.Ready);
    auto Host = std::make_shared<TRecordingHost>();
    auto Kiosk = MakeKiosk(Host, Folder, Sim.Urls[0], QStringLiteral("К"));
    Kiosk->GetTask();
    const QString Id = Kiosk->ActiveTaskId;
    ASSERT_FALSE(Id.isEmpty());
    Kiosk->GetTask(); // still pending: held, then an answer the console ignores
    EXPECT_EQ(Kiosk->ActiveTaskId, Id);
    EXPECT_EQ(Host->Queue().size(), 1);
    ASSERT_EQ(Sim.Post("/_sim/kiosk/0/withdraw"), 200);
    Kiosk->GetTask();
    EXPECT_TRUE(Kiosk->ActiveTaskId.isEmpty());
    EXPECT_TRUE(Host->Queue().isEmpty());
    Kiosk->GetTask(); // the next task
    EXPECT_FALSE(Kiosk->ActiveTaskId.isEmpty());
    EXPECT_NE(Kiosk->ActiveTaskId, Id);
}
