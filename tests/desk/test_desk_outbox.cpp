// The desk's outbox while lines are added on one thread and sent lines dropped on another: the
// file always holds every line not yet dropped, once, in order.
#include "desk/desk_outbox.h"
#include "platform/planted_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <sys/mount.h>
#include <thread>

namespace {

QByteArray Line(int N) {
    return QStringLiteral(R"({"task":"%1"})").arg(N).toUtf8();
}

QStringList Lines(const std::deque<TDeskOutbox::TItem>& Items) {
    QStringList Result;
    for (const TDeskOutbox::TItem& Item : Items) {
        Result.append(QString::fromUtf8(Item.Line));
    }
    return Result;
}

TEST(DeskOutboxTest, LinesAddedDuringARewriteAreKeptOnDisk) {
    constexpr int LINES = 4000;
    QTemporaryDir Folder;
    ASSERT_TRUE(Folder.isValid());
    TDeskOutbox Outbox(Folder.path());
    std::atomic<bool> Done{false};
    std::thread Writer([&] {
        for (int N = 1; N <= LINES; ++N) {
            QString Error;
            EXPECT_TRUE(Outbox.Add(Line(N), Error)) << Error.toStdString();
        }
        Done = true;
    });
    // Drops the oldest lines as the desk does once they are sent, while the writer adds more.
    QStringList Dropped;
    int Rewrites = 0;
    while (!Done || Rewrites == 0) {
        const std::deque<TDeskOutbox::TItem> Sent = Outbox.Peek(0, 7);
        if (Sent.empty()) {
            std::this_thread::yield();
            continue;
        }
        QString Error;
        const bool Written = Outbox.Drop(static_cast<int>(Sent.size()), Error);
        EXPECT_TRUE(Written) << Error.toStdString();
        Dropped += Lines(Sent);
        ++Rewrites;
    }
    Writer.join();
    const QStringList Kept = Lines(Outbox.Peek(0, TDeskOutbox::MAX_LINES));
    // What a restart would read equals what the outbox holds.
    const TDeskOutbox Reopened(Folder.path());
    EXPECT_EQ(Lines(Reopened.Peek(0, TDeskOutbox::MAX_LINES)), Kept);
    QStringList Expected;
    for (int N = 1; N <= LINES; ++N) {
        Expected.append(QString::fromUtf8(Line(N)));
    }
    EXPECT_EQ(Dropped + Kept, Expected);
}

// Something put in the outbox's place (the state folder may be shared) is never written
// through, neither by an append nor by the rewrite after lines were sent; the lines not yet on
// the server stay in memory and reach the file once the thing is gone.
TEST(DeskOutboxTest, WhatStandsInTheFilesPlaceIsNeverWrittenThrough) {
    for (const Planted::TPlant Plant : Planted::ALL) {
        SCOPED_TRACE(Planted::Name(Plant));
        QTemporaryDir Folder;
        ASSERT_TRUE(Folder.isValid());
        const Planted::TElsewhere Elsewhere;
        TDeskOutbox Outbox(Folder.path());
        QString Error;
        for (int N = 1; N <= 3; ++N) {
            ASSERT_TRUE(Outbox.Add(Line(N), Error)) << Error.toStdString();
        }
        const QString Path = Outbox.FilePath();
        Planted::TElsewhere::Clear(Path);
        if (!Elsewhere.PlantAt(Path, Plant)) {
            ASSERT_EQ(Plant, Planted::TPlant::OtherUsersFile);
            continue; // needs root
        }
        const QString Refused = Path + QStringLiteral(": запись отклонена: ");
        EXPECT_FALSE(Outbox.Drop(1, Error));
        EXPECT_TRUE(Error.startsWith(Refused)) << Error.toStdString();
        Error.clear();
        EXPECT_FALSE(Outbox.Add(Line(4), Error));
        EXPECT_TRUE(Error.startsWith(Refused)) << Error.toStdString();
        Elsewhere.ExpectUntouched(Path, Plant);
        // Only the plant is there: no copy was left beside it.
        EXPECT_EQ(
            QDir(Folder.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList{QString::fromLatin1(TDeskOutbox::FILE_NAME)});

        Planted::TElsewhere::Clear(Path);
        ASSERT_TRUE(Outbox.Add(Line(5), Error)) << Error.toStdString();
        ASSERT_TRUE(Outbox.Drop(0, Error)) << Error.toStdString();
        const TDeskOutbox Reopened(Folder.path());
        EXPECT_EQ(Lines(Reopened.Peek(0, TDeskOutbox::MAX_LINES)),
                  (QStringList{QString::fromUtf8(Line(2)), QString::fromUtf8(Line(3)),
                               QString::fromUtf8(Line(5))}));
        Elsewhere.ExpectOutsideUntouched();
    }
}

// A full disk: a line that only partly fits is taken out again, and a line cut by a crash keeps
// its place; every line the outbox took is read back whole after a restart, none glued to
// another. The folder is a small tmpfs, which needs root; elsewhere the test skips.
TEST(DeskOutboxTest, AShortWriteOrACutLineLosesNoOtherLine) {
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const QString Folder = Dir.filePath(QStringLiteral("desk"));
    ASSERT_TRUE(QDir().mkdir(Folder));
    if (::mount("tmpfs", QFile::encodeName(Folder).constData(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "cannot mount a small file system here (needs root)";
    }
    struct TUnmount {
        QString Folder;
        ~TUnmount() { ::umount2(QFile::encodeName(Folder).constData(), MNT_DETACH); }
    } Unmount{Folder};
    const QString Path = Folder + QLatin1Char('/') + QString::fromLatin1(TDeskOutbox::FILE_NAME);
    // A line cut by a crash, without its line break.
    {
        QFile File(Path);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
        File.write(R"({"id":"2f6c1f0e-1c7a-4d0c-9c56-1f1e5a7d6b3a","line":{"task":"cut")");
    }
    TDeskOutbox Outbox(Folder);
    EXPECT_EQ(Outbox.Size(), 0);
    QStringList Taken;
    // Lines long enough that the disk fills in the middle of one.
    const QString Padding(3000, QLatin1Char('x'));
    QFile Filler(Folder + QStringLiteral("/filler.bin"));
    ASSERT_TRUE(Filler.open(QIODevice::WriteOnly));
    const QByteArray Block(4096, 'f');
    while (Filler.write(Block) == Block.size() && Filler.flush()) {
        if (Filler.size() > 200 * 1024) {
            break;
        }
    }
    int Refused = 0;
    for (int N = 0; N < 40; ++N) {
        const QByteArray Line =
            QStringLiteral(R"({"task":"%1","pad":"%2"})").arg(N).arg(Padding).toUtf8();
        QString Error;
        if (Outbox.Add(Line, Error)) {
            Taken.append(QString::fromUtf8(Line));
        } else {
            ++Refused;
        }
    }
    ASSERT_GT(Refused, 0) << "the disk never filled";
    ASSERT_GT(Taken.size(), 0);
    // Room again: a line goes in after the failed ones.
    Filler.close();
    ASSERT_TRUE(QFile::remove(Filler.fileName()));
    const QByteArray After = QByteArrayLiteral(R"({"task":"after"})");
    QString Error;
    ASSERT_TRUE(Outbox.Add(After, Error)) << Error.toStdString();
    Taken.append(QString::fromUtf8(After));
    const TDeskOutbox Reopened(Folder);
    EXPECT_EQ(Lines(Reopened.Peek(0, TDeskOutbox::MAX_LINES)), Taken);
}

} // namespace
