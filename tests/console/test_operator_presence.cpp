// Whether the operator has left a console of a desk: the rule from a table of clocks, and the
// setting from a real settings file.
#include "console/console_settings.h"
#include "console/operator_presence.h"
#include "platform/settings_file.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct TAwayCase {
    const char* Name;
    int AwayS;
    bool DeskReached;
    bool TaskShown;
    qint64 ShownAtMs;
    qint64 TouchedAtMs;
    qint64 NowMs;
    bool Away;
};

TEST(OperatorPresenceTest, TheOperatorIsAwayAfterAwaySQuietWithATaskOnAReachedDesk) {
    const TAwayCase Cases[] = {
        {"quiet just short of away_s", 120, true, true, 0, 1000, 120999, false},
        {"quiet exactly away_s", 120, true, true, 0, 1000, 121000, true},
        {"quiet long past away_s", 120, true, true, 0, 1000, 900000, true},
        {"touched a moment ago", 120, true, true, 0, 899000, 900000, false},
        {"0 turns it off", 0, true, true, 0, 0, 900000, false},
        {"a negative value is off too", -5, true, true, 0, 0, 900000, false},
        {"no task on display: nothing", 120, true, false, 0, 0, 900000, false},
        {"desk lost or none: the task stays", 120, false, true, 0, 0, 900000, false},
        // A task arriving at a console left quiet for long gets its own away_s.
        {"task came on display after a long quiet", 120, true, true, 850000, 0, 900000, false},
        {"task on display for away_s after a long quiet", 120, true, true, 780000, 0, 900000, true},
        {"one second", 1, true, true, 5000, 0, 6000, true},
    };
    for (const TAwayCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        OperatorPresence::TFacts Facts;
        Facts.AwayS = Case.AwayS;
        Facts.DeskReached = Case.DeskReached;
        Facts.TaskShown = Case.TaskShown;
        Facts.ShownAtMs = Case.ShownAtMs;
        Facts.TouchedAtMs = Case.TouchedAtMs;
        Facts.NowMs = Case.NowMs;
        EXPECT_EQ(OperatorPresence::GoesAway(Facts), Case.Away);
    }
}

TEST(OperatorPresenceTest, AwaySIsReadWithItsDefaultAndBounds) {
    const struct {
        const char* Name;
        std::optional<QByteArray> Ini;
        int AwayS;
    } Cases[] = {
        {"no file", std::nullopt, 120},
        {"set", "[operator]\naway_s=2\n", 2},
        {"off", "[operator]\naway_s=0\n", 0},
        {"negative is off", "[operator]\naway_s=-30\n", 0},
        {"huge is an hour", "[operator]\naway_s=2147483647\n", TOperatorAids::MAX_AWAY_S},
        {"not a number", "[operator]\naway_s=2m\n", 120},
        {"another section", "[desk]\naway_s=5\n", 120},
    };
    TSettingsFile File;
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(TConsoleSettings::Read(File.Read(Case.Ini)).Aids.AwayS, Case.AwayS);
    }
}

} // namespace
