// Which presses may decide the task on display: fresh ones, by when the window system saw them,
// whatever the window's thread was doing meanwhile.

#include "console/decision_guard.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// The program's clock at the moment the photos came on display in these tests.
constexpr qint64 DISPLAY = 50'000'000;

// A window system whose clock reads Base at the program's DISPLAY, counted in 32 bits.
struct TWindowSystem {
    qint64 Base;
    quint32 Stamp(qint64 ProgramTime) const {
        return static_cast<quint32>(static_cast<quint64>(Base + (ProgramTime - DISPLAY)));
    }
};

// Clocks to run every case on: an X server up for an hour, and one whose 32-bit clock wraps
// between the events before the display and the press.
const TWindowSystem CLOCKS[] = {
    {3'600'000},
    {static_cast<qint64>(std::numeric_limits<quint32>::max()) - 150},
};

struct TPressCase {
    const char* What;
    qint64 GuardMs;
    qint64 Pressed;   // when the press happened, from the display
    qint64 Processed; // when the window's thread got it, from the display
    bool Stamped;     // the event carries the window system's stamp
    bool AutoRepeat;
    bool Decides;
};

const TPressCase PRESSES[] = {
    {"fresh, at once", 500, 600, 605, true, false, true},
    {"fresh, right at the guard's end", 500, 500, 501, true, false, true},
    {"within the guard", 500, 100, 110, true, false, false},
    {"before the display, after a stall", 500, -200, 800, true, false, false},
    {"before the display, after a long stall", 500, -50, 5000, true, false, false},
    {"within the guard, after a stall", 500, 100, 900, true, false, false},
    {"fresh, after a stall", 500, 600, 2000, true, false, true},
    {"auto-repeat", 500, 600, 605, true, true, false},
    {"no stamp, processed after the guard", 500, 600, 600, false, false, true},
    {"no stamp, processed within the guard", 500, 100, 100, false, false, false},
    {"plain: before the controls, after a stall", 0, -5, 300, true, false, false},
    {"plain: the instant of display", 0, 0, 0, true, false, true},
    {"plain: right after, no stamp", 0, 2, 2, false, false, true},
    {"plain: auto-repeat", 0, 10, 10, true, true, false},
};

// The window's thread saw a mouse move a second before the display, on time: the guard knows
// the window system's clock from it.
void Calibrate(TDecisionGuard& Guard, const TWindowSystem& Clock) {
    Guard.Arrived(Clock.Stamp(DISPLAY - 1000), DISPLAY - 1000);
}

TEST(DecisionGuard, KeyPressesByWhenTheyHappened) {
    for (const TWindowSystem& Clock : CLOCKS) {
        for (const TPressCase& C : PRESSES) {
            SCOPED_TRACE(C.What);
            SCOPED_TRACE(Clock.Base);
            TDecisionGuard Guard(C.GuardMs);
            Calibrate(Guard, Clock);
            Guard.Shown(DISPLAY);
            const quint64 Stamp = C.Stamped ? Clock.Stamp(DISPLAY + C.Pressed) : 0;
            const TDecisionGuard::TKeyPress Press =
                Guard.KeyPress(38, Stamp, C.AutoRepeat, DISPLAY + C.Processed);
            EXPECT_EQ(Press.Decides, C.Decides);
            EXPECT_EQ(Press.Repeat, C.AutoRepeat);
        }
    }
}

TEST(DecisionGuard, ClicksByWhenTheirButtonWentDown) {
    for (const TWindowSystem& Clock : CLOCKS) {
        for (const TPressCase& C : PRESSES) {
            if (C.AutoRepeat) {
                continue; // a mouse button does not repeat
            }
            SCOPED_TRACE(C.What);
            SCOPED_TRACE(Clock.Base);
            TDecisionGuard Guard(C.GuardMs);
            Calibrate(Guard, Clock);
            Guard.Shown(DISPLAY);
            const quint64 Stamp = C.Stamped ? Clock.Stamp(DISPLAY + C.Pressed) : 0;
            Guard.ButtonPress(Stamp, DISPLAY + C.Processed);
            // The release comes right after, delivered as late as the press.
            Guard.Arrived(C.Stamped ? Clock.Stamp(DISPLAY + C.Pressed + 1) : 0,
                          DISPLAY + C.Processed + 1);
            EXPECT_EQ(Guard.ClickDecides(), C.Decides);
        }
    }
}

