#pragma once

#include <QtGlobal>

// The keys of the operator aids, matched by physical key so that they work in any keyboard
// layout: A accepts, R rejects, 1 to 9 (top row or keypad) accept as operator button 1 to 9,
// 0 resets the photos' zoom.
namespace OperatorKeys {

enum class TAction { None, Accept, Reject, OperatorButton, ResetZoom };

struct TCommand {
    TAction Action = TAction::None;
    // For OperatorButton: the button's position, 0 for key 1.
    int Button = -1;
};

// The command of a key. ScanCode is the key's native code as X11 gives it (the evdev code plus
// 8: the physical key, whatever the layout); when it is 0 (a platform without one) the key is
// judged by its Qt key code, Latin or Russian letter alike (A or Ф, R or К). Key is the Qt key
// code of the event.
TCommand Command(quint32 ScanCode, int Key);

// The small label a decision button shows for its key ("A", "R", "1" to "9").
const char* AcceptLabel();
const char* RejectLabel();

} // namespace OperatorKeys
