// Kiosks that misbehave on purpose, each polled several times as the request thread polls it:
// what is logged (and how often), whether the answer is refused, what the window is told, and
// how long the kiosk must wait before its next poll.
#include "kiosk/kiosk.h"
#include "platform/http_client.h"

#include "kiosk_test_support.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

using namespace KioskTest;

namespace {

const QString NAME = QStringLiteral("Киоск 9");
const std::string OK = R"({"status":"ok"})";

struct THostileCase {
    const char* Title;
    // Answers to the status check and the task fetch; Poll is 0, 1, 2 ...
    std::function<std::string(int Poll)> Status;
    std::function<std::string(int Poll)> Task;
    bool Refused = false;
    // After three polls:
    int Lines;         // log lines written
    int TechLines;     // of which technical
    QString LineStart; // every line starts so (empty: not checked)
    int BackoffMs;     // the kiosk's pause before its next poll (only a kiosk not reached waits)
    int Queued;        // tasks handed to the window
    quint32 Color;     // the circle's colour
};

std::string Repeat(const std::string& Piece, size_t Bytes) {
    std::string Out;
    Out.reserve(Bytes + Piece.size());
    while (Out.size() < Bytes)
        Out += Piece;
    return Out;
}

std::string Zeros(size_t Bytes) {
    std::string Out = "[0";
    Out.reserve(Bytes + 4);
    while (Out.size() + 2 < Bytes)
        Out += ",0";
    return Out + "]";
}

int ClosedPort() {
    TTestServer Server;
    return Server.Port();
}

void Poll(TKiosk& Kiosk) {
    Kiosk.BeginPoll();
    Kiosk.GetStatus();
    Kiosk.GetTask();
    Kiosk.EndPoll();
}

const THostileCase Cases[] = {
    {"refused (switched off)", nullptr, nullptr, true, 1, 0,
     QStringLiteral("Получили ошибку от киоска ") + NAME, 2000, 0, KioskColors::FAILURE},
    {"status of 1 MiB of [0,0,...] (over the status cap): its beginning, once",
     [](int) { return Zeros(1 << 20); }, [](int) { return std::string("{}"); }, false, 1, 0,
     NAME + QStringLiteral(" не отвечает на пинг. Вернулся ответ: [0,0,0"), 0, 0,
     KioskColors::FAILURE},
    {"status 1", [](int) { return std::string("1"); }, [](int) { return std::string("{}"); }, false,
     2, 0, QString(), 0, 0, KioskColors::FAILURE},
    {"the same error page every time",
     [](int) { return std::string("<html><body>Ошибка 500</body></html>"); },
     [](int) { return std::string("{}"); }, false, 1, 0,
     NAME + QStringLiteral(" не отвечает на пинг. Вернулся ответ: <html>"), 0, 0,
     KioskColors::FAILURE},
    {"another 60 KiB non-JSON status every time",
     [](int P) { return Repeat("сбой " + std::to_string(P) + " ", 60 * 1024); },
     [](int) { return std::string("{}"); }, false, 3, 0,
     NAME + QStringLiteral(" не отвечает на пинг. Вернулся ответ: сбой "), 0, 0,
     KioskColors::FAILURE},
    {"task [1]", [](int) { return OK; }, [](int) { return std::string("[1]"); }, false, 1, 1,
     QStringLiteral("Ошибка парсинга JSON от киоска ") + NAME, 0, 0, KioskColors::FAILURE},
    {"task of 1 MiB of [0,0,...] (over the token budget)", [](int) { return OK; },
     [](int) { return Zeros(1 << 20); }, false, 1, 1,
     QStringLiteral("Ошибка парсинга JSON от киоска ") + NAME, 0, 0, KioskColors::FAILURE},
    {"task without a name, repeated at every fetch", [](int) { return OK; },
     [](int) { return std::string(R"({"id":"r-1","data":"{}"})"); }, false, 2, 0, QString(), 0, 1,
     KioskColors::TASK_RECEIVED},
    {"broken JSON in the task answer", [](int) { return OK; },
     [](int) { return std::string("{\"id\":"); }, false, 0, 0, QString(), 0, 0,
     KioskColors::HEALTHY},
    {"healthy", [](int) { return OK; }, [](int) { return std::string("{}"); }, false, 0, 0,
     QString(), 0, 0, KioskColors::HEALTHY},
};

class HostileKiosk : public ::testing::TestWithParam<THostileCase> {};

void PrintTo(const THostileCase& Case, std::ostream* Out) {
    *Out << Case.Title;
}

} // namespace

