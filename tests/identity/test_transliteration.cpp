#include "identity/transliteration.h"
#include "identity/zayavka.h"

#include <gtest/gtest.h>

namespace {

struct TCase {
    const char16_t* Text;
    const char16_t* Expected;
};

QString S(const char16_t* Text) {
    return QString::fromUtf16(Text);
}

TEST(Transliteration, EnToRu) {
    const TCase Cases[] = {
        {u"johanna", u"ЙОХАННА"},        // rule 19 before rule 20
        {u"jo", u"ДЖО"},                 //
        {u"capt.dom", u"КАПИТАН ДОМ"},   // rule 2 ends with a space
        {u"Capt. Dom", u"КАПИТАН  ДОМ"}, // ... so two spaces here
        {u"captain", u"КАПИТАН"},        //
        {u"tsch", u"ТЩ"},                // rule 6 before rule 7
        {u"rya", u"РЯ"},                 // rule 4 before rule 12
        {u"RYA", u"РЯ"},                 //
        {u"qux", u"КВКС"},               //
        {u"x1-y2", u"КС1-Й2"},           //
        {u"привет", u"ПРИВЕТ"},          // small Cyrillic letters become capitals
        {u"Knight", u"КНАЙТ"},           // IGH
        {u"Giovanni", u"ДЖОВАННИ"},      // GIO
        {u"Passport", u"ПЭШПОРТ"},       // ASS
        {u"Thomas", u"ЗОМАС"},           //
        {u"", u""},                      //
        {u"123 !?", u"123 !?"},          //
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(EnToRu(S(Case.Text)), S(Case.Expected)) << S(Case.Text).toStdString();
}

TEST(Transliteration, RuToEn) {
    const TCase Cases[] = {
        {u"Подъезд", u"Podezd"},   // the hard sign vanishes
        {u"ёж", u"ezh"},           //
        {u"ЁЖ", u"EZh"},           // a capital with a longer Latin side: capital then small
        {u"ЮЯ", u"YuYa"},          //
        {u"йод", u"jod"},          // small й is j ...
        {u"Йод", u"Yod"},          // ... capital Й is Y
        {u"Щука", u"Schuka"},      //
        {u"Хрущёв", u"Khruschev"}, //
        {u"ЦЕНТР", u"TsENTR"},     //
        {u"Мальчик", u"Malchik"},  // the soft sign vanishes
        {u"Abc 12", u"Abc 12"},    // other characters pass
        {u"", u""},                //
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(RuToEn(S(Case.Text)), S(Case.Expected)) << S(Case.Text).toStdString();
}

TEST(Transliteration, GetNextWorld) {
    struct TWordCase {
        const char16_t* Text;
        const char16_t* Word;
        const char16_t* CharAfter;
    };
    const TWordCase Cases[] = {
        {u"Северо-Запад", u"Северо", u"-"},
        {u"-Запад", u"", u"-"},
        {u"abc", u"abc", u""},
        {u"", u"", u""},
        {u"a1b2 c", u"a1b2", u" "},
        {u"x/y", u"x/y", u""}, // the slash is no delimiter
        {u"x\ty", u"x\ty", u""},
    };
    for (const TWordCase& Case : Cases) {
        QString CharAfter = QStringLiteral("stale");
        EXPECT_EQ(GetNextWorld(S(Case.Text), CharAfter), S(Case.Word))
            << S(Case.Text).toStdString();
        EXPECT_EQ(CharAfter, S(Case.CharAfter)) << S(Case.Text).toStdString();
    }
    // Each of the 22 delimiters ends a word; nothing else in printable ASCII does.
    const QString Delimiters = QStringLiteral(" \".,-()'!@#$%^&*_<>?+=");
    ASSERT_EQ(Delimiters.size(), 22);
    for (char16_t C = 32; C < 127; ++C) {
        QString CharAfter;
        const QString Word =
            GetNextWorld(QStringLiteral("ab") + QChar(C) + QStringLiteral("cd"), CharAfter);
        if (Delimiters.contains(QChar(C))) {
            EXPECT_EQ(Word, QStringLiteral("ab")) << char(C);
            EXPECT_EQ(CharAfter, QString(QChar(C)));
        } else {
            EXPECT_EQ(Word.size(), 5) << char(C);
            EXPECT_TRUE(CharAfter.isEmpty());
        }
    }
}

TEST(Transliteration, SimpleUpperCaseMapsOneForOne) {
    // The full mapping would turn ß into SS; the simple one leaves it.
    EXPECT_EQ(SimpleUpperCase(QStringLiteral("straße ёж")), QStringLiteral("STRAßE ЁЖ"));
    EXPECT_EQ(EnToRu(QStringLiteral("ß")), QStringLiteral("ß"));
}

TEST(Transliteration, OrganisationConstants) {
    EXPECT_EQ(ORG_SUBJ_UL, QStringLiteral("Юридическое лицо"));
    EXPECT_EQ(ORG_SUBJ_IP, QStringLiteral("Индивидуальный предприниматель"));
    EXPECT_EQ(ORG_SUBJ_GKO, QStringLiteral("ГКО"));
}

} // namespace
