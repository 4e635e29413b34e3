#pragma once

#include <QString>

#include <optional>

// Top-level windows of the X display ($DISPLAY), whatever program made them.
namespace X11Windows {

// Finds a top-level window whose title is exactly Title; restores it when it is minimised and
// brings it to the front. False when there is no display or no such window.
bool ActivateByTitle(const QString& Title);

// The X server's clock (milliseconds, 32 bits, the clock that stamps its input events) as it
// reads now: the time the server gives the change of a property of a window made for the
// purpose. None when there is no display or no answer within TimeoutMs.
std::optional<quint32> ServerTime(int TimeoutMs);

} // namespace X11Windows
