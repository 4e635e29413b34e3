#pragma once

#include <QString>

class TIniFile;

// Section "facematch": the face-match client's keys. The member initialisers are the defaults.
struct TFacematchSettings {
    static constexpr int DEFAULT_PORT = 12347;
    static constexpr float DEFAULT_MIN_SIMILATIRY = 0.5f;

    // "mode": the client is on exactly when it is "auto", in small letters.
    bool Enabled = false;
    // "host", "port": where the service listens.
    QString Host = QStringLiteral("localhost");
    int Port = DEFAULT_PORT;
    // "min_similatiry" (spelled so): a decimal number with the regional separator, 0 to 1; a
    // value outside is DEFAULT_MIN_SIMILATIRY.
    float MinSimilatiry = DEFAULT_MIN_SIMILATIRY;
};

// Section "translations": the language manager's keys.
struct TTranslationSettings {
    // "enabled": whether the translations file is read at all.
    bool Enabled = true;
    // "filename": the translations file, used as written; by default data/translations.xml
    // where the program's data lies (Platform::TAppFile::Translations).
    QString FileName;
};

// The identity modules' keys, read once at start-up; each module is given its own section.
struct TIdentitySettings {
    TFacematchSettings Facematch;
    TTranslationSettings Translations;

    // Both sections as Ini gives them, defaults for what is missing or not a number.
    static TIdentitySettings Read(const TIniFile& Ini);
};
