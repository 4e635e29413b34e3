#pragma once

#include <QChar>

// The user's regional settings that the program's texts depend on: decimal separator of
// numbers read from the settings file, and the date and time separators of formatted dates.
// They come from the system locale; tests may set them.
namespace Platform {

QChar DecimalSeparator();
QChar DateSeparator();
QChar TimeSeparator();

// A null QChar returns that separator to the system locale's.
void SetDecimalSeparator(QChar Separator);
void SetDateSeparator(QChar Separator);
void SetTimeSeparator(QChar Separator);

} // namespace Platform
