#pragma once

#include <QDateTime>
#include <QString>

#include "kiosk/kiosk_host.h"

#include <optional>

// Whether a kiosk answers, for the operator: a kiosk whose requests keep failing (time-outs do
// not count) for OfflineAfterS seconds gets one technical line "Киоск NAME недоступен N с", and
// one ordinary line "Киоск NAME снова доступен" when it answers again; the window is told
// whether it answers and its last error with the time it began (TKioskReachView). Widget-free; the
// kiosk's request thread (one at a time) is its only user.
class TKioskReach {
public:
    struct TLine {
        QString Text;
        bool IsTech = false;
    };

    int OfflineAfterS = 300;

    // A request failed without an answer (not a time-out): NowMs on a steady clock, Wall the
    // local time, Error the failure's text. Gives the offline line once the failures have
    // lasted OfflineAfterS.
    std::optional<TLine> Failed(const QString& Name, qint64 NowMs, const QDateTime& Wall,
                                const QString& Error);
    // An answer arrived, whatever it said. Gives the line "again reachable" after an alert.
    std::optional<TLine> Answered(const QString& Name);

    // What the operator is shown of it: whether it answers, since when not, its last error and
    // since when.
    TKioskReachView View() const;
    // True once after each change of what View says.
    bool TakeChange();

    bool Failing() const { return FailingSinceMs >= 0; }

private:
    qint64 FailingSinceMs = -1;
    QDateTime FailingSince;
    QString LastError;
    QDateTime LastErrorSince;
    bool Alerted = false;
    bool Contacted = false;
    bool HintChanged = false;
};