TEST_P(HostileKiosk, ThreePolls) {
    const THostileCase& Case = GetParam();
    TProgramFolder Folder;
    auto Host = std::make_shared<TRecordingHost>();
    std::atomic<int> StatusPolls{0}, TaskPolls{0};
    TTestServer Server([&](const httplib::Request& Request, httplib::Response& Response) {
        if (Request.path == "/status")
            Response.set_content(Case.Status(StatusPolls++), "text/plain; charset=utf-8");
        else
            Response.set_content(Case.Task(TaskPolls++), "application/json");
    });
    auto Kiosk = std::make_shared<TKiosk>(Host);
    Kiosk->LogManager = &Folder.Log();
    Kiosk->Name = NAME;
    Kiosk->URL =
        Case.Refused ? QStringLiteral("http://127.0.0.1:%1").arg(ClosedPort()) : Server.Url();
    for (int I = 0; I < 3; ++I)
        Poll(*Kiosk);

    const QStringList Messages = Folder.Messages();
    EXPECT_EQ(Messages.size(), Case.Lines) << Messages.join('\n').left(3000).toStdString();
    if (!Case.LineStart.isEmpty()) {
        for (const QString& Line : Messages)
            EXPECT_TRUE(Line.startsWith(Case.LineStart)) << Line.left(200).toStdString();
    }
    // Nothing of a kiosk's text takes more than 2,000 characters of a line, plus the marker.
    for (const QString& Line : Messages)
        EXPECT_LE(Line.size(), 2200) << Line.left(200).toStdString();
    EXPECT_EQ(Kiosk->Poll.BackoffMs, Case.BackoffMs);
    EXPECT_EQ(Host->Queue().size(), Case.Queued);
    EXPECT_EQ(Host->Color(0), Case.Color);
    // Technical lines go to the mail path: at most once per kiosk state.
    int Tech = 0;
    for (const QString& Line : Messages)
        Tech += Line.startsWith(QStringLiteral("Ошибка парсинга JSON")) ? 1 : 0;
    EXPECT_EQ(Tech, Case.TechLines);
}

INSTANTIATE_TEST_SUITE_P(Answers, HostileKiosk, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<THostileCase>& Info) {
                             return "Case" + std::to_string(Info.index);
                         });

TEST(HostileKioskLines, LongTextIsCutWithItsFullLength) {
    TProgramFolder Folder;
    auto Host = std::make_shared<TRecordingHost>();
    const std::string Page(50000, 'x');
    TTestServer Server([&](const httplib::Request&, httplib::Response& Response) {
        Response.set_content(Page, "text/html");
    });
    auto Kiosk = std::make_shared<TKiosk>(Host);
    Kiosk->LogManager = &Folder.Log();
    Kiosk->Name = NAME;
    Kiosk->URL = Server.Url();
    Kiosk->GetStatus();
    const QStringList Messages = Folder.Messages();
    ASSERT_EQ(Messages.size(), 1);
    const QString Prefix = NAME + QStringLiteral(" не отвечает на пинг. Вернулся ответ: ");
    EXPECT_EQ(Messages[0], Prefix + QString(2000, QLatin1Char('x')) +
                               QStringLiteral(" …[всего 50000 символов]"));
}

