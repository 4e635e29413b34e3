#include "console/console_settings.h"

#include "platform/ini_file.h"

#include <algorithm>

TConsoleSettings TConsoleSettings::Read(const TIniFile& Ini) {
    TConsoleSettings Settings;
    Settings.PlaySound =
        Ini.ReadBool(QStringLiteral("setup"), QStringLiteral("play_sound"), Settings.PlaySound);

    TOperatorAids& Aids = Settings.Aids;
    const QString Section = QString::fromLatin1(TOperatorAids::SECTION);
    Aids.Enabled = Ini.ReadBool(Section, QStringLiteral("aids"), Aids.Enabled);
    Aids.WaitWarnS =
        std::max(0, Ini.ReadInteger(Section, QStringLiteral("wait_warn_s"), Aids.WaitWarnS));
    Aids.WaitAlarmS =
        std::max(0, Ini.ReadInteger(Section, QStringLiteral("wait_alarm_s"), Aids.WaitAlarmS));
    Aids.KioskOfflineS = std::max(
        0, Ini.ReadInteger(Section, QStringLiteral("kiosk_offline_s"), Aids.KioskOfflineS));
    for (const QString& Part :
         Ini.ReadString(Section, QStringLiteral("reject_reasons"), QString()).split(u'|')) {
        if (const QString Reason = Part.trimmed(); !Reason.isEmpty()) {
            Aids.RejectReasons.append(Reason);
        }
    }
    Aids.AwayS = std::clamp(Ini.ReadInteger(Section, QStringLiteral("away_s"), Aids.AwayS), 0,
                            TOperatorAids::MAX_AWAY_S);
    return Settings;
}
