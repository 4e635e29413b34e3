// "--stats --desk": the figures of a day across every console of a desk, read from the server.
#include "console/app/command_line.h"
#include "desk/desk_store.h"
#include "desk/postgres_server.h"
#include "platform/app_paths.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// ExitCode starts at -1, which differs from the codes 0, 1 and 2 expected below, so a run that
// gave no code cannot pass for one of them.
struct TAnswer {
    int ExitCode = -1;
    std::string Output;
    std::string Errors;
};

// Takes the stream over: it is closed here, so each stream can be read only once. The rewind is
// needed because the writer left the position at the end, and C also requires repositioning
// between writing and reading the same stream.
std::string ReadAll(std::FILE* File) {
    std::rewind(File);
    std::string Text;
    char Buffer[4096];
    size_t Got = 0;
    while ((Got = std::fread(Buffer, 1, sizeof(Buffer), File)) > 0) {
        Text.append(Buffer, Got);
    }
    std::fclose(File);
    return Text;
}

// Runs the command line inside the test process, with temporary files in place of the console's
// streams, so the output can be compared whole. The program name goes in front because argument 0
// is not an option.
TAnswer Answer(std::vector<const char*> Args) {
    Args.insert(Args.begin(), "tolmar_facematch");
    std::FILE* Out = std::tmpfile();
    std::FILE* Err = std::tmpfile();
    const std::optional<int> Code =
        CommandLine::Answer(static_cast<int>(Args.size()), Args.data(), Out, Err);
    TAnswer A;
    // No value becomes -1, so a command line that did not take the arguments up fails the code
    // check instead of looking like success.
    A.ExitCode = Code.value_or(-1);
    A.Output = ReadAll(Out);
    A.Errors = ReadAll(Err);
    return A;
}

// A decision's two journal lines, as a console writes them.
std::vector<QByteArray> Decision(const char* Task, const char* OperatorId, const char* Action,
                                 const char* DecidedSecond, const char* Outcome) {
    // The task is shown at 10:00:00.000 and decided at 10:00 plus DecidedSecond, so "04.500" makes
    // a decision of 4.5 seconds. The kiosk's verdict is fixed to true, which makes every "reject"
    // a decision against the kiosk.
    const QString First =
        QStringLiteral(R"({"shown":"2026-03-04T10:00:00.000+03:00","decided":"2026-03-04T10:00:)"
                       R"(%1+03:00","task":"%2","kiosk":"К1","operator_id":"%3","action":"%4",)"
                       R"("kiosk_verdict":true,"posted":false})")
            .arg(QString::fromLatin1(DecidedSecond), QString::fromLatin1(Task),
                 QString::fromLatin1(OperatorId), QString::fromLatin1(Action));
    QString Second = First;
    // The text searched for must match the end of the first line exactly; if the two drift apart,
    // replace() changes nothing and the second line carries no outcome. Only "delivered" sets
    // posted to true.
    Second.replace(QStringLiteral(R"("posted":false})"),
                   QStringLiteral(R"("posted":%1,"post_ms":120,"outcome":"%2","http_status":200})")
                       .arg(qstrcmp(Outcome, "delivered") == 0 ? QStringLiteral("true")
                                                               : QStringLiteral("false"),
                            QString::fromLatin1(Outcome)));
    return {First.toUtf8(), Second.toUtf8()};
}

class DeskStatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion here keeps the test body from running, so no test goes on without a
        // server.
        ASSERT_TRUE(Server.Problem().isEmpty()) << Server.Problem().toStdString();
        ASSERT_TRUE(Dir.isValid());
        Platform::SetExecutableFilePathForTesting(Dir.filePath(QStringLiteral("tolmar_facematch")));
    }
    // The path is process-wide and the temporary folder goes with the fixture, so it must not
    // carry over to the next test.
    void TearDown() override { Platform::SetExecutableFilePathForTesting(QString()); }

    // The parameter hides the member Server. Opening for writing truncates, so a second call in
    // one test replaces the earlier settings.
    void WriteSettings(const QString& Server) {
        QFile File(Dir.filePath(QStringLiteral("tolmar_facematch.ini")));
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
        File.write(QStringLiteral("[desk]\nserver=%1\nname=сводка\n").arg(Server).toUtf8());
    }

    static void Send(TDeskStore& Store, const std::vector<QByteArray>& Lines) {
        // Each line gets an id of its own, because the store keeps one row per id: a shared id
        // would drop a decision's second line.
        for (const QByteArray& Line : Lines) {
            Store.Journal(QUuid::createUuid().toString(QUuid::WithoutBraces), Line);
        }
    }

    TPostgresServer Server;
    QTemporaryDir Dir;
};

