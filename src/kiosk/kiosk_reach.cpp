#include "kiosk/kiosk_reach.h"

std::optional<TKioskReach::TLine> TKioskReach::Failed(const QString& Name, qint64 NowMs,
                                                      const QDateTime& Wall, const QString& Error) {
    if (FailingSinceMs < 0) {
        FailingSinceMs = NowMs;
        FailingSince = Wall;
        HintChanged = true;
    }
    // A repeated error keeps the time it first appeared; the validity test also records a time for
    // a first error that is empty.
    if (Error != LastError || !LastErrorSince.isValid()) {
        LastError = Error;
        LastErrorSince = Wall;
        HintChanged = true;
    }
    // Rounded down to whole seconds: at the default limit of 300, 299999 ms gives 299 and no line,
    // 300000 ms gives the alert.
    const qint64 Seconds = (NowMs - FailingSinceMs) / 1000;
    if (!Alerted && Seconds >= OfflineAfterS) {
        Alerted = true;
        return TLine{QStringLiteral("Киоск ") + Name + QStringLiteral(" недоступен ") +
                         QString::number(Seconds) + QStringLiteral(" с"),
                     true};
    }
    return std::nullopt;
}

std::optional<TKioskReach::TLine> TKioskReach::Answered(const QString& Name) {
    if (!Contacted || FailingSinceMs >= 0) {
        HintChanged = true;
    }
    Contacted = true;
    // LastError stays, so the hint still names it after recovery.
    FailingSinceMs = -1;
    FailingSince = QDateTime();
    if (Alerted) {
        Alerted = false;
        return TLine{QStringLiteral("Киоск ") + Name + QStringLiteral(" снова доступен"), false};
    }
    return std::nullopt;
}

TKioskReachView TKioskReach::View() const {
    TKioskReachView View;
    View.Contacted = Contacted;
    if (FailingSinceMs >= 0) {
        View.FailingSince = FailingSince;
    }
    View.LastError = LastError;
    View.LastErrorSince = LastErrorSince;
    return View;
}

bool TKioskReach::TakeChange() {
    const bool Changed = HintChanged;
    HintChanged = false;
    return Changed;
}
