#pragma once

#include <QString>
#include <QtGlobal>

// How the aids write waiting times, in the queue strip, the log and the mails alike.
namespace WaitTimes {

// "0:07", "12:30", "1:02:03"; a negative time is "0:00".
QString Duration(qint64 Ms);
// A threshold in seconds as words: "3 мин" for whole minutes, else "45 с".
QString Threshold(int Seconds);

} // namespace WaitTimes
