/*
 * Checks both transliteration directions, the word splitter, the simple upper-casing and the
 * organisation names against fixed expected strings. Most tests walk a table of input and expected
 * output with EXPECT, so a wrong row is reported and the rows after it still run. The per-rule
 * tests feed each entry alone; the alphabet and word tests then put entries side by side, where
 * several rules compete for the same letters and their order decides the result. The tests share
 * no state and can run in any order.
 */
#include "identity/transliteration.h"
#include "identity/zayavka.h"

#include <gtest/gtest.h>

#include <iterator>

namespace {

// The pointers refer to string literals, which live for the whole run, so a row owns nothing. The
// same type serves both directions.
struct TCase {
    const char16_t* Text;
    const char16_t* Expected;
};

// No length is passed, so the text is read up to its terminating zero and a case cannot hold an
// embedded zero character.
QString S(const char16_t* Text) {
    return QString::fromUtf16(Text);
}

// One case per rule, in table order: each Latin side alone, in small letters, gives its Cyrillic
// side, so a wrong entry, or a rule moved behind one that takes part of it ("CH" behind "C"),
// fails here.
TEST(Transliteration, EnToRuEveryRule) {
    // The number after each row is the rule's place in the table. Inputs are small letters and
    // results are capitals, so every row also checks that case is ignored. Order shows even in
    // these short inputs: if "C" ran before "CH", "ch" would give КХ (К from rule 35, Х from rule
    // 40) and not Ч.
    const TCase Cases[] = {
        {u"captain", u"КАПИТАН"}, // 1
        {u"capt.", u"КАПИТАН "},  // 2
        {u"yu", u"Ю"},            // 3
        {u"ya", u"Я"},            // 4
        {u"yo", u"ЙО"},           // 5
        {u"sch", u"Щ"},           // 6
        {u"ts", u"Ц"},            // 7
        {u"ch", u"Ч"},            // 8
        {u"sh", u"Ш"},            // 9
        {u"xy", u"КСИ"},          // 10
        {u"th", u"З"},            // 11
        {u"ry", u"РИ"},           // 12
        {u"igh", u"АЙ"},          // 13
        {u"ou", u"У"},            // 14
        {u"ci", u"ЦИ"},           // 15
        {u"oo", u"У"},            // 16
        {u"ay", u"ЭЙ"},           // 17
        {u"gio", u"ДЖО"},         // 18
        {u"johanna", u"ЙОХАННА"}, // 19
        {u"jo", u"ДЖО"},          // 20
        {u"ge", u"ДЖЕ"},          // 21
        {u"hy", u"ХИ"},           // 22
        {u"ey", u"ЭЙ"},           // 23
        {u"ow", u"АУ"},           // 24
        {u"ph", u"Ф"},            // 25
        {u"gi", u"ДЖИ"},          // 26
        {u"zh", u"Ж"},            // 27
        {u"kh", u"Х"},            // 28
        {u"ex", u"ЭКС"},          // 29
        {u"qu", u"КВ"},           // 30
        {u"ee", u"И"},            // 31
        {u"ass", u"ЭШ"},          // 32
        {u"a", u"А"},             // 33
        {u"b", u"Б"},             // 34
        {u"c", u"К"},             // 35
        {u"d", u"Д"},             // 36
        {u"e", u"Е"},             // 37
        {u"f", u"Ф"},             // 38
        {u"g", u"Г"},             // 39
        {u"h", u"Х"},             // 40
        {u"i", u"И"},             // 41
        {u"j", u"ДЖ"},            // 42
        {u"k", u"К"},             // 43
        {u"l", u"Л"},             // 44
        {u"m", u"М"},             // 45
        {u"n", u"Н"},             // 46
        {u"o", u"О"},             // 47
        {u"p", u"П"},             // 48
        {u"q", u"К"},             // 49
        {u"r", u"Р"},             // 50
        {u"s", u"С"},             // 51
        {u"t", u"Т"},             // 52
        {u"u", u"У"},             // 53
        {u"v", u"В"},             // 54
        {u"w", u"В"},             // 55
        {u"x", u"КС"},            // 56
        {u"y", u"Й"},             // 57
        {u"z", u"З"},             // 58
    };
    // Counts the rows of this test, not of the table under test, so a dropped row stops the build.
    // A rule added to the table needs a row here and a new number.
    static_assert(std::size(Cases) == 58);
    for (const TCase& Case : Cases)
        EXPECT_EQ(EnToRu(S(Case.Text)), S(Case.Expected)) << S(Case.Text).toStdString();
}

// One case per rule: each Cyrillic letter alone gives its Latin side.
TEST(Transliteration, RuToEnEveryRule) {
    // Small and capital letters are separate rules because case is kept, and the pairs are not
    // always alike: й gives j but Й gives Y. The hard and soft signs give nothing. Е, Ё and Э
    // share one Latin side, so the result cannot be turned back into the source text.
    const TCase Cases[] = {
        {u"а", u"a"},   // 1
        {u"б", u"b"},   // 2
        {u"в", u"v"},   // 3
        {u"г", u"g"},   // 4
        {u"д", u"d"},   // 5
        {u"е", u"e"},   // 6
        {u"ё", u"e"},   // 7
        {u"ж", u"zh"},  // 8
        {u"з", u"z"},   // 9
        {u"и", u"i"},   // 10
        {u"й", u"j"},   // 11
        {u"к", u"k"},   // 12
        {u"л", u"l"},   // 13
        {u"м", u"m"},   // 14
        {u"н", u"n"},   // 15
        {u"о", u"o"},   // 16
        {u"п", u"p"},   // 17
        {u"р", u"r"},   // 18
        {u"с", u"s"},   // 19
        {u"т", u"t"},   // 20
        {u"у", u"u"},   // 21
        {u"ф", u"f"},   // 22
        {u"х", u"kh"},  // 23
        {u"ц", u"ts"},  // 24
        {u"ч", u"ch"},  // 25
        {u"ш", u"sh"},  // 26
        {u"щ", u"sch"}, // 27
        {u"ъ", u""},    // 28
        {u"ы", u"y"},   // 29
        {u"ь", u""},    // 30
        {u"э", u"e"},   // 31
        {u"ю", u"yu"},  // 32
        {u"я", u"ya"},  // 33
        {u"А", u"A"},   // 34
        {u"Б", u"B"},   // 35
        {u"В", u"V"},   // 36
        {u"Г", u"G"},   // 37
        {u"Д", u"D"},   // 38
        {u"Е", u"E"},   // 39
        {u"Ё", u"E"},   // 40
        {u"Ж", u"Zh"},  // 41
        {u"З", u"Z"},   // 42
        {u"И", u"I"},   // 43
        {u"Й", u"Y"},   // 44
        {u"К", u"K"},   // 45
        {u"Л", u"L"},   // 46
        {u"М", u"M"},   // 47
        {u"Н", u"N"},   // 48
        {u"О", u"O"},   // 49
        {u"П", u"P"},   // 50
        {u"Р", u"R"},   // 51
        {u"С", u"S"},   // 52
        {u"Т", u"T"},   // 53
        {u"У", u"U"},   // 54
        {u"Ф", u"F"},   // 55
        {u"Х", u"Kh"},  // 56
        {u"Ц", u"Ts"},  // 57
        {u"Ч", u"Ch"},  // 58
        {u"Ш", u"Sh"},  // 59
        {u"Щ", u"Sch"}, // 60
        {u"Ъ", u""},    // 61
        {u"Ы", u"Y"},   // 62
        {u"Ь", u""},    // 63
        {u"Э", u"E"},   // 64
        {u"Ю", u"Yu"},  // 65
        {u"Я", u"Ya"},  // 66
    };
    // 33 letters in two cases.
    static_assert(std::size(Cases) == 66);
    for (const TCase& Case : Cases)
        EXPECT_EQ(RuToEn(S(Case.Text)), S(Case.Expected)) << S(Case.Text).toStdString();
}

TEST(Transliteration, WholeAlphabets) {
    // In alphabetical order only X and Y join: "wxyz" becomes В, КСИ, З, where single letters
    // would give В, КС, Й, З. Both rows expect the same text since the input's case is lost.
    const TCase EnCases[] = {
        {u"abcdefghijklmnopqrstuvwxyz", u"АБКДЕФГХИДЖКЛМНОПКРСТУВВКСИЗ"}, // "XY" as one rule
        {u"ABCDEFGHIJKLMNOPQRSTUVWXYZ", u"АБКДЕФГХИДЖКЛМНОПКРСТУВВКСИЗ"},
    };
    for (const TCase& Case : EnCases)
        EXPECT_EQ(EnToRu(S(Case.Text)), S(Case.Expected)) << S(Case.Text).toStdString();
    // Ъ and Ь drop out between their neighbours, so "щъыьэ" becomes "schye". In the capital row
    // only the first letter of a longer Latin side is large.
    const TCase RuCases[] = {
        {u"абвгдеёжзийклмнопрстуфхцчшщъыьэюя", u"abvgdeezhzijklmnoprstufkhtschshschyeyuya"},
        {u"АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ", u"ABVGDEEZhZIYKLMNOPRSTUFKhTsChShSchYEYuYa"},
    };
    for (const TCase& Case : RuCases)
        EXPECT_EQ(RuToEn(S(Case.Text)), S(Case.Expected)) << S(Case.Text).toStdString();
}

TEST(Transliteration, EnToRu) {
    // These words depend on which rule takes a letter first. For "tsch", SCH is taken first and
    // leaves T, giving ТЩ; TS first would leave "ch" and give ЦЧ. For "rya", YA is taken first,
    // giving РЯ, where RY first would give РИА. In "x1-y2" the characters between x and y keep the
    // XY rule from matching.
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
    // Each letter is mapped without looking at its neighbours, which is why "ЦЕНТР" gives "TsENTR"
    // and not "TSENTR".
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
    // CharAfter is a string and not a character so that an empty one can stand for "the text ended
    // without a delimiter".
    struct TWordCase {
        const char16_t* Text;
        const char16_t* Word;
        const char16_t* CharAfter;
    };
    // The word is empty both for "-Запад" and for an empty text; only CharAfter tells these two
    // apart.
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
        // The output starts with a value no case expects, so a function that leaves it untouched
        // when it finds no delimiter fails on "abc".
        QString CharAfter = QStringLiteral("stale");
        EXPECT_EQ(GetNextWorld(S(Case.Text), CharAfter), S(Case.Word))
            << S(Case.Text).toStdString();
        EXPECT_EQ(CharAfter, S(Case.CharAfter)) << S(Case.Text).toStdString();
    }
    // Each of the 22 delimiters ends a word; nothing else in printable ASCII does.
    const QString Delimiters = QStringLiteral(" \".,-()'!@#$%^&*_<>?+=");
    // Stops the test here on a mismatch, because the loop below judges every character by this
    // list.
    ASSERT_EQ(Delimiters.size(), 22);
    // Covers the 95 printable ASCII characters, 32 to 126: 22 must split the word and the other 73
    // must not.
    for (char16_t C = 32; C < 127; ++C) {
        QString CharAfter;
        const QString Word =
            GetNextWorld(QStringLiteral("ab") + QChar(C) + QStringLiteral("cd"), CharAfter);
        if (Delimiters.contains(QChar(C))) {
            EXPECT_EQ(Word, QStringLiteral("ab")) << char(C);
            EXPECT_EQ(CharAfter, QString(QChar(C)));
        } else {
            // The whole input comes back: two letters, the character under test, two letters.
            EXPECT_EQ(Word.size(), 5) << char(C);
            EXPECT_TRUE(CharAfter.isEmpty());
        }
    }
}

TEST(Transliteration, SimpleUpperCaseMapsOneForOne) {
    // The full mapping would turn ß into SS; the simple one leaves it.
    EXPECT_EQ(SimpleUpperCase(QStringLiteral("straße ёж")), QStringLiteral("STRAßE ЁЖ"));
    // ß has no rule and passes through. Upper-casing with the full mapping would make it SS first,
    // and the S rule would then give СС.
    EXPECT_EQ(EnToRu(QStringLiteral("ß")), QStringLiteral("ß"));
}

TEST(Transliteration, OrganisationConstants) {
    // The texts are compared exactly, letter case included, so a change to a constant has to be
    // repeated here.
    EXPECT_EQ(ORG_SUBJ_UL, QStringLiteral("Юридическое лицо"));
    EXPECT_EQ(ORG_SUBJ_IP, QStringLiteral("Индивидуальный предприниматель"));
    EXPECT_EQ(ORG_SUBJ_GKO, QStringLiteral("ГКО"));
}

} // namespace
