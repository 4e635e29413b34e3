// The options the program answers without starting the console.

#include "console/app/command_line.h"
#include "platform/app_paths.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// ExitCode starts at -1, a value no test here expects, so a check against 0 or 2 also fails when
// the command line was not answered at all.
struct TAnswer {
    bool Answered = false;
    int ExitCode = -1;
    std::string Output;
};

// Args is taken by value because the program name is inserted in front, as in a real argv:
// {"--stats", "2001-02-03"} reaches CommandLine::Answer with a count of 3.
TAnswer Answer(std::vector<const char*> Args) {
    Args.insert(Args.begin(), "tolmar_facematch");
    std::FILE* Out = std::tmpfile();
    EXPECT_NE(Out, nullptr);
    TAnswer Result;
    if (const std::optional<int> Code =
            CommandLine::Answer(static_cast<int>(Args.size()), Args.data(), Out)) {
        Result.Answered = true;
        Result.ExitCode = *Code;
    }
    // The stream is written and then read through one FILE, which C allows only with a flush or a
    // repositioning in between; rewind does that and returns to the first byte.
    std::rewind(Out);
    char Buffer[256];
    size_t Read = 0;
    // Appending by the count read keeps output longer than the buffer whole and needs no
    // terminating zero.
    while ((Read = std::fread(Buffer, 1, sizeof Buffer, Out)) > 0) {
        Result.Output.append(Buffer, Read);
    }
    std::fclose(Out);
    return Result;
}

const std::string VERSION_LINE = std::string("tolmar_facematch ") + CONSOLE_TEST_VERSION + "\n";

TEST(CommandLineTest, VersionIsPrintedWhereverItStands) {
    // Only the first list names its type: the element type of the range is deduced from it, and
    // the bare braces then convert to it.
    for (const std::vector<const char*>& Args : {std::vector<const char*>{"--version"},
                                                 {"-platform", "xcb", "--version"},
                                                 {"--version", "--version"},
                                                 {"something", "--version", "--other"}}) {
        const TAnswer A = Answer(Args);
        EXPECT_TRUE(A.Answered) << Args.size();
        EXPECT_EQ(A.ExitCode, 0);
        // The whole output is compared, so a repeated --version must still print a single line.
        EXPECT_EQ(A.Output, VERSION_LINE);
    }
}

TEST(CommandLineTest, AnythingElseStartsTheConsole) {
    // The console takes no command line: other arguments are not looked at, near misses included.
    for (const std::vector<const char*>& Args : {std::vector<const char*>{},
                                                 {"-version"},
                                                 {"--Version"},
                                                 {"--version="},
                                                 {"version"},
                                                 {"--versio"},
                                                 {" --version"},
                                                 {""},
                                                 {"-platform", "offscreen"}}) {
        const TAnswer A = Answer(Args);
        EXPECT_FALSE(A.Answered) << (Args.empty() ? "(none)" : Args.front());
        EXPECT_EQ(A.Output, "");
    }
}

TEST(CommandLineTest, VersionThatCannotBeWrittenEndsWithAnError) {
    // On Linux /dev/full opens normally but refuses written data with "no space left". Stdio may
    // hold a short line in its buffer until a flush, so the error code can only come from an
    // Answer that pushes the text out before it returns.
    std::FILE* Full = std::fopen("/dev/full", "w");
    ASSERT_NE(Full, nullptr);
    const char* Args[] = {"tolmar_facematch", "--version"};
    const std::optional<int> Code = CommandLine::Answer(2, Args, Full);
    std::fclose(Full);
    ASSERT_TRUE(Code.has_value());
    EXPECT_NE(*Code, 0);
}

TEST(CommandLineTest, StatsPrintsTheTableOfTheDaysJournal) {
    QTemporaryDir Dir;
    Platform::SetExecutableFilePathForTesting(Dir.filePath(QStringLiteral("tolmar_facematch")));
    ASSERT_TRUE(QDir(Dir.path()).mkpath(QStringLiteral("journal")));
    QFile File(Dir.filePath(QStringLiteral("journal/2001-02-03.jsonl")));
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    File.write("{\"shown\":\"2001-02-03T10:00:00.000+03:00\",\"decided\":\"2001-02-03T10:00:04."
               "500+03:00\",\"task\":\"1\",\"kiosk\":\"K\",\"operator_id\":\"5\",\"action\":"
               "\"reject\",\"kiosk_verdict\":true,\"posted\":false}\n");
    File.close();
    const std::string Path = Dir.filePath(QStringLiteral("journal/2001-02-03.jsonl")).toStdString();
    const TAnswer A = Answer({"--stats", "2001-02-03"});
    EXPECT_TRUE(A.Answered);
    EXPECT_EQ(A.ExitCode, 0);
    EXPECT_EQ(A.Output, "Решения за 2001-02-03 (" + Path +
                            ")\n"
                            "Оператор  Решений  Принято  Отклонено  Медиана, с  90 %, с  Против "
                            "киоска  Не доставлено\n"
                            "5               1        0          1         4,5      4,5      1 "
                            "(100 %)              1\n"
                            "Итого           1        0          1         4,5      4,5      1 "
                            "(100 %)              1\n"
                            "Не доставлено: киоск отказал, отправка не удалась, решение не "
                            "отправлено (программа закрыта) или исход не записан (программа "
                            "завершилась во время отправки, или отправка ещё идёт); без исхода: "
                            "1\n");
    // Without a date: today's file, which is not there: no decisions.
    const TAnswer Today = Answer({"--stats"});
    EXPECT_EQ(Today.ExitCode, 0);
    EXPECT_NE(Today.Output.find(QDate::currentDate().toString(Qt::ISODate).toStdString()),
              std::string::npos);
    EXPECT_NE(Today.Output.find("Итого           0"), std::string::npos) << Today.Output;
    // A date that is not one.
    for (const char* Bad : {"2026-13-01", "15.12.2026", "2026-2-3"}) {
        const TAnswer B = Answer({"--stats", Bad});
        EXPECT_EQ(B.ExitCode, 2) << Bad;
        EXPECT_NE(B.Output.find("Неверная дата"), std::string::npos);
    }
    // Nothing was made beside the program but what the test wrote.
    EXPECT_EQ(QDir(Dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("journal")});
    Platform::SetExecutableFilePathForTesting(QString());
}

TEST(CommandLineTest, HelpNamesEveryOption) {
    const TAnswer A = Answer({"--help"});
    EXPECT_TRUE(A.Answered);
    EXPECT_EQ(A.ExitCode, 0);
    // This list is kept by hand: a new option is checked only once it is added here.
    for (const char* Option : {"--version", "--stats [ГГГГ-ММ-ДД]", "--help"}) {
        EXPECT_NE(A.Output.find(Option), std::string::npos) << Option;
    }
}

} // namespace