TEST(DecisionGuard, NothingDecidesWhileNoTaskIsOnDisplay) {
    TDecisionGuard Guard(0);
    EXPECT_FALSE(Guard.ClickDecides()); // no press yet
    Guard.ButtonPress(0, DISPLAY);
    EXPECT_FALSE(Guard.ClickDecides());
    EXPECT_FALSE(Guard.KeyPress(38, 0, false, DISPLAY).Decides);
    Guard.Shown(DISPLAY);
    EXPECT_TRUE(Guard.Decides(DISPLAY + 1));
    Guard.Hidden();
    EXPECT_FALSE(Guard.Decides(DISPLAY + 1));
    EXPECT_FALSE(Guard.KeyPress(38, 0, false, DISPLAY + 10).Decides);
}

// A press with the button held while the task it was meant for left and the next came: its
// click does not decide the newcomer.
TEST(DecisionGuard, APressForTheTaskBeforeDoesNotDecideTheNextOne) {
    const TWindowSystem Clock = CLOCKS[0];
    TDecisionGuard Guard(500);
    Calibrate(Guard, Clock);
    Guard.Shown(DISPLAY - 3000);
    Guard.ButtonPress(Clock.Stamp(DISPLAY - 100), DISPLAY - 100);
    Guard.Hidden();
    Guard.Shown(DISPLAY);
    Guard.Arrived(Clock.Stamp(DISPLAY + 900), DISPLAY + 900);
    EXPECT_FALSE(Guard.ClickDecides());
    Guard.ButtonPress(Clock.Stamp(DISPLAY + 1000), DISPLAY + 1000);
    EXPECT_TRUE(Guard.ClickDecides());
}

// X repeats a held key as a release and a press stamped alike; when the platform sees the
// release alone it marks neither, and the stamp tells.
TEST(DecisionGuard, APressStampedAsTheKeysReleaseIsARepeat) {
    const TWindowSystem Clock = CLOCKS[1];
    TDecisionGuard Guard(500);
    Calibrate(Guard, Clock);
    Guard.Shown(DISPLAY);
    const quint32 Repeat = Clock.Stamp(DISPLAY + 700);
    Guard.KeyRelease(10, Repeat, DISPLAY + 700);
    TDecisionGuard::TKeyPress Press = Guard.KeyPress(10, Repeat, false, DISPLAY + 700);
    EXPECT_TRUE(Press.Repeat);
    EXPECT_FALSE(Press.Decides);
    // Another key released at that moment does not make this one a repeat.
    Guard.KeyRelease(11, Clock.Stamp(DISPLAY + 740), DISPLAY + 740);
    Press = Guard.KeyPress(10, Clock.Stamp(DISPLAY + 740), false, DISPLAY + 740);
    EXPECT_FALSE(Press.Repeat);
    EXPECT_TRUE(Press.Decides);
    // Released and pressed again a moment later: a new press.
    Guard.KeyRelease(10, Clock.Stamp(DISPLAY + 800), DISPLAY + 800);
    Press = Guard.KeyPress(10, Clock.Stamp(DISPLAY + 880), false, DISPLAY + 880);
    EXPECT_FALSE(Press.Repeat);
    EXPECT_TRUE(Press.Decides);
    // Without stamps nothing is a repeat that the platform does not mark.
    Guard.KeyRelease(12, 0, DISPLAY + 900);
    EXPECT_FALSE(Guard.KeyPress(12, 0, false, DISPLAY + 900).Repeat);
}

