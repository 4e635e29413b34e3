/*
 * Checks the JSON reader and writer against literal texts and their expected results. The reading
 * tests parse a text into a document and fetch members through LookupJsonText, whose result tells
 * a found member from a missing one and from a null document. The writing tests compare quoted
 * strings and whole objects exactly, so a change of escaping shows at once. The last test joins
 * both halves by parsing what JsonQuote wrote. The tests share no state.
 */
#include "platform/json_utils.h"

#include <gtest/gtest.h>

using namespace Platform;

TEST(JsonParse, MalformedTextGivesNothing) {
    // A complete object followed by more text must fail as a whole, and so must an escaped high
    // surrogate with no low one after it; neither may yield a partial document.
    for (const char* Text : {"", "   ", "{", "{\"a\":}", "<html>error</html>", "{\"a\":1} x",
                             "{'a':1}", "[1,2", "nul", "{\"a\":\"\\ud800\"}"}) {
        EXPECT_EQ(ParseJson(QString::fromUtf8(Text)), nullptr) << Text;
    }
}

TEST(JsonParse, NumbersKeepTheirExactText) {
    // The 23-digit id exceeds what a 64-bit integer or a double holds exactly, and a conversion
    // would turn 1.10 into 1.1, so the values must be kept as their source spelling.
    const auto Doc =
        ParseJson(QStringLiteral(R"({"id": 12345678901234567890123, "f": 1.10, "e": -0e5})"));
    ASSERT_NE(Doc, nullptr);
    EXPECT_EQ(JsonTextValue(*FindJsonMember(*Doc, QStringLiteral("id"))),
              QStringLiteral("12345678901234567890123"));
    EXPECT_EQ(JsonTextValue(*FindJsonMember(*Doc, QStringLiteral("f"))), QStringLiteral("1.10"));
    EXPECT_EQ(JsonTextValue(*FindJsonMember(*Doc, QStringLiteral("e"))), QStringLiteral("-0e5"));
}

TEST(JsonParse, TextualValues) {
    const auto Doc = ParseJson(QStringLiteral(
        R"({"s":"a\"b\\c\/d\u0416\n","t":true,"f":false,"n":null,"o":{"x":1},"a":[1],"c":"Петров"})"));
    ASSERT_NE(Doc, nullptr);
    const struct {
        const char* Name;
        QString Text;
    } Cases[] = {{"s", QStringLiteral("a\"b\\c/dЖ\n")},
                 {"t", QStringLiteral("true")},
                 {"f", QStringLiteral("false")},
                 {"n", QStringLiteral("null")},
                 {"o", QString()},
                 {"a", QString()},
                 {"c", QStringLiteral("Петров")}};
    // Objects and arrays are Found too but give empty text, while null gives the word itself.
    for (const auto& Case : Cases) {
        QString Text;
        EXPECT_EQ(LookupJsonText(Doc.get(), QString::fromLatin1(Case.Name), Text),
                  TJsonLookup::Found);
        EXPECT_EQ(Text, Case.Text) << Case.Name;
    }
}

TEST(JsonParse, FirstOfDuplicateNamesAndExactCase) {
    const auto Doc = ParseJson(QStringLiteral(R"({"status":"ok","status":"bad","Id":"x"})"));
    ASSERT_NE(Doc, nullptr);
    QString Text;
    EXPECT_EQ(LookupJsonText(Doc.get(), QStringLiteral("status"), Text), TJsonLookup::Found);
    EXPECT_EQ(Text, QStringLiteral("ok"));
    // Text still holds "ok" from the lookup above, so the emptiness check that follows proves that
    // a miss clears the output.
    EXPECT_EQ(LookupJsonText(Doc.get(), QStringLiteral("id"), Text), TJsonLookup::Missing);
    EXPECT_TRUE(Text.isEmpty());
    EXPECT_EQ(LookupJsonText(nullptr, QStringLiteral("id"), Text), TJsonLookup::NoObject);
}

TEST(JsonParse, LookupInANonObjectRaises) {
    // An array parses well, so the failure belongs to the lookup: a document that is no object
    // raises, whereas a null one gives NoObject.
    const auto Doc = ParseJson(QStringLiteral("[1,2]"));
    ASSERT_NE(Doc, nullptr);
    QString Text;
    EXPECT_THROW(LookupJsonText(Doc.get(), QStringLiteral("id"), Text), std::runtime_error);
}

