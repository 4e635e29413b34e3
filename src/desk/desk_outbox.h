#pragma once

#include <QByteArray>
#include <QString>

#include <deque>
#include <mutex>

// Journal lines on their way to the desk: each is on disk ("desk-outbox.jsonl", owner-only
// rights) before Add returns, so a server that is away or a program that is killed loses none.
// A line of the file is {"id":"<uuid>","line":<the journal line>}; the id makes a resend after
// a crash a line the server already has, stored once.
//
// Bounded: at most MAX_LINES lines wait; later ones are dropped and counted until the outbox
// drains. Add may be called from any thread; Peek and Drop from one (the desk's) at a time.
class TDeskOutbox {
public:
    static constexpr int MAX_LINES = 20000;
    static constexpr const char* FILE_NAME = "desk-outbox.jsonl";

    struct TItem {
        QString Id;
        QByteArray Line;
    };

    // Reads the lines a former run left in Folder's outbox.
    explicit TDeskOutbox(const QString& Folder);

    // False with Error set when the line is not kept (not a JSON object, the outbox full, the
    // file not writable); Dropped then counts it when it was for want of room.
    bool Add(const QByteArray& Line, QString& Error);
    // At most Count lines, after the oldest Skip.
    std::deque<TItem> Peek(int Skip, int Count) const;
    // Removes the oldest Count lines (sent), on disk too. The file is rewritten without holding
    // Add up: Add waits at most for the lines added during the rewrite and the file's rename.
    bool Drop(int Count, QString& Error);
    int Size() const;
    // Lines dropped since the last call, and reset.
    int TakeDropped();
    QString FilePath() const { return Path; }

private:
    static QByteArray Encode(const TItem& Item);

    QString Path;
    mutable std::mutex Lock;
    std::deque<TItem> Items;
    int Dropped = 0;
};
