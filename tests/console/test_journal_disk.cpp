// The decision journal's file when its last line was cut, when a write falls short and when its
// folder is full: no line is glued to a cut one, nothing half-written stays, and lines that could
// not be written are kept and written in order once there is room. The full-folder cases mount a
// small tmpfs over the journal folder, which needs root; elsewhere they skip.

#include "console/decision_journal.h"
#include "console/journal_stats.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <sys/mount.h>

namespace {

TJournalEntry Decision(int N) {
    TJournalEntry E;
    E.Shown = QDateTime(QDate(2026, 12, 15), QTime(14, 3, 7), QTimeZone(10800));
    E.Decided = E.Shown.addMSecs(1000 + N);
    E.Task = QStringLiteral("task-%1").arg(N);
    E.Kiosk = QStringLiteral("Киоск 1");
    E.OperatorId = QStringLiteral("5");
    E.Action = N % 2 ? QStringLiteral("reject") : QStringLiteral("accept");
    E.KioskVerdict = true;
    return E;
}

QByteArray ReadAll(const QString& Path) {
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

void WriteFile(const QString& Path, const QByteArray& Bytes) {
    QFile File(Path);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(File.write(Bytes), Bytes.size());
}

TEST(JournalFile, CutLastLineStaysOnItsOwnAndTheNextDecisionCounts) {
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const TDecisionJournal Journal(Dir.path());
    const QString Path = Journal.FilePath(Decision(0).Decided.date());
    const QByteArray Whole = TDecisionJournal::Line(Decision(0), false);
    const QByteArray Cut = TDecisionJournal::Line(Decision(1), false).left(40); // no line break
    WriteFile(Path, Whole + Cut);

    QString Error;
    ASSERT_TRUE(Journal.Append(Decision(2), false, Error)) << Error.toStdString();
    const QByteArray Next = TDecisionJournal::Line(Decision(2), false);
    EXPECT_EQ(ReadAll(Path), Whole + Cut + '\n' + Next);
    const QString Stats = JournalStats::Table(ReadAll(Path));
    EXPECT_TRUE(Stats.contains(QStringLiteral("Непрочитанных строк: 1"))) << Stats.toStdString();
    EXPECT_TRUE(Stats.contains(QRegularExpression(QStringLiteral("Итого\\s+2\\s"))))
        << Stats.toStdString();

    // A whole file gets no extra break.
    ASSERT_TRUE(Journal.Append(Decision(2), true, Error));
    EXPECT_EQ(ReadAll(Path), Whole + Cut + '\n' + Next + TDecisionJournal::Line(Decision(2), true));
}

class JournalDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        Folder = Dir.filePath(QStringLiteral("journal"));
        ASSERT_TRUE(QDir().mkdir(Folder));
        if (::mount("tmpfs", QFile::encodeName(Folder).constData(), "tmpfs", 0, "size=512k") != 0)
            GTEST_SKIP() << "cannot mount a small file system here (needs root)";
        Mounted = true;
        Journal = std::make_unique<TDecisionJournal>(Folder);
        Path = Journal->FilePath(Decision(0).Decided.date());
    }
    void TearDown() override {
        Journal.reset();
        if (Mounted)
            ::umount2(QFile::encodeName(Folder).constData(), MNT_DETACH);
    }
    // Takes every page left on the file system.
    void Fill() {
        QFile Filler(FillerPath());
        ASSERT_TRUE(Filler.open(QIODevice::WriteOnly));
        const QByteArray Block(4096, 'f');
        while (Filler.write(Block) == Block.size() && Filler.flush()) {
        }
        while (Filler.write("f", 1) == 1 && Filler.flush()) {
        }
    }
    void Free() { ASSERT_TRUE(QFile::remove(FillerPath())); }
    QString FillerPath() const { return Dir.filePath(QStringLiteral("journal/filler.bin")); }

    QTemporaryDir Dir;
    QString Folder;
    QString Path;
    bool Mounted = false;
    std::unique_ptr<TDecisionJournal> Journal;
};

// A line that only partly fits (the file's last page has room for its beginning) is taken out
// again and reported; the file ends where it did.
TEST_F(JournalDiskTest, ShortWriteIsUndoneAndReported) {
    QByteArray Before = TDecisionJournal::Line(Decision(0), false);
    const QByteArray Line = TDecisionJournal::Line(Decision(1), false);
    // The file's page is full but for less than one line.
    while (Before.size() + Line.size() < 4096 - Line.size() / 2)
        Before += TDecisionJournal::Line(Decision(0), true);
    Before += QByteArray(4096 - Line.size() / 2 - Before.size() - 1, ' ') + '\n';
    WriteFile(Path, Before);
    Fill();

    QString Error;
    EXPECT_FALSE(Journal->Append(Decision(1), false, Error));
    EXPECT_FALSE(Error.isEmpty());
    EXPECT_EQ(ReadAll(Path), Before);
    EXPECT_EQ(Journal->HeldLines(), 1);
}

// While the folder is full every line is held; once there is room they are written in order,
// each once, before the next one.
TEST_F(JournalDiskTest, FullFolderHoldsLinesAndWritesThemInOrderLater) {
    // The file fills its page exactly, so that no line fits once the disk is full.
    QByteArray Before = TDecisionJournal::Line(Decision(0), false);
    Before += QByteArray(4096 - Before.size() - 1, ' ') + '\n';
    WriteFile(Path, Before);
    Fill();
    QString Error;
    QByteArray Expected = Before;
    for (int N = 1; N <= 3; ++N) {
        for (bool Completed : {false, true}) {
            EXPECT_FALSE(Journal->Append(Decision(N), Completed, Error));
            EXPECT_TRUE(Error.contains(QStringLiteral("ждёт в памяти"))) << Error.toStdString();
            Expected += TDecisionJournal::Line(Decision(N), Completed);
        }
    }
    EXPECT_EQ(ReadAll(Path), Before);
    EXPECT_EQ(Journal->HeldLines(), 6);

    Free();
    EXPECT_TRUE(Journal->Append(Decision(4), false, Error)) << Error.toStdString();
    Expected += TDecisionJournal::Line(Decision(4), false);
    EXPECT_EQ(ReadAll(Path), Expected);
    EXPECT_EQ(Journal->HeldLines(), 0);
}

// Beyond MAX_BACKLOG held lines the next are counted, and the count is reported once the
// folder takes lines again.
TEST_F(JournalDiskTest, LinesBeyondTheBoundAreCountedAndReported) {
    Fill();
    QString Error;
    for (int N = 0; N < TDecisionJournal::MAX_BACKLOG + 3; ++N)
        Journal->Append(Decision(N), false, Error);
    EXPECT_EQ(Journal->HeldLines(), TDecisionJournal::MAX_BACKLOG);
    EXPECT_TRUE(Error.contains(QStringLiteral("потеряно 3"))) << Error.toStdString();

    Free();
    EXPECT_FALSE(Journal->Append(Decision(5000), false, Error));
    EXPECT_TRUE(Error.startsWith(QStringLiteral("3 строк"))) << Error.toStdString();
    const QList<QByteArray> Lines = ReadAll(Path).split('\n');
    ASSERT_EQ(Lines.size(), TDecisionJournal::MAX_BACKLOG + 2); // and the empty rest
    EXPECT_EQ(Lines[0] + '\n', TDecisionJournal::Line(Decision(0), false));
    EXPECT_EQ(Lines[TDecisionJournal::MAX_BACKLOG] + '\n',
              TDecisionJournal::Line(Decision(5000), false));
    EXPECT_TRUE(Journal->Append(Decision(5001), false, Error)); // reported once
}

} // namespace
