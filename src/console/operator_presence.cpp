#include "console/operator_presence.h"

#include <algorithm>

bool OperatorPresence::GoesAway(const TFacts& Facts) {
    if (Facts.AwayS <= 0 || !Facts.DeskReached || !Facts.TaskShown) {
        return false;
    }
    const qint64 QuietSince = std::max(Facts.TouchedAtMs, Facts.ShownAtMs);
    return Facts.NowMs - QuietSince >= static_cast<qint64>(Facts.AwayS) * 1000;
}
