/*
 * Converts text between Cyrillic and Latin by running ordered replacement tables over it, and
 * supplies the word splitter and upper-casing used along with them. Both directions share one
 * routine and differ in their table and in whether the text is put in capitals first. Nothing here
 * keeps state between calls. The order of the Latin table is part of the result, because each rule
 * works on what the earlier ones left.
 */
#include "transliteration.h"

#include <QStringView>

#include <array>

namespace {

struct TRule {
    const char16_t* From;
    const char16_t* To;
};

// Applied one after another, in this order: the letter groups before the single letters.
constexpr std::array<TRule, 58> EnToRuRules{{
    {u"CAPTAIN", u"КАПИТАН"},
    {u"CAPT.", u"КАПИТАН "},
    {u"YU", u"Ю"},
    {u"YA", u"Я"},
    {u"YO", u"ЙО"},
    {u"SCH", u"Щ"},
    {u"TS", u"Ц"},
    {u"CH", u"Ч"},
    {u"SH", u"Ш"},
    {u"XY", u"КСИ"},
    {u"TH", u"З"},
    {u"RY", u"РИ"},
    {u"IGH", u"АЙ"},
    {u"OU", u"У"},
    {u"CI", u"ЦИ"},
    {u"OO", u"У"},
    {u"AY", u"ЭЙ"},
    {u"GIO", u"ДЖО"},
    {u"JOHANNA", u"ЙОХАННА"},
    {u"JO", u"ДЖО"},
    {u"GE", u"ДЖЕ"},
    {u"HY", u"ХИ"},
    {u"EY", u"ЭЙ"},
    {u"OW", u"АУ"},
    {u"PH", u"Ф"},
    {u"GI", u"ДЖИ"},
    {u"ZH", u"Ж"},
    {u"KH", u"Х"},
    {u"EX", u"ЭКС"},
    {u"QU", u"КВ"},
    {u"EE", u"И"},
    {u"ASS", u"ЭШ"},
    {u"A", u"А"},
    {u"B", u"Б"},
    {u"C", u"К"},
    {u"D", u"Д"},
    {u"E", u"Е"},
    {u"F", u"Ф"},
    {u"G", u"Г"},
    {u"H", u"Х"},
    {u"I", u"И"},
    {u"J", u"ДЖ"},
    {u"K", u"К"},
    {u"L", u"Л"},
    {u"M", u"М"},
    {u"N", u"Н"},
    {u"O", u"О"},
    {u"P", u"П"},
    {u"Q", u"К"},
    {u"R", u"Р"},
    {u"S", u"С"},
    {u"T", u"Т"},
    {u"U", u"У"},
    {u"V", u"В"},
    {u"W", u"В"},
    {u"X", u"КС"},
    {u"Y", u"Й"},
    {u"Z", u"З"},
}};

// The 33 small letters, then the 33 capitals, each group in alphabetical order.
constexpr std::array<TRule, 66> RuToEnRules{{
    {u"а", u"a"},  {u"б", u"b"},  {u"в", u"v"},   {u"г", u"g"},  {u"д", u"d"},  {u"е", u"e"},
    {u"ё", u"e"},  {u"ж", u"zh"}, {u"з", u"z"},   {u"и", u"i"},  {u"й", u"j"},  {u"к", u"k"},
    {u"л", u"l"},  {u"м", u"m"},  {u"н", u"n"},   {u"о", u"o"},  {u"п", u"p"},  {u"р", u"r"},
    {u"с", u"s"},  {u"т", u"t"},  {u"у", u"u"},   {u"ф", u"f"},  {u"х", u"kh"}, {u"ц", u"ts"},
    {u"ч", u"ch"}, {u"ш", u"sh"}, {u"щ", u"sch"}, {u"ъ", u""},   {u"ы", u"y"},  {u"ь", u""},
    {u"э", u"e"},  {u"ю", u"yu"}, {u"я", u"ya"},  {u"А", u"A"},  {u"Б", u"B"},  {u"В", u"V"},
    {u"Г", u"G"},  {u"Д", u"D"},  {u"Е", u"E"},   {u"Ё", u"E"},  {u"Ж", u"Zh"}, {u"З", u"Z"},
    {u"И", u"I"},  {u"Й", u"Y"},  {u"К", u"K"},   {u"Л", u"L"},  {u"М", u"M"},  {u"Н", u"N"},
    {u"О", u"O"},  {u"П", u"P"},  {u"Р", u"R"},   {u"С", u"S"},  {u"Т", u"T"},  {u"У", u"U"},
    {u"Ф", u"F"},  {u"Х", u"Kh"}, {u"Ц", u"Ts"},  {u"Ч", u"Ch"}, {u"Ш", u"Sh"}, {u"Щ", u"Sch"},
    {u"Ъ", u""},   {u"Ы", u"Y"},  {u"Ь", u""},    {u"Э", u"E"},  {u"Ю", u"Yu"}, {u"Я", u"Ya"},
}};

// A std::array given fewer entries than its size fills the rest with null pointers. This check
// turns such a gap into a compile error when a rule is removed without lowering the count.
template <std::size_t N> constexpr bool AllFilled(const std::array<TRule, N>& Rules) {
    for (const TRule& Rule : Rules)
        if (Rule.From == nullptr || Rule.To == nullptr)
            return false;
    return true;
}
static_assert(AllFilled(EnToRuRules) && AllFilled(RuToEnRules), "a rule table has a gap");

// Each rule replaces every occurrence of its left side, left to right and without overlaps;
// what a rule writes is not searched again by the same rule. The next rule sees the result.
template <std::size_t N> QString ApplyRules(QString Text, const std::array<TRule, N>& Rules) {
    // Order decides the outcome: "SCH" becomes "Щ" because its rule runs before "CH", which would
    // otherwise leave "SЧ" and end as "СЧ".
    for (const TRule& Rule : Rules)
        Text.replace(QString::fromUtf16(Rule.From), QString::fromUtf16(Rule.To), Qt::CaseSensitive);
    return Text;
}

// The characters that end a word.
constexpr QStringView Symbols = u" \".,-()'!@#$%^&*_<>?+=";

} // namespace