// The controls were made visible, then the window's thread stalled before it painted them: the
// operator could not see them until the paint.
TEST(DecisionGuard, TheGuardCountsFromTheFirstPaintOfTheControls) {
    const TWindowSystem Clock = CLOCKS[0];
    TDecisionGuard Guard(500);
    Calibrate(Guard, Clock);
    Guard.Shown(DISPLAY);
    Guard.Painted(DISPLAY + 700);
    Guard.Painted(DISPLAY + 5000); // later paints change nothing
    EXPECT_EQ(Guard.ShownAt(), DISPLAY + 700);
    EXPECT_FALSE(Guard.KeyPress(38, Clock.Stamp(DISPLAY + 600), false, DISPLAY + 800).Decides);
    EXPECT_TRUE(Guard.KeyPress(38, Clock.Stamp(DISPLAY + 1250), false, DISPLAY + 1260).Decides);
    // A paint while nothing is shown is no display.
    Guard.Hidden();
    Guard.Painted(DISPLAY + 6000);
    EXPECT_FALSE(Guard.IsShown());
}

// The offset is the least delay seen: a first event that came late is corrected by any later
// one that came on time, and no event is ever placed after it arrived.
TEST(DecisionGuard, TheClockOffsetIsTheLeastDelaySeen) {
    const TWindowSystem Clock = CLOCKS[0];
    TDecisionGuard Guard(500);
    // The first event the window ever saw was two seconds late.
    EXPECT_EQ(Guard.Arrived(Clock.Stamp(DISPLAY - 3000), DISPLAY - 1000), DISPLAY - 1000);
    // One on time.
    EXPECT_EQ(Guard.Arrived(Clock.Stamp(DISPLAY - 900), DISPLAY - 900), DISPLAY - 900);
    Guard.Shown(DISPLAY);
    // A key pressed before the display, processed after a stall.
    EXPECT_EQ(Guard.Arrived(Clock.Stamp(DISPLAY - 100), DISPLAY + 700), DISPLAY - 100);
    EXPECT_FALSE(Guard.KeyPress(38, Clock.Stamp(DISPLAY - 100), false, DISPLAY + 700).Decides);
}

// A stall longer than a span, every event of it late: the offset takes at most one small step.
TEST(DecisionGuard, ASpanOfLateEventsDoesNotPassForAClockChange) {
    const TWindowSystem Clock = CLOCKS[1];
    TDecisionGuard Guard(500);
    Guard.Arrived(Clock.Stamp(DISPLAY - 41'000), DISPLAY - 41'000);
    // For thirty seconds of the program's clock every event comes 2 s late.
    for (qint64 T = DISPLAY - 40'000; T < DISPLAY - 10'000; T += 100) {
        Guard.Arrived(Clock.Stamp(T - 2000), T);
    }
    Guard.Shown(DISPLAY);
    // Placed within a few steps of when it happened, still before the display.
    const qint64 At = Guard.Arrived(Clock.Stamp(DISPLAY - 100), DISPLAY + 1900);
    EXPECT_LE(At, DISPLAY - 100 + 4 * TDecisionGuard::RISE_MS);
    EXPECT_FALSE(Guard.KeyPress(38, Clock.Stamp(DISPLAY - 100), false, DISPLAY + 1900).Decides);
}

// An X server on another machine whose clock runs 500 ppm slow: over ten minutes it falls 300 ms
// behind. The offset follows, so that a fresh press still decides and one within the guard
// still does not.
TEST(DecisionGuard, ASlowDriftOfTheWindowSystemsClockIsFollowed) {
    TDecisionGuard Guard(500);
    const qint64 Start = DISPLAY - 600'000;
    auto Stamp = [&](qint64 T) {
        return static_cast<quint32>(1'000'000 + (T - Start) - (T - Start) / 2000);
    };
    for (qint64 T = Start; T < DISPLAY; T += 250) {
        Guard.Arrived(Stamp(T), T + 2); // each event 2 ms on its way
    }
    Guard.Shown(DISPLAY);
    EXPECT_TRUE(Guard.KeyPress(38, Stamp(DISPLAY + 560), false, DISPLAY + 562).Decides);
    EXPECT_FALSE(Guard.KeyPress(27, Stamp(DISPLAY + 400), false, DISPLAY + 402).Decides);
}

} // namespace