TEST(HostileKioskLines, ControlCharactersReachTheFileAsEscapes) {
    TProgramFolder Folder;
    auto Host = std::make_shared<TRecordingHost>();
    static const char Raw[] = "x\x1b[2J\x1b]0;pwned\x07 a\0b \u2028c\u2029 \xc2\x9b"
                              "31m\tz";
    const std::string Evil(Raw, sizeof(Raw) - 1);
    TTestServer Server([&](const httplib::Request& Request, httplib::Response& Response) {
        if (Request.path == "/status")
            Response.set_content(std::string(Evil.data(), Evil.size()), "text/plain");
        else
            Response.set_content("{\"id\":\"t\\u001b[31m\",\"data\":\"\",\"name\":\"n\"}",
                                 "application/json");
    });
    auto Kiosk = std::make_shared<TKiosk>(Host);
    Kiosk->LogManager = &Folder.Log();
    Kiosk->Name = NAME;
    Kiosk->URL = Server.Url();
    Poll(*Kiosk);
    QFile File(Folder.Log().CurrentLogFileName());
    ASSERT_TRUE(File.open(QIODevice::ReadOnly));
    const QByteArray Bytes = File.readAll();
    EXPECT_FALSE(Bytes.contains('\x1b'));
    EXPECT_FALSE(Bytes.contains('\x07'));
    EXPECT_FALSE(Bytes.contains(QByteArray("\0", 1)));
    EXPECT_FALSE(Bytes.contains("\xe2\x80\xa8"));
    EXPECT_FALSE(Bytes.contains("\xe2\x80\xa9"));
    EXPECT_FALSE(Bytes.contains("\xc2\x9b"));
    EXPECT_TRUE(Bytes.contains("x\\x1B[2J\\x1B]0;pwned\\x07 a\\x00b \\u2028c\\u2029 \\x9B31m\tz"))
        << Bytes.toStdString();
    EXPECT_TRUE(Bytes.contains("(t\\x1B[31m)"));
}

// A kiosk that answers its pending task again at every fetch: queued once, logged once. When
// the window has let it go (decided), the same answer queues it anew; another kiosk's task
// with the same id queues beside it.
TEST(HostileKioskTasks, RepeatedTaskIsQueuedOnce) {
    TProgramFolder Folder;
    auto Host = std::make_shared<TRecordingHost>();
    TTestServer Server([&](const httplib::Request& Request, httplib::Response& Response) {
        Response.set_content(Request.path == "/status" ? OK : TaskJson("17", "Иванов"),
                             "application/json");
    });
    std::shared_ptr<TKiosk> Kiosks[2];
    for (auto& Kiosk : Kiosks) {
        Kiosk = std::make_shared<TKiosk>(Host);
        Kiosk->LogManager = &Folder.Log();
        Kiosk->Name = NAME;
        Kiosk->URL = Server.Url();
    }
    for (int I = 0; I < 5; ++I)
        Poll(*Kiosks[0]);
    EXPECT_EQ(Host->Queue(), QStringList{"17"});
    EXPECT_EQ(Folder.Messages().filter(QStringLiteral("Получили новое задание")).size(), 1);
    Poll(*Kiosks[1]);
    EXPECT_EQ(Host->Queue(), (QStringList{"17", "17"}));
    // The window lets the first one go (the operator decided it); the kiosk offers it again.
    Host->ClearTask({Kiosks[0].get(), QStringLiteral("17")});
    Poll(*Kiosks[0]);
    EXPECT_EQ(Host->Queue(), (QStringList{"17", "17"}));
    EXPECT_EQ(Host->QueuedTask(1).Kiosk, Kiosks[0].get());
    EXPECT_EQ(Folder.Messages().filter(QStringLiteral("Получили новое задание")).size(), 3);
}

