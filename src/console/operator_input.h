#pragma once

#include "console/decision_guard.h"
#include "console/widgets/control.h"

#include <QObject>
#include <QPointF>
#include <QPointer>

#include <functional>

class QKeyEvent;

// The operator's presses as the window system made them, for the decision guard
// (TDecisionGuard): an event filter on the whole application that hands the guard every input
// event's stamp (so that it learns the window system's clock), the moment the clicking button
// went down and each key's release, and the first paint of the decision controls after they
// came on display. The form asks it whether a key or a click may decide.
//
// THREADS: UI thread only; a child of the form.
class TOperatorInput : public QObject {
    Q_OBJECT
public:
    // Controls: the control that is on display exactly while a task can be decided (the reject
    // button, shown in both modes); its first paint after Shown is when the guard counts from.
    TOperatorInput(QWidget* Controls, QObject* Parent);
    ~TOperatorInput() override;

    // The program's clock the guard counts in: monotonic milliseconds.
    static qint64 Now();
    // The key an event names for press and release alike: its native (physical) code, or its
    // Qt key where there is none.
    static quint32 KeyOf(quint32 ScanCode, int Key);

    // 500 ms with the aids on, 0 for the plain console.
    void SetGuardMs(qint64 Ms) { Guard.SetGuardMs(Ms); }
    const TDecisionGuard& Rule() const { return Guard; }

    // The window system's clock read Stamp just now (asked for, not from an event): teaches the
    // guard the clock before any input event has come.
    void WindowSystemTime(quint64 Stamp) { Guard.Arrived(Stamp, Now()); }
    // The photos and decision controls of a task came on display, or left it.
    void Shown() { Guard.Shown(Now()); }
    void Hidden() { Guard.Hidden(); }

    // A key went down (the form's key press): whether it repeats and whether it may decide.
    TDecisionGuard::TKeyPress KeyPress(quint32 ScanCode, int Key, quint64 Timestamp,
                                       bool AutoRepeat);
    // The click being delivered now may decide: its button went down fresh.
    bool ClickDecides() const { return Guard.ClickDecides(); }
    // When the button of the click being delivered now went down (the program's clock, 0: none).
    qint64 ClickPressedAt() const { return Guard.ButtonDownAt().value_or(0); }
    // The number of the latest press, key or button (TDecisionGuard::PressCount).
    quint64 PressCount() const { return Guard.PressCount(); }
    // Handler, called for a click only when it may decide (the decision controls' click).
    TControl::TNotifyEvent Guarded(TControl::TNotifyEvent Handler);

    // When the operator last touched the keyboard or the mouse (a key pressed or released, the
    // mouse moved, a button pressed or released, the wheel turned), by the program's clock (Now);
    // the input's making until then. A held key's auto-repeat is no touch, nor a move of the
    // mouse to within MOVE_PX of where it last counted. A mouse move counts only where the mouse
    // went somewhere: a window appearing under a still mouse is no sign of the operator.
    qint64 LastTouched() const { return Touched; }
    // Called on each such touch, once the guard has learnt from the event (the event is still to
    // be delivered).
    std::function<void()> OnTouch;
    // How far (in pixels, across plus down) the mouse goes from where it last counted for a move
    // to count: a hand moves it further at once, a trembling desk does not.
    static constexpr double MOVE_PX = 3;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    QPointer<QWidget> Controls;
    TDecisionGuard Guard;
    qint64 Touched = Now();
    // Where the last mouse move counted was, so that a move to the same place does not count.
    // (Where the mouse stands at the start: a window appearing under it is no move.)
    QPointF MovedTo;
};
