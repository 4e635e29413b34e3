#pragma once

#include <QtGlobal>

// Whether the operator has left the console ([operator] away_s): a pure rule of numbers, so
// that tests give it any clocks they like. A console whose operator is away lets the task on
// display go back to the desk, where another console's operator takes it at once; it can only do
// that while the desk is reached (alone, nobody else could take the task, so it stays).
namespace OperatorPresence {

struct TFacts {
    // [operator] away_s; 0: the rule is off.
    int AwayS = 0;
    // A desk is set and reached: another console can take the task.
    bool DeskReached = false;
    // A task is on display, since ShownAtMs.
    bool TaskShown = false;
    qint64 ShownAtMs = 0;
    // When the keyboard or the mouse was last touched.
    qint64 TouchedAtMs = 0;
    qint64 NowMs = 0;
};

// The operator counts as away once neither keyboard nor mouse has been touched for AwayS while
// the task was on display: the quiet is counted from the later of the last touch and the task's
// coming on display, so that a task arriving at a console left quiet for an hour still gets its
// AwayS before it goes back.
bool GoesAway(const TFacts& Facts);

} // namespace OperatorPresence
