#pragma once

#include <QHash>
#include <QtGlobal>

#include <optional>

// Whether an operator's press may decide the task on display. A decision needs a fresh action:
// a press (key down, or mouse button down for a click) that happened at least GuardMs after the
// task's photos and decision controls came on display, and for a click its release after that;
// auto-repeat never decides. With the aids on GuardMs is 500 (a key or click meant for the task
// before decides nothing); the plain console keeps its clicks as they are (GuardMs 0) but for a
// press that came before the controls did.
//
// "Happened" is when the window system saw the press, not when the window's thread got round to
// it: after a stall of that thread (a large task parsed on it, a loaded machine) its queued
// events come in a burst, long after they were made. The window system stamps each input event
// with its own clock (the X server's milliseconds, 32 bits that wrap after 49.7 days; 0 when
// an event has none); Arrived maps such a stamp to the program's clock with an offset learnt
// from the events themselves:
// - every event gives the candidate Now - EventTime, which is the true offset plus the event's
//   delay on the way (never less). The offset is the least candidate seen, so a press is placed
//   no later than it happened, and never later than it arrived;
// - the two clocks may drift apart (an X server on another machine): once per SPAN_MS of the
//   program's clock the offset rises towards the least candidate of the span gone by, by at most
//   RISE_MS (1,000 ppm, far beyond any clock crystal's drift). It never rises at once: a span of
//   events all delayed by one stall would otherwise pass for a clock change;
// - an event without a stamp is placed when it arrived, as no better is known.
//
// A pure rule of numbers: the caller gives every time (Now: the program's monotonic clock in
// milliseconds), so that tests drive it with any clocks they like.
class TDecisionGuard {
public:
    static constexpr qint64 SPAN_MS = 10000;
    static constexpr qint64 RISE_MS = 10;

    explicit TDecisionGuard(qint64 GuardMs = 0) : Guard(GuardMs) {}

    qint64 GuardMs() const { return Guard; }
    void SetGuardMs(qint64 Ms) { Guard = Ms; }

    // An input event stamped EventTime by the window system reached the window's thread at Now:
    // learns the offset between the clocks from it and returns when the event happened by the
    // program's clock (Now when it carries no stamp), never later than Now.
    qint64 Arrived(quint64 EventTime, qint64 Now);

    // The photos and decision controls of a task were put on display at Now; the guard counts
    // from the first paint of the controls after that (Painted), when there is one: a stall of
    // the window's thread between the two keeps the controls off the screen.
    void Shown(qint64 Now);
    void Painted(qint64 Now);
    // No task can be decided now.
    void Hidden();
    bool IsShown() const { return Showing; }
    // When the guard counts from; meaningful while shown.
    qint64 ShownAt() const { return ShownTime; }

    // Whether a press that happened at Pressed (the program's clock) may decide the task on
    // display now.
    bool Decides(qint64 Pressed) const;

    // A key went down. Key names the physical key (the same for its press and its release).
    // A repeat is a press the platform marks auto-repeat, or one stamped with the very time of
    // the same key's last release: X repeats a held key as a release and a press with one stamp,
    // and the platform tells them apart only when it sees both at once.
    struct TKeyPress {
        bool Repeat = false;
        bool Decides = false;
        // When it happened (the program's clock, as Arrived places it).
        qint64 At = 0;
    };
    TKeyPress KeyPress(quint32 Key, quint64 EventTime, bool AutoRepeat, qint64 Now);
    void KeyRelease(quint32 Key, quint64 EventTime, qint64 Now);

    // The mouse button that clicks went down; ClickDecides: the click its release ends now may
    // decide (its press was fresh).
    void ButtonPress(quint64 EventTime, qint64 Now);
    bool ClickDecides() const;
    // When the clicking button last went down (the program's clock); none yet.
    std::optional<qint64> ButtonDownAt() const { return ButtonDown; }

    // How many presses (keys down, the clicking button down) the guard has seen: the number of
    // the latest, so that a step taken by one press can ask that the next be another.
    quint64 PressCount() const { return Presses; }

private:
    // The window system's stamp, unwrapped into 64 bits (each stamp read as the nearest value
    // to the one before it, so that a wrap goes on counting up).
    qint64 Unwrapped(quint32 Stamp);

    qint64 Guard = 0;
    bool Showing = false;
    bool PaintSeen = false;
    qint64 ShownTime = 0;

    bool ClockKnown = false;
    quint32 LastStamp = 0;
    qint64 LastUnwrapped = 0;
    // Program clock minus the window system's clock, as learnt; the least candidate of the
    // current span and when that span began.
    qint64 Offset = 0;
    qint64 SpanLeast = 0;
    qint64 SpanBegan = 0;

    // Each key's last release stamp.
    QHash<quint32, quint32> Released;
    // When the clicking button last went down; none yet.
    std::optional<qint64> ButtonDown;
    quint64 Presses = 0;
};
