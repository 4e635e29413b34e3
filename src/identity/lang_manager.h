#pragma once

#include "identity_settings.h"
#include "lang_host.h"
#include "transliteration.h"

#include <QDate>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class TLogManager;

// Texts in several languages, looked up by alias (the Russian text itself), from the
// translations file read once at construction (section "translations" of the settings,
// TTranslationSettings, says which file and whether at all). Also re-labels registered text
// controls and keeps a row of flags with which a person switches the language.
//
// GetActiveLang, GetOrgNameTranslate, GetDateTranslate and a lookup of a known alias with a
// language index outside the loaded languages throw std::out_of_range; nothing here catches it.
class TLangManager {
public:
    TLangManager(TLogManager* ALogManager, TLangHost* AForm, const TTranslationSettings& Settings);
    // With the settings file as it is now (tests and tools that make a manager alone).
    TLangManager(TLogManager* ALogManager, TLangHost* AForm);
    TLangManager(const TLangManager&) = delete;
    TLangManager& operator=(const TLangManager&) = delete;

    QString GetTextTranslate(const QString& Alias) const;
    QString GetActiveLang() const;
    // The control shows Alias now and its translation after each TranslateStaticControls.
    void ToTranslate(TTextControl* Control, const QString& Alias);
    void TranslateStaticControls();
    // Puts one flag per language but the first, centred in Layout, each LangImageSize square.
    void CreateLangImages(TLangLayout* Layout, float LangImageSize);
    // Back to the home language (the first in the file).
    void Restore();

    QString ToRuByWord(QString Alias) const;
    QString GetOrgNameTranslate(QString OrgName) const;
    QString GetDateTranslate(const QDate& Date) const;

private:
    using TValues = QStringList;

    QString GetTextTranslateByLangIndex(const QString& Alias, int LangIndex) const;
    void LangImageClick(TLangImage& Sender);
    void RestoreFlags();

    void LoadFromFile(const QString& FileName);
    void LoadFlag(TLangImage& Image, const QString& LangId) const;
    qsizetype IndexOfTranslate(const QString& Alias) const;
    void Log(const QString& Message, bool IsTech) const;

    TLogManager* LogManager;
    TLangHost* MainForm;
    QStringList Langs;
    QList<QPair<QString, TTextControl*>> Controls;
    QList<QPair<QString, TValues>> Translates;
    QList<TLangImage*> LangImages;
    int ActiveLangIndex = 0;
};
