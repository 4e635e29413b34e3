// The desk's outbox while lines are added on one thread and sent lines dropped on another: the
// file always holds every line not yet dropped, once, in order.
#include "desk/desk_outbox.h"
#include "platform/planted_files.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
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

} // namespace
