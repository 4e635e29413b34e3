#include "console/decision_guard.h"

#include <algorithm>

qint64 TDecisionGuard::Unwrapped(quint32 Stamp) {
    if (!ClockKnown) {
        LastUnwrapped = Stamp;
    } else {
        // The signed difference: events a little out of order step back, a wrap steps on.
        LastUnwrapped += static_cast<qint32>(Stamp - LastStamp);
    }
    LastStamp = Stamp;
    return LastUnwrapped;
}

qint64 TDecisionGuard::Arrived(quint64 EventTime, qint64 Now) {
    if (EventTime == 0) {
        return Now;
    }
    const qint64 Stamp = Unwrapped(static_cast<quint32>(EventTime));
    const qint64 Candidate = Now - Stamp;
    if (!ClockKnown) {
        ClockKnown = true;
        Offset = Candidate;
        SpanLeast = Candidate;
        SpanBegan = Now;
    } else {
        if (Now - SpanBegan >= SPAN_MS) {
            // The span gone by saw no event as early as the offset says: the clocks drift
            // apart, or every event of the span was late. Either way, a small step only.
            if (SpanLeast > Offset) {
                Offset = std::min(SpanLeast, Offset + RISE_MS);
            }
            SpanLeast = Candidate;
            SpanBegan = Now;
        } else {
            SpanLeast = std::min(SpanLeast, Candidate);
        }
        Offset = std::min(Offset, Candidate);
    }
    return Stamp + Offset;
}

void TDecisionGuard::Shown(qint64 Now) {
    Showing = true;
    PaintSeen = false;
    ShownTime = Now;
}

void TDecisionGuard::Painted(qint64 Now) {
    if (Showing && !PaintSeen) {
        PaintSeen = true;
        ShownTime = std::max(ShownTime, Now);
    }
}

void TDecisionGuard::Hidden() {
    Showing = false;
    PaintSeen = false;
}

bool TDecisionGuard::Decides(qint64 Pressed) const {
    return Showing && Pressed >= ShownTime + Guard;
}

TDecisionGuard::TKeyPress TDecisionGuard::KeyPress(quint32 Key, quint64 EventTime, bool AutoRepeat,
                                                   qint64 Now) {
    const qint64 At = Arrived(EventTime, Now);
    ++Presses;
    const auto Release = Released.constFind(Key);
    const bool ReleasedThen =
        EventTime != 0 && Release != Released.cend() && *Release == static_cast<quint32>(EventTime);
    Released.remove(Key);
    TKeyPress Press;
    Press.Repeat = AutoRepeat || ReleasedThen;
    Press.Decides = !Press.Repeat && Decides(At);
    Press.At = At;
    return Press;
}

void TDecisionGuard::KeyRelease(quint32 Key, quint64 EventTime, qint64 Now) {
    Arrived(EventTime, Now);
    if (EventTime != 0) {
        Released.insert(Key, static_cast<quint32>(EventTime));
    }
}

void TDecisionGuard::ButtonPress(quint64 EventTime, qint64 Now) {
    ButtonDown = Arrived(EventTime, Now);
    ++Presses;
}

bool TDecisionGuard::ClickDecides() const {
    return ButtonDown.has_value() && Decides(*ButtonDown);
}
