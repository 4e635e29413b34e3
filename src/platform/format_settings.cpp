/*
 * Answers each separator from its atomic override when one is set; otherwise the decimal and date
 * separators are read from the system locale on each call, and the time separator is a colon.
 */
#include "format_settings.h"

#include <QLocale>

#include <atomic>

namespace Platform {

namespace {
// Zero means no override, so storing a null QChar, whose code is 0, clears one.
std::atomic<char16_t> DecimalOverride{0};
std::atomic<char16_t> DateOverride{0};
std::atomic<char16_t> TimeOverride{0};

// The first character of the locale's short date (time) format that is not a field letter.
QChar SeparatorIn(const QString& Format, QChar Fallback) {
    // In "dd.MM.yyyy" the two letters are passed over and the point is returned; a format of only
    // letters, spaces and quotes gives Fallback.
    for (QChar C : Format)
        if (!C.isLetter() && !C.isSpace() && C != QLatin1Char('\''))
            return C;
    return Fallback;
}
} // namespace

QChar DecimalSeparator() {
    if (char16_t C = DecimalOverride.load(std::memory_order_acquire))
        return QChar(C);
    const QString Point = QLocale::system().decimalPoint();
    return Point.isEmpty() ? QLatin1Char('.') : Point.at(0);
}

QChar DateSeparator() {
    if (char16_t C = DateOverride.load(std::memory_order_acquire))
        return QChar(C);
    return SeparatorIn(QLocale::system().dateFormat(QLocale::ShortFormat), QLatin1Char('.'));
}

QChar TimeSeparator() {
    if (char16_t C = TimeOverride.load(std::memory_order_acquire))
        return QChar(C);
    return QLatin1Char(':');
}

void SetDecimalSeparator(QChar Separator) {
    DecimalOverride.store(Separator.unicode(), std::memory_order_release);
}
void SetDateSeparator(QChar Separator) {
    DateOverride.store(Separator.unicode(), std::memory_order_release);
}
void SetTimeSeparator(QChar Separator) {
    TimeOverride.store(Separator.unicode(), std::memory_order_release);
}

} // namespace Platform
