/*
 * Turns a kiosk's failures and answers into one alert per outage and one recovery line. Failed
 * opens an outage or continues it, and Answered closes it. Both raise the flag that TakeHintChange
 * reads and clears, so the caller rebuilds the Hint text only when needed.
 */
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

QString TKioskReach::Hint(const QString& Name) const {
    const QString TimeFormat = QStringLiteral("dd.MM.yyyy HH:mm:ss");
    QString Text = Name + QLatin1Char('\n');
    if (FailingSinceMs >= 0) {
        Text += QStringLiteral("Нет связи с ") + FailingSince.toString(TimeFormat);
    } else if (Contacted) {
        Text += QStringLiteral("На связи");
    } else {
        Text += QStringLiteral("Ещё не опрошен");
    }
    if (!LastError.isEmpty()) {
        Text += QStringLiteral("\nПоследняя ошибка (с ") + LastErrorSince.toString(TimeFormat) +
                QStringLiteral("): ") + LastError;
    }
    return Text;
}

bool TKioskReach::TakeHintChange() {
    const bool Changed = HintChanged;
    HintChanged = false;
    return Changed;
}
