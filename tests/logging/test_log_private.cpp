// The rights of what the log manager writes: the log names customers, so a log folder and log
// files it makes are its user's alone whatever the umask; a log folder that was there (shared by
// a group of operators beside a portable program) keeps its rights.
#include "logging/log_manager.h"
#include "platform/app_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

namespace {

int ModeOf(const QString& Path) {
    struct stat Info {};
    return ::stat(QFile::encodeName(Path).constData(), &Info) == 0
               ? static_cast<int>(Info.st_mode & 07777)
               : -1;
}

class LogPrivateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        Platform::SetExecutableFilePathForTesting(Dir.filePath(QStringLiteral("tolmar_facematch")));
        OldMask = ::umask(0);
    }
    void TearDown() override {
        ::umask(OldMask);
        Platform::SetExecutableFilePathForTesting(QString());
    }

    QTemporaryDir Dir;
    mode_t OldMask = 022;
};

TEST_F(LogPrivateTest, AFolderAndFileItMakesAreTheUsersAlone) {
    auto Log = std::make_unique<TLogManager>();
    Log->WriteToLog(QStringLiteral("Клиент Иванов"), false);
    const QString File = Log->CurrentLogFileName();
    ASSERT_TRUE(QFile::exists(File));
    EXPECT_EQ(ModeOf(Dir.filePath(QStringLiteral("logs"))), 0700);
    EXPECT_EQ(ModeOf(File), 0600);
}

TEST_F(LogPrivateTest, ASharedFolderKeepsItsRightsAndItsNewFilesArePrivate) {
    const QString Logs = Dir.filePath(QStringLiteral("logs"));
    ASSERT_TRUE(QDir().mkdir(Logs));
    ASSERT_EQ(::chmod(QFile::encodeName(Logs).constData(), 02770), 0);
    auto Log = std::make_unique<TLogManager>();
    Log->WriteToLog(QStringLiteral("Клиент Иванов"), false);
    EXPECT_EQ(ModeOf(Logs), 02770);
    EXPECT_EQ(ModeOf(Log->CurrentLogFileName()), 0600);
}

} // namespace
