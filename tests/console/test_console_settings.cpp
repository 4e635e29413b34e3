// The window's keys (setup.play_sound, section operator) from a real settings file.
#include "console/console_settings.h"
#include "platform/settings_file.h"

#include <optional>

namespace {

struct TCase {
    const char* Name;
    std::optional<QByteArray> Ini; // none: no settings file
    bool PlaySound;
    bool Aids;
    int WaitWarnS;
    int WaitAlarmS;
    int KioskOfflineS;
};

TEST(ConsoleSettingsTest, ReadsTheKeysWithTheirDefaultsAndBounds) {
    const TCase Cases[] = {
        {"no file", std::nullopt, true, true, 60, 180, 300},
        {"empty file", QByteArray(), true, true, 60, 180, 300},
        {"other sections", "[kiosks]\naids=0\n[mail]\nplay_sound=0\n", true, true, 60, 180, 300},
        {"every key",
         "[setup]\nplay_sound=0\n[operator]\naids=0\nwait_warn_s=10\nwait_alarm_s=20\n"
         "kiosk_offline_s=5\n",
         false, false, 10, 20, 5},
        {"the word false is not a number", "[setup]\nplay_sound=false\n[operator]\naids=false\n",
         true, true, 60, 180, 300},
        {"0x0 is false", "[setup]\nplay_sound=0x0\n", false, true, 60, 180, 300},
        {"negative times count as 0",
         "[operator]\nwait_warn_s=-1\nwait_alarm_s=-180\nkiosk_offline_s=-2147483648\n", true, true,
         0, 0, 0},
        {"malformed numbers", "[operator]\nwait_warn_s=10s\nwait_alarm_s=\nkiosk_offline_s=1e3\n",
         true, true, 60, 180, 300},
        {"hexadecimal", "[operator]\nkiosk_offline_s=0x10\n", true, true, 60, 180, 16},
        {"other letter case", "[SETUP]\nPLAY_SOUND=0\n[Operator]\nAIDS=0\nWait_Warn_S=7\n", false,
         false, 7, 180, 300},
    };
    TSettingsFile File;
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const TConsoleSettings S = TConsoleSettings::Read(File.Read(Case.Ini));
        EXPECT_EQ(S.PlaySound, Case.PlaySound);
        EXPECT_EQ(S.Aids.Enabled, Case.Aids);
        EXPECT_EQ(S.Aids.WaitWarnS, Case.WaitWarnS);
        EXPECT_EQ(S.Aids.WaitAlarmS, Case.WaitAlarmS);
        EXPECT_EQ(S.Aids.KioskOfflineS, Case.KioskOfflineS);
    }
}

} // namespace
