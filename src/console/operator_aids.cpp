/*
 * Builds the operator aids' settings from one ini section, with a default for each key and
 * negative seconds raised to zero.
 */
#include "console/operator_aids.h"

#include "platform/ini_file.h"

#include <algorithm>

TOperatorAids TOperatorAids::Read(const QString& FileName) {
    const TIniFile Ini(FileName);
    const QString Section = QString::fromLatin1(SECTION);
    TOperatorAids Aids;
    Aids.Enabled = Ini.ReadBool(Section, QStringLiteral("aids"), true);
    // A value of -5 becomes 0, not the default 60.
    Aids.WaitWarnS = std::max(0, Ini.ReadInteger(Section, QStringLiteral("wait_warn_s"), 60));
    Aids.WaitAlarmS = std::max(0, Ini.ReadInteger(Section, QStringLiteral("wait_alarm_s"), 180));
    Aids.KioskOfflineS =
        std::max(0, Ini.ReadInteger(Section, QStringLiteral("kiosk_offline_s"), 300));
    return Aids;
}
