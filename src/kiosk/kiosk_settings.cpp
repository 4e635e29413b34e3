#include "kiosk_settings.h"

#include "platform/ini_file.h"

#include <algorithm>

TKioskSettings TKioskSettings::Read(const TIniFile& Ini) {
    TKioskSettings Settings;
    const QString Section = QStringLiteral("kiosks");
    Settings.CaFile = Ini.ReadString(Section, QStringLiteral("cafile"), Settings.CaFile);
    Settings.RequestThreads =
        Ini.ReadBool(Section, QStringLiteral("request_threads"), Settings.RequestThreads);
    Settings.PollPauseMs =
        std::clamp(Ini.ReadInteger(Section, QStringLiteral("poll_pause_ms"), Settings.PollPauseMs),
                   0, MAX_POLL_PAUSE_MS);
    Settings.Proxy = Ini.ReadString(Section, QStringLiteral("proxy"), Settings.Proxy);
    return Settings;
}