TEST_F(DeskStatsTest, PrintsTheDayOfEveryConsoleOfTheDesk) {
    WriteSettings(Server.ConnectionString());
    TDeskStore A(QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("пульт-А"));
    TDeskStore B(QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("пульт-Б"));
    A.Open(Server.ConnectionString());
    B.Open(Server.ConnectionString());
    // Operator 5 decides on console A, operator 7 on both; one of 7's was refused by the kiosk.
    Send(A, Decision("1", "5", "accept", "04.500", "delivered"));
    Send(A, Decision("2", "7", "reject", "02.000", "delivered"));
    Send(B, Decision("3", "7", "accept", "06.000", "refused"));
    // Operator 5's second decision was not sent (the console closed), the third has no outcome
    // (the console ended during its post): neither was delivered.
    Send(B, Decision("5", "5", "accept", "03.000", "not_sent"));
    Send(A, {Decision("6", "5", "accept", "05.000", "delivered")[0]});
    // Another day is not counted.
    std::vector<QByteArray> Other = Decision("4", "5", "accept", "01.000", "delivered");
    for (QByteArray& Line : Other) {
        Line.replace("2026-03-04", "2026-03-05");
    }
    Send(B, Other);

    const TAnswer Desk = Answer({"--stats", "--desk", "2026-03-04"});
    EXPECT_EQ(Desk.ExitCode, 0) << Desk.Errors;
    EXPECT_EQ(Desk.Errors, "");
    EXPECT_EQ(Desk.Output,
              "Решения стола за 2026-03-04 (все пульты стола)\n"
              "Оператор  Решений  Принято  Отклонено  Медиана, с  90 %, с  Против киоска  "
              "Не доставлено\n"
              "5               3        3          0         4,5      5,0        0 (0 %)  "
              "            2\n"
              "7               2        1          1         4,0      6,0       1 (50 %)  "
              "            1\n"
              "Итого           5        4          1         4,5      6,0       1 (20 %)  "
              "            3\n"
              "Не доставлено: киоск отказал, отправка не удалась, решение не отправлено "
              "(программа закрыта) или исход не записан (программа завершилась во время "
              "отправки, или отправка ещё идёт); без исхода: 1\n");
    // Without --desk the console's own journal, which is empty here.
    const TAnswer Own = Answer({"--stats", "2026-03-04"});
    EXPECT_EQ(Own.ExitCode, 0);
    EXPECT_NE(Own.Output.find("Итого           0"), std::string::npos) << Own.Output;
}

// The desk keeps each line as the console wrote it, "reason" too: the desk's figures count the
// rejections per reason and operator across its consoles; a line of a console that gives no
// reasons (none at all, or null) is a rejection without one.
TEST_F(DeskStatsTest, RejectionsPerReasonAcrossTheDesk) {
    WriteSettings(Server.ConnectionString());
    TDeskStore A(QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("пульт-А"));
    TDeskStore B(QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("пульт-Б"));
    A.Open(Server.ConnectionString());
    B.Open(Server.ConnectionString());
    auto WithReason = [](std::vector<QByteArray> Lines, const char* Reason) {
        for (QByteArray& Line : Lines) {
            Line.replace("\"action\":\"reject\",",
                         QByteArray("\"action\":\"reject\",\"reason\":") + Reason + ",");
        }
        return Lines;
    };
    Send(A, WithReason(Decision("1", "5", "reject", "01.000", "delivered"), "\"Фото нечитаемо\""));
    Send(B, WithReason(Decision("2", "7", "reject", "02.000", "delivered"), "\"Фото нечитаемо\""));
    Send(B, WithReason(Decision("3", "7", "reject", "03.000", "refused"), "null"));
    Send(A, Decision("4", "5", "reject", "04.000", "delivered"));
    const TAnswer Desk = Answer({"--stats", "--desk", "2026-03-04"});
    EXPECT_EQ(Desk.ExitCode, 0) << Desk.Errors;
    EXPECT_NE(Desk.Output.find("\nОтклонено по причинам\n"
                               "Причина         5  7  Итого\n"
                               "Фото нечитаемо  1  1      2\n"
                               "(без причины)   1  1      2\n"),
              std::string::npos)
        << Desk.Output;
}

TEST_F(DeskStatsTest, AnUnreachableOrUnsetDeskIsOneMessageAndAFailure) {
    WriteSettings(Server.ConnectionString());
    // The settings still name the stopped server, so the command finds an address but nobody
    // answering.
    ASSERT_TRUE(Server.Stop());
    const TAnswer Down = Answer({"--stats", "--desk"});
    EXPECT_EQ(Down.ExitCode, 1);
    EXPECT_EQ(Down.Output, "");
    // rfind with position 0 tests for a prefix; the reason after it varies. One newline in all
    // means that reason may not spread over several lines.
    EXPECT_EQ(Down.Errors.rfind("Сервер стола недоступен - ", 0), 0u) << Down.Errors;
    EXPECT_EQ(std::count(Down.Errors.begin(), Down.Errors.end(), '\n'), 1) << Down.Errors;

    WriteSettings(QString());
    const TAnswer Unset = Answer({"--stats", "--desk", "2026-03-04"});
    // A missing setting gives 2, an unreachable server 1, so a caller can tell them apart. The
    // server is still stopped here, so 2 also shows that the setting is judged first.
    EXPECT_EQ(Unset.ExitCode, 2);
    EXPECT_EQ(Unset.Output, "");
    EXPECT_NE(Unset.Errors.find("[desk]"), std::string::npos) << Unset.Errors;
}

} // namespace
