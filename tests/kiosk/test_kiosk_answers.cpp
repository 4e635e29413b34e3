#include "kiosk/kiosk_answers.h"
#include "kiosk/poll_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace KioskAnswers;

namespace {

const QString NAME = QStringLiteral("Киоск 7");
const QString PING = NAME + QStringLiteral(" не отвечает на пинг. Вернулся ответ: ");

// The -1 says that the text carries no cut marker. Lines that are cut give the position where the
// marker starts instead, such as PING.size() + 15 for a 15-byte body.
TLine Ordinary(const QString& Text) {
    return {Text, false, -1};
}

// One status answer and what it means.
struct TStatusCase {
    const char* Title;
    QByteArray Body;
    QByteArray Type;
    // -1 when the body is complete; otherwise the number of bytes read before reading stopped,
    // which may exceed the size of Body: 80000 against a body of 15.
    qint64 Received;
    TColor Color;
    TVerdict Verdict;
    bool Ok;
    std::vector<TLine> Lines;
};

TEST(KioskAnswers, StatusAnswersAsOutcomes) {
    const QByteArray Big(70000, 'x');
    const QString BigStart = QString(2000, QLatin1Char('x'));
    const std::vector<TStatusCase> Cases = {
        {"ok",
         R"({"status":"ok"})",
         "application/json",
         -1,
         TColor::HealthyUnlessTask,
         TVerdict::Answered,
         true,
         {}},
        {"ok with spaces and more members",
         R"( {"a":1, "status" : "ok"} )",
         "",
         -1,
         TColor::HealthyUnlessTask,
         TVerdict::Answered,
         true,
         {}},
        {"busy",
         R"({"status":"busy"})",
         "application/json",
         -1,
         TColor::Failure,
         TVerdict::Answered,
         false,
         {Ordinary(PING + QStringLiteral(R"({"status":"busy"})"))}},
        {"no status member",
         R"({"state":"ok"})",
         "application/json",
         -1,
         TColor::Failure,
         TVerdict::Answered,
         false,
         {Ordinary(QStringLiteral("Ошибка определения значения поля status объекта JSON")),
          Ordinary(PING + QStringLiteral(R"({"state":"ok"})"))}},
        {"an error page, trimmed",
         "\r\n  <html>down</html>\n",
         "text/html",
         -1,
         TColor::Failure,
         TVerdict::Answered,
         false,
         {Ordinary(PING + QStringLiteral("<html>down</html>"))}},
        {"empty", "", "", -1, TColor::Failure, TVerdict::Answered, false, {Ordinary(PING)}},
        {"windows-1251",
         "\xce\xea",
         "text/plain; charset=windows-1251",
         -1,
         TColor::Failure,
         TVerdict::Answered,
         false,
         {Ordinary(PING + QStringLiteral("Ок"))}},
        {"ok, but cut at the cap",
         R"({"status":"ok"})",
         "application/json",
         80000,
         TColor::Failure,
         TVerdict::Answered,
         false,
         {{PING + QStringLiteral(R"({"status":"ok"})") +
               QStringLiteral(" …[ответ больше 15 байт, чтение прервано после 80000 байт]"),
           false, PING.size() + 15}}},
        {"a big page cut at the cap",
         Big,
         "text/plain",
         1048576,
         TColor::Failure,
         TVerdict::Answered,
         false,
         {{PING + BigStart +
               QStringLiteral(" …[ответ больше 70000 байт, чтение прервано после 1048576 байт]"),
           false, PING.size() + 2000}}},
    };
    for (const TStatusCase& Case : Cases) {
        SCOPED_TRACE(Case.Title);
        const TOutcome Outcome = JudgeStatus(NAME, Case.Body, Case.Type, Case.Received);
        EXPECT_EQ(Outcome.Color, Case.Color);
        EXPECT_EQ(Outcome.Verdict, Case.Verdict);
        EXPECT_EQ(Outcome.StatusOk, Case.Ok);
        EXPECT_EQ(Outcome.Lines, Case.Lines);
        EXPECT_EQ(Outcome.Task, TTaskChange::None);
        // The same answer is the same state of the repeat guard; another answer another one.
        EXPECT_EQ(Outcome.RepeatKey, TRepeatGuard::Digest(QByteArrayView(Case.Body)));
        EXPECT_NE(Outcome.RepeatKey, TRepeatGuard::Digest(QByteArrayView(Case.Body + " ")));
    }
}

TEST(KioskAnswers, FailedStatusRequestIsRedAndForgetsTheLastAnswer) {
    for (const bool TimedOut : {false, true}) {
        const TOutcome Outcome = JudgeStatusFailure(TimedOut);
        EXPECT_EQ(Outcome.Color, TColor::Failure);
        EXPECT_TRUE(Outcome.Lines.empty());
        EXPECT_TRUE(Outcome.RepeatReset);
        // A time-out has waited already: no back-off of its own.
        EXPECT_EQ(Outcome.Verdict, TimedOut ? TVerdict::None : TVerdict::Unreached);
    }
}

// One task answer, the kiosk's state it meets, and what it means.
struct TTaskCase {
    const char* Title;
    QString ActiveId;
    // Whether the window still has the task that ActiveId names. The two are separate because the
    // window can drop a task while the kiosk keeps offering it.
    bool Held;
    QByteArray Body;
    QByteArray Type;
    TColor Color;
    TVerdict Verdict;
    // Follows from ActiveId, Held and the offered id. For an offered 7: active 7 and held gives
    // None, active 6 and held gives Replace, and whatever is active but not held gives Show.
    TTaskChange Change;
    TTaskFields Task;
    std::vector<TLine> Lines;
    bool RepeatReset;
    QString RepeatState; // the text whose digest the guard enters; empty: the body's
};

QString NewTaskLine(const QString& Id) {
    return QStringLiteral("Получили новое задание от киоска ") + NAME + QStringLiteral(" (") + Id +
           QStringLiteral(")");
}

QString ParseLine(const QString& Error) {
    return QStringLiteral("Ошибка парсинга JSON от киоска ") + NAME + QStringLiteral(" - ") + Error;
}

TEST(KioskAnswers, TaskAnswersAsOutcomes) {
    const QByteArray Task7 = R"({"id":"7","name":"Иванов","data":"{}","matched":true})";
    const TTaskFields Fields7{QStringLiteral("7"), QStringLiteral("Иванов"), QStringLiteral("{}"),
                              true};
    const std::vector<TTaskCase> Cases = {
        {"nothing to offer",
         "",
         false,
         "{}",
         "application/json",
         TColor::Unchanged,
         TVerdict::Answered,
         TTaskChange::Withdraw,
         {},
         {},
         false,
         "{}"},
        {"nothing, with spaces (parsed)",
         "7",
         true,
         " { } ",
         "application/json",
         TColor::Unchanged,
         TVerdict::Answered,
         TTaskChange::Withdraw,
         {},
         {},
         false,
         "{}"},
        {"nothing, in a named charset",
         "",
         false,
         "{}",
         "application/json; charset=utf-8",
         TColor::Unchanged,
         TVerdict::Answered,
         TTaskChange::Withdraw,
         {},
         {},
         false,
         "{}"},
        {"a new task",
         "",
         false,
         Task7,
         "application/json",
         TColor::TaskReceived,
         TVerdict::Answered,
         TTaskChange::Show,
         Fields7,
         {Ordinary(NewTaskLine("7"))},
         true,
         "task 7"},
        {"the task the window holds, again",
         "7",
         true,
         Task7,
         "application/json",
         TColor::TaskReceived,
         TVerdict::Answered,
         TTaskChange::None,
         Fields7,
         {Ordinary(NewTaskLine("7"))},
         false,
         "task 7"},
        {"the same id, no longer held: queued anew",
         "7",
         false,
         Task7,
         "application/json",
         TColor::TaskReceived,
         TVerdict::Answered,
         TTaskChange::Show,
         Fields7,
         {Ordinary(NewTaskLine("7"))},
         true,
         "task 7"},
        {"another id while the window holds one",
         "6",
         true,
         Task7,
         "application/json",
         TColor::TaskReceived,
         TVerdict::Answered,
         TTaskChange::Replace,
         Fields7,
         {Ordinary(NewTaskLine("7"))},
         true,
         "task 7"},
        {"another id, the old one gone from the window",
         "6",
         false,
         Task7,
         "application/json",
         TColor::TaskReceived,
         TVerdict::Answered,
         TTaskChange::Show,
         Fields7,
         {Ordinary(NewTaskLine("7"))},
         true,
         "task 7"},
        {"a numeric id and no name",
         "",
         false,
         R"({"id":12,"data":"d"})",
         "application/json",
         TColor::TaskReceived,
         TVerdict::Answered,
         TTaskChange::Show,
         {QStringLiteral("12"), QString(), QStringLiteral("d"), false},
         {Ordinary(QStringLiteral("Ошибка определения значения поля name объекта JSON")),
          Ordinary(NewTaskLine("12"))},
         true,
         "task 12"},
        {"not an object",
         "7",
         true,
         "[1,2]",
         "application/json",
         TColor::Failure,
         TVerdict::Answered,
         TTaskChange::None,
         {},
         {{ParseLine(QStringLiteral("Ответ не является объектом JSON")), true, -1}},
         false,
         ""},
        {"not JSON",
         "7",
         true,
         "<html>",
         "text/html",
         TColor::Unchanged,
         TVerdict::Answered,
         TTaskChange::None,
         {},
         {},
         false,
         "-"},
        {"empty body",
         "7",
         true,
         "",
         "",
         TColor::Unchanged,
         TVerdict::Answered,
         TTaskChange::None,
         {},
         {},
         false,
         "-"},
    };
    for (const TTaskCase& Case : Cases) {
        SCOPED_TRACE(Case.Title);
        const TTaskContext Kiosk{NAME, Case.ActiveId, Case.Held, QString()};
        const TOutcome Outcome = JudgeTask(Kiosk, Case.Body, Case.Type);
        EXPECT_EQ(Outcome.Color, Case.Color);
        EXPECT_EQ(Outcome.Verdict, Case.Verdict);
        EXPECT_EQ(Outcome.Task, Case.Change);
        if (Case.Change == TTaskChange::Show || Case.Change == TTaskChange::Replace ||
            Case.Color == TColor::TaskReceived) {
            EXPECT_EQ(Outcome.NewTask, Case.Task);
        }
        EXPECT_EQ(Outcome.Lines, Case.Lines);
        EXPECT_EQ(Outcome.RepeatReset, Case.RepeatReset);
        if (Case.RepeatState == QStringLiteral("-"))
            EXPECT_FALSE(Outcome.RepeatKey.has_value());
        else if (Case.RepeatState.isEmpty())
            EXPECT_EQ(Outcome.RepeatKey, TRepeatGuard::Digest(QByteArrayView(Case.Body)));
        else
            EXPECT_EQ(Outcome.RepeatKey, TRepeatGuard::Digest(Case.RepeatState));
        EXPECT_FALSE(Outcome.LastError.has_value());
    }
}

TEST(KioskAnswers, TooManyValuesIsAParseErrorOnceSeen) {
    std::string Body = "[";
    for (int I = 0; I < 20000; ++I)
        Body += "0,";
    Body += "0]";
    const QByteArray Bytes = QByteArray::fromStdString(Body);
    const TOutcome Outcome = JudgeTask({NAME, QString(), false, QString()}, Bytes, "");
    ASSERT_EQ(Outcome.Lines.size(), 1u);
    EXPECT_TRUE(Outcome.Lines[0].Text.startsWith(ParseLine(QStringLiteral("В ответе больше "))));
    EXPECT_TRUE(Outcome.Lines[0].IsTech);
    EXPECT_EQ(Outcome.Color, TColor::Failure);
    EXPECT_EQ(Outcome.Verdict, TVerdict::Answered);
    EXPECT_EQ(Outcome.RepeatKey, TRepeatGuard::Digest(QByteArrayView(Bytes)));
}

// A failed task request: red, the task withdrawn, its line only when the error is new.
struct TFailureCase {
    const char* Title;
    QString LastError;
    QString Error;
    bool TimedOut;
    bool Line;
};

TEST(KioskAnswers, FailedTaskRequestsAsOutcomes) {
    const QString Refused = QStringLiteral("Couldn't connect to server");
    const std::vector<TFailureCase> Cases = {
        {"a new error", "", Refused, false, true},
        {"the lasting error again", Refused, Refused, false, false},
        {"another error", QStringLiteral("Timeout"), Refused, false, true},
    };
    for (const TFailureCase& Case : Cases) {
        SCOPED_TRACE(Case.Title);
        const TOutcome Outcome =
            JudgeTaskFailure({NAME, QStringLiteral("7"), true, Case.LastError}, Case.Error, false);
        EXPECT_EQ(Outcome.Color, TColor::Failure);
        EXPECT_EQ(Outcome.Verdict, TVerdict::Unreached);
        EXPECT_EQ(Outcome.Task, TTaskChange::Withdraw);
        EXPECT_EQ(Outcome.LastError, Case.Error);
        EXPECT_EQ(Outcome.RepeatKey, TRepeatGuard::Digest(QStringLiteral("error ") + Case.Error));
        std::vector<TLine> Lines;
        if (Case.Line)
            Lines.push_back(Ordinary(QStringLiteral("Получили ошибку от киоска ") + NAME +
                                     QStringLiteral(" - ") + Case.Error));
        EXPECT_EQ(Outcome.Lines, Lines);
    }
    // A time-out changes nothing.
    const TOutcome Waited = JudgeTaskFailure({NAME, QStringLiteral("7"), true, ""}, Refused, true);
    EXPECT_EQ(Waited.Color, TColor::Unchanged);
    EXPECT_EQ(Waited.Verdict, TVerdict::None);
    EXPECT_EQ(Waited.Task, TTaskChange::None);
    EXPECT_TRUE(Waited.Lines.empty());
    EXPECT_FALSE(Waited.LastError.has_value());
}

// Whether the kiosk waits before its next poll: only when it could not be reached. An answer of
// any kind, a wrong one too, keeps it at its pace; of the task answers only one understood (a
// task, or nothing to offer) ends a lasting request error.
TEST(KioskAnswers, OnlyAKioskThatGaveNoAnswerWaits) {
    const QString Refused =
        QStringLiteral("(7) Failed to connect to 127.0.0.1 port 9: Couldn't connect to server");
    const TTaskContext Kiosk{NAME, QStringLiteral("7"), true, Refused};
    const QByteArray Page = "<html><body>502 Bad Gateway</body></html>";
    const struct {
        const char* Title;
        TOutcome Outcome;
        TVerdict Verdict;
        bool Understood;
    } Cases[] = {
        {"status ok", JudgeStatus(NAME, R"({"status":"ok"})", "application/json"),
         TVerdict::Answered, false},
        {"status busy", JudgeStatus(NAME, R"({"status":"busy"})", "application/json"),
         TVerdict::Answered, false},
        {"status an error page", JudgeStatus(NAME, Page, "text/html"), TVerdict::Answered, false},
        {"status empty", JudgeStatus(NAME, "", ""), TVerdict::Answered, false},
        {"status over the cap", JudgeStatus(NAME, QByteArray(65536, 'x'), "text/html", 200000),
         TVerdict::Answered, false},
        {"status request refused", JudgeStatusFailure(false), TVerdict::Unreached, false},
        {"status request timed out", JudgeStatusFailure(true), TVerdict::None, false},
        {"task: nothing to offer", JudgeTask(Kiosk, "{}", "application/json"), TVerdict::Answered,
         true},
        {"task: a task", JudgeTask(Kiosk, R"({"id":"8","name":"N","data":"{}"})", ""),
         TVerdict::Answered, true},
        {"task: an error page", JudgeTask(Kiosk, Page, "text/html"), TVerdict::Answered, false},
        {"task: broken JSON", JudgeTask(Kiosk, R"({"id":)", "application/json"), TVerdict::Answered,
         false},
        {"task: empty", JudgeTask(Kiosk, "", ""), TVerdict::Answered, false},
        {"task: not an object", JudgeTask(Kiosk, "[1]", "application/json"), TVerdict::Answered,
         false},
        {"task: a body that could not be read", JudgeUnreadableTask(Kiosk, "bad_alloc"),
         TVerdict::Answered, false},
        {"task request refused", JudgeTaskFailure(Kiosk, Refused, false), TVerdict::Unreached,
         false},
        {"task request timed out", JudgeTaskFailure(Kiosk, QStringLiteral("(28) Timeout"), true),
         TVerdict::None, false},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Title);
        EXPECT_EQ(Case.Outcome.Verdict, Case.Verdict);
        EXPECT_EQ(Case.Outcome.Understood, Case.Understood);
    }
}

// A task answer whose body could not be read is handled as a failed request in all but the
// back-off: red, the task withdrawn, its error the lasting one, logged once per text.
TEST(KioskAnswers, UnreadableTaskAnswerIsAFailedRequestFromAKioskThatAnswered) {
    const QString Error = QStringLiteral("bad_alloc");
    for (const QString& LastError : {QString(), Error}) {
        SCOPED_TRACE(LastError.toStdString());
        const TTaskContext Kiosk{NAME, QStringLiteral("7"), true, LastError};
        const TOutcome Unreadable = JudgeUnreadableTask(Kiosk, Error);
        const TOutcome Failed = JudgeTaskFailure(Kiosk, Error, false);
        EXPECT_EQ(Unreadable.Color, TColor::Failure);
        EXPECT_EQ(Unreadable.Task, TTaskChange::Withdraw);
        EXPECT_EQ(Unreadable.Lines, Failed.Lines);
        EXPECT_EQ(Unreadable.Lines.size(), LastError.isEmpty() ? 1u : 0u);
        EXPECT_EQ(Unreadable.LastError, Error);
        EXPECT_EQ(Unreadable.RepeatKey, Failed.RepeatKey);
    }
}

} // namespace
