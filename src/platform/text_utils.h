#pragma once

#include <QString>

// Small text rules shared by the log, the kiosk protocol and the face-match client.
namespace Platform {

// Cuts every character with a code of 32 or less (spaces and control characters) from both ends.
QString TrimControls(const QString& Text);

// A number of at least two digits, with a leading zero where needed ("07").
QString TwoDigits(int Value);

} // namespace Platform
