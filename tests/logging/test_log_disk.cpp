// The log on a disk that fills up, turns read-only or loses its log directory: the program goes
// on, the lines stay in memory and reach the file once it can be written again. The disk is a
// small tmpfs mounted over the log directory, which needs root; elsewhere these tests skip.
// Then the rights of the log file and its folder, seen by an ordinary user.
#include "logging/log_manager.h"
#include "platform/app_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    // Every line once, in order, and one line on the gap.
    Messages << "after"
             << "Запись в файл лога прерывалась с " + FixedStamp;
    EXPECT_EQ(ReadAll(File), Expected(Messages));
}

TEST_F(LogDiskTest, ReadOnlyDirectoryThenWritableAgain) {
    // Read-only before the file exists (once it exists the log holds it open for writing, and
    // the file system cannot be made read-only under it).
    const QString File = Log->CurrentLogFileName();
    ASSERT_TRUE(Remount("ro"));
    Log->WriteToLog("one", false);
    Log->WriteToLog("two", true);
    Log->WriteToLog("three", false);
    EXPECT_FALSE(QFileInfo::exists(File));
    ASSERT_TRUE(Remount("rw,size=256k"));
    Log->WriteToLog("four", false);
    EXPECT_EQ(ReadAll(File), Expected({"one", "two", "three", "four",
                                       "Запись в файл лога прерывалась с " + FixedStamp}));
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

// Root writes whatever the modes say, so file rights are tried in a child process that runs as
// the ordinary user "nobody" when the tests run as root. Body's result is the child's exit code.
int RunAsOrdinaryUser(const std::function<bool()>& Body) {
    const pid_t Child = ::fork();
    if (Child < 0)
        return -1;
    if (Child == 0) {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        ::_exit(Body() ? 0 : 1);
    }
    int Status = 0;
    if (::waitpid(Child, &Status, 0) != Child || !WIFEXITED(Status))
        return -1;
    return WEXITSTATUS(Status);
}

mode_t ModeOf(const QString& Path) {
    struct stat Info {};
    return ::stat(QFile::encodeName(Path).constData(), &Info) == 0 ? (Info.st_mode & 07777) : 0;
}

class LogRightsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        // The child, perhaps another user, makes the log folder here.
        ASSERT_EQ(::chmod(QFile::encodeName(Dir.path()).constData(), 0777), 0);
        Platform::SetExecutableFilePathForTesting(Dir.filePath(QStringLiteral("tolmar_facematch")));
        Logs = Dir.filePath(QStringLiteral("logs"));
    }
    void TearDown() override {
        ::chmod(QFile::encodeName(Logs).constData(), 0777);
        Platform::SetExecutableFilePathForTesting(QString());
    }
    // The log files other than the current one.
    QStringList Others(const QString& Current) const {
        QStringList Names = QDir(Logs).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        Names.removeAll(QFileInfo(Current).fileName());
        return Names;
    }

    QTemporaryDir Dir;
    QString Logs;
};

// A log file we may not write is left alone: its copy goes to a fallback file, and once it may be
// written again it is rewritten keeping its own mode.
TEST_F(LogRightsTest, ReadOnlyFileSendsTheCopyToAFallbackAndKeepsItsMode) {
    const QString NameFile = Dir.filePath(QStringLiteral("name.txt"));
    const int Code = RunAsOrdinaryUser([&] {
        TLogManager Log;
        Log.SetClock([] { return Fixed; });
        Log.WriteToLog("one", false);
        const QByteArray File = QFile::encodeName(Log.CurrentLogFileName());
        QFile Name(NameFile);
        if (!Name.open(QIODevice::WriteOnly) || Name.write(File) != File.size())
            return false;
        Name.close();
        if (::chmod(File.constData(), 0444) != 0)
            return false;
        Log.WriteToLog("two", false);
        if (::chmod(File.constData(), 0640) != 0)
            return false;
        QFile Outside(QString::fromLocal8Bit(File));
        if (!Outside.open(QIODevice::Append) || Outside.write("changed outside\r\n") < 0)
            return false;
        Outside.close();
        Log.WriteToLog("three", false);
        return true;
    });
    ASSERT_EQ(Code, 0);
    const QString Current = QString::fromLocal8Bit(ReadAll(NameFile));
    EXPECT_EQ(ReadAll(Current),
              Expected({"one", "two", "three", "Запись в файл лога прерывалась с " + FixedStamp}));
    EXPECT_EQ(ModeOf(Current), 0640u);
    const QStringList Fallbacks = Others(Current);
    ASSERT_EQ(Fallbacks.size(), 1) << Fallbacks.join(u' ').toStdString();
    EXPECT_TRUE(Fallbacks[0].startsWith(QFileInfo(Current).completeBaseName()));
    EXPECT_EQ(ReadAll(QDir(Logs).filePath(Fallbacks[0])), Expected({"one", "two"}));
}

// In a log folder we may not write, no file can be made beside the log: a file changed from
// outside is then rewritten where it is.
TEST_F(LogRightsTest, ReadOnlyFolderRewritesAChangedFileInPlace) {
    const QString NameFile = Dir.filePath(QStringLiteral("name.txt"));
    const int Code = RunAsOrdinaryUser([&] {
        TLogManager Log;
        Log.SetClock([] { return Fixed; });
        Log.WriteToLog("one", false);
        const QByteArray File = QFile::encodeName(Log.CurrentLogFileName());
        QFile Name(NameFile);
        if (!Name.open(QIODevice::WriteOnly) || Name.write(File) != File.size())
            return false;
        Name.close();
        QFile Outside(QString::fromLocal8Bit(File));
        if (!Outside.open(QIODevice::Append) ||
            Outside.write("a much longer line added from outside\r\n") < 0)
            return false;
        Outside.close();
        if (::chmod(QFile::encodeName(Logs).constData(), 0555) != 0)
            return false;
        Log.WriteToLog("two", false);
        Log.WriteToLog("three", false);
        return true;
    });
    ASSERT_EQ(Code, 0);
    const QString Current = QString::fromLocal8Bit(ReadAll(NameFile));
    EXPECT_EQ(ReadAll(Current), Expected({"one", "two", "three"}));
    EXPECT_TRUE(Others(Current).isEmpty()) << Others(Current).join(u' ').toStdString();
}

} // namespace