// A kiosk that cannot be reached poll after poll waits twice as long each time, up to 30 s. Its
// first answer ends the pauses, a wrong one too (an error page, not "ok", not JSON): it keeps
// its red, its line once and its lasting error, which only an answer understood ends.
TEST(HostileKioskBackoff, GrowsToThirtySecondsAndEndsWithAnyAnswer) {
    TProgramFolder Folder;
    auto Host = std::make_shared<TRecordingHost>();
    std::atomic<bool> Broken{true};
    TTestServer Server([&](const httplib::Request& Request, httplib::Response& Response) {
        if (Broken)
            Response.set_content(Request.path == "/status" ? "<html>502</html>" : "<html>",
                                 "text/html");
        else
            Response.set_content(Request.path == "/status" ? OK : "{}", "application/json");
    });
    auto Kiosk = std::make_shared<TKiosk>(Host);
    Kiosk->LogManager = &Folder.Log();
    Kiosk->Name = NAME;
    Kiosk->URL = QStringLiteral("http://127.0.0.1:%1").arg(ClosedPort());
    QList<int> Pauses;
    for (int I = 0; I < 9; ++I) {
        Poll(*Kiosk);
        Pauses << Kiosk->Poll.BackoffMs;
    }
    EXPECT_EQ(Pauses, (QList<int>{500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
    const auto Now = std::chrono::steady_clock::now();
    EXPECT_FALSE(Kiosk->DueAt(Now));
    EXPECT_TRUE(Kiosk->DueAt(Now + std::chrono::seconds(31)));
    const QString Refusal = Kiosk->LastError;
    ASSERT_FALSE(Refusal.isEmpty());

    // It answers again, wrongly: polled at once, poll after poll.
    Kiosk->URL = Server.Url();
    for (int I = 0; I < 3; ++I) {
        Poll(*Kiosk);
        EXPECT_EQ(Kiosk->Poll.BackoffMs, 0);
        EXPECT_TRUE(Kiosk->DueAt(std::chrono::steady_clock::now()));
    }
    EXPECT_EQ(Host->Color(0), KioskColors::FAILURE);
    EXPECT_EQ(Kiosk->LastError, Refusal);
    EXPECT_EQ(Folder.Messages(),
              (QStringList{QStringLiteral("Получили ошибку от киоска ") + NAME +
                               QStringLiteral(" - ") + Refusal,
                           NAME + QStringLiteral(" не отвечает на пинг. Вернулся ответ: "
                                                 "<html>502</html>")}));
    Broken = false;
    Poll(*Kiosk);
    EXPECT_EQ(Kiosk->Poll.BackoffMs, 0);
    EXPECT_TRUE(Kiosk->LastError.isEmpty());
    EXPECT_EQ(Folder.Messages().size(), 3);
    EXPECT_EQ(Folder.Messages().value(2),
              QStringLiteral("Соединение с киоском ") + NAME + QStringLiteral(" установлено"));
    EXPECT_EQ(Host->Color(0), KioskColors::HEALTHY);
}

// The pace: a poll is followed by the next one a pause after its start, except after a poll that
// withdrew a task; a back-off still holds then.
TEST(KioskPace, PauseAfterAPollNoneAfterAWithdrawal) {
    using TClock = std::chrono::steady_clock;
    TPollState Poll;
    Poll.PauseMs = 60000;
    Poll.Begin();
    Poll.Answered();
    Poll.End();
    EXPECT_FALSE(Poll.DueAt(TClock::now()));
    EXPECT_TRUE(Poll.DueAt(TClock::now() + std::chrono::seconds(61)));
    Poll.Begin();
    Poll.Answered();
    Poll.Withdrew();
    Poll.End();
    EXPECT_TRUE(Poll.DueAt(TClock::now()));
    Poll.Begin();
    Poll.Withdrew();
    Poll.Unreached();
    Poll.End();
    EXPECT_FALSE(Poll.DueAt(TClock::now()));
    EXPECT_EQ(Poll.BackoffMs, TPollState::FIRST_BACKOFF_MS);
    // Without a pace, a healthy kiosk is due at once.
    TPollState Unpaced;
    Unpaced.Begin();
    Unpaced.Answered();
    Unpaced.End();
    EXPECT_TRUE(Unpaced.DueAt(TClock::now()));
}
