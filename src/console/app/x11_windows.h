#pragma once

#include <QString>

// Top-level windows of the X display ($DISPLAY), whatever program made them.
namespace X11Windows {

// Finds a top-level window whose title is exactly Title; restores it when it is minimised and
// brings it to the front. False when there is no display or no such window.
bool ActivateByTitle(const QString& Title);

} // namespace X11Windows
