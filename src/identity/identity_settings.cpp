#include "identity_settings.h"

#include "platform/file_locations.h"
#include "platform/ini_file.h"

TIdentitySettings TIdentitySettings::Read(const TIniFile& Ini) {
    TIdentitySettings Settings;

    TFacematchSettings& F = Settings.Facematch;
    const QString Facematch = QStringLiteral("facematch");
    F.Enabled = Ini.ReadString(Facematch, QStringLiteral("mode"), QStringLiteral("off")) ==
                QStringLiteral("auto");
    F.Host = Ini.ReadString(Facematch, QStringLiteral("host"), F.Host);
    F.Port = Ini.ReadInteger(Facematch, QStringLiteral("port"), F.Port);
    const double Min = Ini.ReadFloat(Facematch, QStringLiteral("min_similatiry"),
                                     TFacematchSettings::DEFAULT_MIN_SIMILATIRY);
    F.MinSimilatiry = (Min < 0 || Min > 1.0) ? TFacematchSettings::DEFAULT_MIN_SIMILATIRY
                                             : static_cast<float>(Min);

    TTranslationSettings& T = Settings.Translations;
    const QString Translations = QStringLiteral("translations");
    T.Enabled = Ini.ReadBool(Translations, QStringLiteral("enabled"), T.Enabled);
    T.FileName = Ini.ReadString(Translations, QStringLiteral("filename"),
                                Platform::AppFilePath(Platform::TAppFile::Translations));
    return Settings;
}
