#pragma once

#include <QString>

// Small text rules shared by the log, the kiosk protocol and the face-match client.
namespace Platform {

// Cuts every character with a code of 32 or less (spaces and control characters) from both ends.
QString TrimControls(const QString& Text);

// Text that came from outside (a kiosk's answer, a task id, an error text) as it goes into a
// log line: at most LOG_EXCERPT_LENGTH characters, then a marker with the full length
// (" …[всего 5242880 символов]"). A surrogate pair is never split.
constexpr qsizetype LOG_EXCERPT_LENGTH = 2000;
QString LogExcerpt(const QString& Text);

// Control characters written as visible escapes: C0 (tab aside) and C1 as \x and two
// upper-case hexadecimal digits ("\x1B"), the line and paragraph separators as "\u2028" and
// "\u2029". Everything else stays as it is.
QString EscapeControls(const QString& Text);

// A number of at least two digits, with a leading zero where needed ("07").
QString TwoDigits(int Value);

} // namespace Platform