// One character gives one character, so "ß" stays as it is, where QString::toUpper would write
// "SS".
QString SimpleUpperCase(const QString& Text) {
    QString Result;
    Result.reserve(Text.size());
    for (qsizetype I = 0; I < Text.size(); ++I) {
        const QChar C = Text[I];
        // A character outside the basic plane takes two code units and has a case mapping only as
        // a whole, so the pair is joined first. An unpaired half goes to the other branch and
        // passes unchanged.
        if (C.isHighSurrogate() && I + 1 < Text.size() && Text[I + 1].isLowSurrogate()) {
            const char32_t Upper = QChar::toUpper(QChar::surrogateToUcs4(C, Text[I + 1]));
            if (QChar::requiresSurrogates(Upper)) {
                Result.append(QChar(QChar::highSurrogate(Upper)));
                Result.append(QChar(QChar::lowSurrogate(Upper)));
            } else {
                Result.append(QChar(static_cast<char16_t>(Upper)));
            }
            // Skips the low half, which has just been handled together with the high one.
            ++I;
        } else {
            Result.append(C.toUpper());
        }
    }
    return Result;
}

// The table holds only capitals and is matched by case, so small letters would slip through
// without this first step.
QString EnToRu(const QString& Text) {
    return ApplyRules(SimpleUpperCase(Text), EnToRuRules);
}

// The table has both cases, so "Щука" gives "Schuka".
QString RuToEn(const QString& Text) {
    return ApplyRules(Text, RuToEnRules);
}

// The caller must cut off the word and the delimiter itself before asking for the next one. Text
// that starts with a delimiter gives an empty word and that delimiter; empty text gives two empty
// strings.
QString GetNextWorld(QString Text, QString& CharAfter) {
    CharAfter.clear();
    qsizetype I = 0;
    for (; I < Text.size(); ++I) {
        // Characters outside the list, such as a colon, a slash or a line break, stay inside the
        // word.
        if (Symbols.contains(Text[I])) {
            CharAfter = Text[I];
            break;
        }
    }
    return Text.left(I);
}
