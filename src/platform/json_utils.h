#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>

#include <rapidjson/document.h>

#include <memory>

// JSON reading and writing as the kiosks and the face-match service expect it.
namespace Platform {

// Parses a whole JSON text. Returns null, never throws, when the text is not exactly one JSON
// value (surrounding white space allowed). Numbers keep their exact text (a 20-digit id
// survives); duplicate member names are kept in order; deep nesting cannot exhaust the stack.
std::unique_ptr<rapidjson::Document> ParseJson(const QString& Text);
std::unique_ptr<rapidjson::Document> ParseJsonUtf8(const QByteArray& Utf8);

// The most JSON tokens (values, member names and the ends of objects and arrays) taken from
// outside input: a kiosk's answer or a task's photo data. A text with more is refused before
// any tree is built, so that parsing never costs more than a small multiple of its bytes.
constexpr size_t MAX_JSON_TOKENS = 10000;

enum class TJsonParse { Ok, NotJson, TooManyValues };
// As ParseJson, but a text of more than MaxTokens tokens is refused (TooManyValues) after a
// pass that builds nothing. Outcome, when given, says why the result is null.
std::unique_ptr<rapidjson::Document> ParseJsonBounded(const QString& Text, size_t MaxTokens,
                                                      TJsonParse* Outcome = nullptr);

// The first member named Name of a JSON object text when it is an array: the textual value of
// each of its elements, as JsonTextValue gives it, in UTF-8 (an object or array element gives
// the empty text). Read in one pass that builds no tree and copies nothing but those texts, with
// the outcome of ParseJsonBounded followed by FindJsonMember: Found is false when the text is
// not exactly one JSON value of at most MaxTokens tokens, when that value is not an object, or
// when its first member of that name is missing or not an array.
struct TJsonArrayMember {
    bool Found = false;
    QList<QByteArray> Texts;
};
TJsonArrayMember ReadJsonArrayMember(QByteArrayView Utf8, const QString& Name, size_t MaxTokens);

// The textual value of a JSON value: a string's content (escapes decoded), a number's text,
// "true", "false", "null"; the empty string for an object or an array.
QString JsonTextValue(const rapidjson::Value& Value);

// The first member named Name (exact, case-sensitive) of an object, or null. Throws
// std::runtime_error when Object is not a JSON object.
const rapidjson::Value* FindJsonMember(const rapidjson::Value& Object, const QString& Name);

// True for an object without members, whatever spacing it was written with ("{}", "{ }").
bool IsEmptyJsonObject(const rapidjson::Value& Value);

// The shared field reader behind every GetJsonValue: what happened, and the text when found.
enum class TJsonLookup { NoObject, Missing, Found };
// Throws std::runtime_error when Object is not null and not a JSON object.
TJsonLookup LookupJsonText(const rapidjson::Value* Object, const QString& FieldName, QString& Text);

// A JSON string literal with quotes, written in ASCII: '"', '\' and '/' get a backslash before
// them; backspace, tab, line feed, form feed and carriage return are \b \t \n \f \r; every other
// code unit below 32 or above 127 is \u and four upper-case hexadecimal digits.
QByteArray JsonQuote(const QString& Text);

// A JSON string literal with quotes that keeps every character from 32 up as it is (Cyrillic
// included): '"', '\' and '/' get a backslash before them; backspace, tab, line feed, form feed and
// carriage return are \b \t \n \f \r; every other code unit below 32 is \u and four upper-case
// hexadecimal digits. The window-state file is written this way.
QString JsonQuoteAsIs(const QString& Text);

// A compact object of string members in the given order, written with JsonQuote:
// {"id":"17","action":"reject","operator_id":""}
QByteArray JsonStringObject(const QList<QPair<QString, QString>>& Members);

} // namespace Platform
