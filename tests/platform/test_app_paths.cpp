/*
 * Checks that the settings file is looked for beside the executable under a name derived from the
 * executable's own, first with pretended paths and then with the running test program.
 */
#include "platform/app_paths.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

struct NameCase {
    const char* Executable;
    const char* Settings;
};

class SettingsPathTest : public ::testing::TestWithParam<NameCase> {
protected:
    // The pretended path outlives the test that set it, and the real-executable test below must
    // not see it.
    void TearDown() override { Platform::SetExecutableFilePathForTesting(QString()); }
};

TEST_P(SettingsPathTest, BesideTheExecutable) {
    Platform::SetExecutableFilePathForTesting(QStringLiteral("/opt/operator/") +
                                              GetParam().Executable);
    EXPECT_EQ(Platform::ExecutableDir(), "/opt/operator");
    EXPECT_EQ(Platform::SettingsFilePath(), QStringLiteral("/opt/operator/") + GetParam().Settings);
}

// Each ".exe" in the name, in whatever case, becomes ".ini", even mid-name: "my.exec" gives
// "my.inic". A name without one gets ".ini" appended.
INSTANTIATE_TEST_SUITE_P(Names, SettingsPathTest,
                         ::testing::Values(NameCase{"console.exe", "console.ini"},
                                           NameCase{"Console.EXE", "Console.ini"},
                                           NameCase{"tolmar_facematch", "tolmar_facematch.ini"},
                                           NameCase{"a.exe.Exe", "a.ini.ini"},
                                           NameCase{"my.exec", "my.inic"}));

// Holds only while the test binary is called platform_tests, so renaming it means changing both
// names here.
TEST(AppPaths, RealExecutableIsThisTestProgram) {
    const QFileInfo Exe(Platform::ExecutableFilePath());
    EXPECT_TRUE(Exe.exists());
    EXPECT_EQ(Exe.fileName(), "platform_tests");
    EXPECT_EQ(Platform::SettingsFilePath(), Exe.absolutePath() + "/platform_tests.ini");
}

} // namespace
