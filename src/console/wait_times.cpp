#include "console/wait_times.h"

#include <algorithm>

namespace WaitTimes {

QString Duration(qint64 Ms) {
    const qint64 Seconds = std::max<qint64>(0, Ms) / 1000;
    if (Seconds < 3600) {
        return QStringLiteral("%1:%2").arg(Seconds / 60).arg(Seconds % 60, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1:%2:%3")
        .arg(Seconds / 3600)
        .arg(Seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(Seconds % 60, 2, 10, QLatin1Char('0'));
}

QString Threshold(int Seconds) {
    if (Seconds > 0 && Seconds % 60 == 0) {
        return QStringLiteral("%1 мин").arg(Seconds / 60);
    }
    return QStringLiteral("%1 с").arg(Seconds);
}

} // namespace WaitTimes
