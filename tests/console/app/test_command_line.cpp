// The options the program answers without starting the console.

#include "console/app/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct TAnswer {
    bool Answered = false;
    int ExitCode = -1;
    std::string Output;
};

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
    std::rewind(Out);
    char Buffer[256];
    size_t Read = 0;
    while ((Read = std::fread(Buffer, 1, sizeof Buffer, Out)) > 0) {
        Result.Output.append(Buffer, Read);
    }
    std::fclose(Out);
    return Result;
}

const std::string VERSION_LINE = std::string("tolmar_facematch ") + CONSOLE_TEST_VERSION + "\n";

TEST(CommandLineTest, VersionIsPrintedWhereverItStands) {
    for (const std::vector<const char*>& Args : {std::vector<const char*>{"--version"},
                                                 {"-platform", "xcb", "--version"},
                                                 {"--version", "--version"},
                                                 {"something", "--version", "--other"}}) {
        const TAnswer A = Answer(Args);
        EXPECT_TRUE(A.Answered) << Args.size();
        EXPECT_EQ(A.ExitCode, 0);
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
    std::FILE* Full = std::fopen("/dev/full", "w");
    ASSERT_NE(Full, nullptr);
    const char* Args[] = {"tolmar_facematch", "--version"};
    const std::optional<int> Code = CommandLine::Answer(2, Args, Full);
    std::fclose(Full);
    ASSERT_TRUE(Code.has_value());
    EXPECT_NE(*Code, 0);
}

} // namespace