TEST(JsonParse, EmptyObjectWhateverTheSpacing) {
    for (const char* Text : {"{}", "{ }", " {\r\n\t} ", "\n{}\n"})
        EXPECT_TRUE(IsEmptyJsonObject(*ParseJson(QString::fromLatin1(Text)))) << Text;
    // The third text is a JSON string that merely contains two braces.
    for (const char* Text : {"{\"a\":1}", "[]", "\"{}\"", "null"})
        EXPECT_FALSE(IsEmptyJsonObject(*ParseJson(QString::fromLatin1(Text)))) << Text;
}

TEST(JsonParse, DeepNestingDoesNotExhaustTheStack) {
    // A parser calling itself for each bracket would need 200000 nested frames here.
    const QString Deep = QString(200000, QLatin1Char('[')) + QString(200000, QLatin1Char(']'));
    EXPECT_NE(ParseJson(Deep), nullptr);
    EXPECT_EQ(ParseJson(QString(200000, QLatin1Char('['))), nullptr);
}

TEST(JsonWrite, Escapes) {
    const struct {
        QString In;
        QByteArray Out;
    } Cases[] = {
        {QString(), "\"\""},
        {QStringLiteral("17"), "\"17\""},
        {QStringLiteral("a\"b\\c/d"), "\"a\\\"b\\\\c\\/d\""},
        {QStringLiteral("\b\t\n\f\r"), "\"\\b\\t\\n\\f\\r\""},
        {QString(QChar(0)) + QChar(1) + QChar(0x1F) + QChar(0x7F), "\"\\u0000\\u0001\\u001F\x7F\""},
        {QStringLiteral("Ив"), "\"\\u0418\\u0432\""},
        {QString(QChar(0xFF)) + QChar(0xABCD), "\"\\u00FF\\uABCD\""},
        // A character outside the basic plane is written as its two UTF-16 code units.
        {QString::fromUtf8("\xF0\x9F\x98\x80"), "\"\\uD83D\\uDE00\""},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(JsonQuote(Case.In), Case.Out) << Case.Out.constData();
}

TEST(JsonWrite, EscapesKeepingLettersAsTheyAre) {
    const struct {
        QString In;
        QString Out;
    } Cases[] = {
        {QString(), QStringLiteral("\"\"")},
        {QStringLiteral("a\"b\\c/d"), QStringLiteral("\"a\\\"b\\\\c\\/d\"")},
        {QStringLiteral("\b\t\n\f\r"), QStringLiteral("\"\\b\\t\\n\\f\\r\"")},
        // Upper-case hexadecimal digits only: "\U" is no JSON escape.
        {QString(QChar(0)) + QChar(0x1F) + QChar(0x7F), QStringLiteral("\"\\u0000\\u001F\x7F\"")},
        {QStringLiteral("Оператор Ё"), QStringLiteral("\"Оператор Ё\"")},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(JsonQuoteAsIs(Case.In), Case.Out) << Case.Out.toStdString();
}

TEST(JsonWrite, CompactObjectInOrder) {
    EXPECT_EQ(
        JsonStringObject({{QStringLiteral("id"), QStringLiteral("1")},
                          {QStringLiteral("action"), QStringLiteral("accept")},
                          {QStringLiteral("operator_id"), QStringLiteral("Оп/1")}}),
        QByteArray("{\"id\":\"1\",\"action\":\"accept\",\"operator_id\":\"\\u041E\\u043F\\/1\"}"));
    EXPECT_EQ(JsonStringObject({}), QByteArray("{}"));
}

TEST(JsonWrite, WrittenTextReadsBack) {
    const QString Original = QStringLiteral("x\"\\/\b\t\n\f\r\u0001ЁжΩ") + QChar(0x7F);
    // Splicing the quoted value into a document by hand works because JsonQuote supplies the
    // surrounding quotes itself.
    const auto Doc = ParseJsonUtf8("{\"v\":" + JsonQuote(Original) + "}");
    ASSERT_NE(Doc, nullptr);
    QString Text;
    LookupJsonText(Doc.get(), QStringLiteral("v"), Text);
    EXPECT_EQ(Text, Original);
}
