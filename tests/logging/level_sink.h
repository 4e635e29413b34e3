#pragma once

#include "logging/log_manager.h"

#include <QString>
#include <QStringList>

#include <mutex>

// Keeps every line the log managers of the test process write, with its level: "[T] message" for
// a technical line (the one that mails), "[O] message" for an ordinary one; the stamp is left
// out. It listens from construction to destruction.
class TLevelSink {
public:
    TLevelSink() {
        TLogManager::SetLineObserver([this](const QString& Line, bool IsTech) {
            std::lock_guard Lock(Mutex);
            Seen.append((IsTech ? QStringLiteral("[T] ") : QStringLiteral("[O] ")) +
                        (Line.isEmpty() ? Line : Line.mid(20)));
        });
    }
    ~TLevelSink() { TLogManager::SetLineObserver({}); }
    TLevelSink(const TLevelSink&) = delete;
    TLevelSink& operator=(const TLevelSink&) = delete;

    static QString Tech(const QString& Message) { return QStringLiteral("[T] ") + Message; }
    static QString Ordinary(const QString& Message) { return QStringLiteral("[O] ") + Message; }

    QStringList Lines() const {
        std::lock_guard Lock(Mutex);
        return Seen;
    }
    void Clear() {
        std::lock_guard Lock(Mutex);
        Seen.clear();
    }
    // The first line whose message starts with Start, with its level mark; empty when none.
    QString Find(const QString& Start) const {
        std::lock_guard Lock(Mutex);
        for (const QString& Line : Seen) {
            if (Line.mid(4).startsWith(Start)) {
                return Line;
            }
        }
        return {};
    }
    // "T" or "O" for the first line starting with Start; empty when there is none.
    QString Level(const QString& Start) const { return Find(Start).mid(1, 1); }

private:
    mutable std::mutex Mutex;
    QStringList Seen;
};
