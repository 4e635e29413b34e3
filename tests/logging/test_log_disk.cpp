// The log on a disk that fills up, turns read-only or loses its log directory: the program goes
// on, the lines stay in memory and reach the file once it can be written again. The disk is a
// small tmpfs mounted over the log directory, which needs root; elsewhere these tests skip.
#include "logging/log_manager.h"
#include "platform/app_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/mount.h>

namespace {

const QDateTime Fixed(QDate(2026, 12, 14), QTime(9, 5, 7));
const QString FixedStamp = QStringLiteral("14.12.2026 09:05:07");

QByteArray ReadAll(const QString& Path) {
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

QByteArray Expected(const QStringList& Messages) {
    QByteArray Bytes("\xEF\xBB\xBF");
    for (const QString& Message : Messages)
        Bytes += (FixedStamp + " " + Message).toUtf8() + "\r\n";
    return Bytes + "\r\n";
}

class LogDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        Platform::SetExecutableFilePathForTesting(Dir.filePath(QStringLiteral("tolmar_facematch")));
        Logs = Dir.filePath(QStringLiteral("logs"));
        ASSERT_TRUE(QDir().mkdir(Logs));
        if (::mount("tmpfs", QFile::encodeName(Logs).constData(), "tmpfs", 0, "size=256k") != 0)
            GTEST_SKIP() << "cannot mount a small file system here (needs root)";
        Mounted = true;
        Log = std::make_unique<TLogManager>();
        Log->SetClock([] { return Fixed; });
    }
    void TearDown() override {
        Log.reset();
        if (Mounted)
            ::umount2(QFile::encodeName(Logs).constData(), MNT_DETACH);
        Platform::SetExecutableFilePathForTesting(QString());
    }
    bool Remount(const char* Options) {
        return ::mount("tmpfs", QFile::encodeName(Logs).constData(), "tmpfs", MS_REMOUNT,
                       Options) == 0;
    }

    QTemporaryDir Dir;
    QString Logs;
    bool Mounted = false;
    std::unique_ptr<TLogManager> Log;
};

TEST_F(LogDiskTest, FullDiskKeepsTheFileWholeAndCatchesUpLater) {
    Log->WriteToLog("before", false);
    const QString File = Log->CurrentLogFileName();
    // Fill the disk to the last byte.
    QFile Filler(QDir(Logs).filePath("filler.bin"));
    ASSERT_TRUE(Filler.open(QIODevice::WriteOnly));
    const QByteArray Block(4096, 'f');
    while (Filler.write(Block) == Block.size() && Filler.flush()) {
    }
    Filler.close();
    QStringList Messages{"before"};
    for (int I = 0; I < 50; ++I) {
        Log->WriteToLog(QString("during %1 ").arg(I) + QString(200, QChar(u'ж')), false);
        Messages << QString("during %1 ").arg(I) + QString(200, QChar(u'ж'));
    }
    // Whatever the disk took, the file on it is never left cut off in the middle of a line.
    const QByteArray OnDisk = ReadAll(File);
    EXPECT_TRUE(OnDisk.startsWith(Expected({"before"}).chopped(2)));
    EXPECT_TRUE(OnDisk.endsWith("\r\n\r\n"));
    EXPECT_EQ(Log->LinesInMemory().size(), 51);

    ASSERT_TRUE(QFile::remove(Filler.fileName()));
    Log->WriteToLog("after", false);
    Messages << "after";
    EXPECT_EQ(ReadAll(File), Expected(Messages));
}

TEST_F(LogDiskTest, ReadOnlyDirectoryThenWritableAgain) {
    Log->WriteToLog("one", false);
    const QString File = Log->CurrentLogFileName();
    ASSERT_TRUE(Remount("ro"));
    Log->WriteToLog("two", true);
    Log->WriteToLog("three", false);
    EXPECT_EQ(ReadAll(File), Expected({"one"}));
    ASSERT_TRUE(Remount("rw,size=256k"));
    Log->WriteToLog("four", false);
    EXPECT_EQ(ReadAll(File), Expected({"one", "two", "three", "four"}));
    // Nothing but the log file itself is left behind.
    EXPECT_EQ(QDir(Logs).entryList(QDir::Files), QStringList{QFileInfo(File).fileName()});
}

TEST_F(LogDiskTest, DeletedLogDirectoryIsMadeAgain) {
    Log->WriteToLog("one", false);
    const QString File = Log->CurrentLogFileName();
    ASSERT_EQ(::umount2(QFile::encodeName(Logs).constData(), MNT_DETACH), 0);
    Mounted = false;
    ASSERT_TRUE(QDir(Logs).removeRecursively());
    Log->WriteToLog("two", false);
    EXPECT_EQ(ReadAll(File), Expected({"one", "two"}));
}

} // namespace
