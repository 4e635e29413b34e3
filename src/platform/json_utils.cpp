#include "json_utils.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <stdexcept>

namespace Platform {

namespace {
// Iterative parsing keeps deep nesting off the call stack. Numbers kept as strings lose no digits
// ("1.10" stays "1.10"), but a parsed 5 can no longer be told from "5" by its type. Ill-formed
// UTF-8 is a parse error.
constexpr unsigned PARSE_FLAGS = rapidjson::kParseIterativeFlag |
                                 rapidjson::kParseNumbersAsStringsFlag |
                                 rapidjson::kParseValidateEncodingFlag;
}

std::unique_ptr<rapidjson::Document> ParseJsonUtf8(const QByteArray& Utf8) {
    auto Document = std::make_unique<rapidjson::Document>();
    // The document copies the strings it keeps, so the bytes may go away afterwards; ParseJson
    // relies on this with its temporary.
    Document->Parse<PARSE_FLAGS>(Utf8.constData(), static_cast<size_t>(Utf8.size()));
    if (Document->HasParseError())
        return nullptr;
    return Document;
}

std::unique_ptr<rapidjson::Document> ParseJson(const QString& Text) {
    return ParseJsonUtf8(Text.toUtf8());
}

namespace {

// Counts tokens and stops the reader at the first one over the budget.
struct TTokenCounter : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TTokenCounter> {
    size_t Count = 0;
    size_t Max = 0;
    // The base handler passes its events on to this method, keys and closing brackets included:
    // {"a":1} counts 4 (start, key, number, end).
    bool Default() { return ++Count <= Max; }
};

} // namespace

std::unique_ptr<rapidjson::Document> ParseJsonBounded(const QString& Text, size_t MaxTokens,
                                                      TJsonParse* Outcome) {
    const QByteArray Utf8 = Text.toUtf8();
    TTokenCounter Counter;
    Counter.Max = MaxTokens;
    rapidjson::MemoryStream Memory(Utf8.constData(), static_cast<size_t>(Utf8.size()));
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> Stream(Memory);
    rapidjson::Reader Reader;
    // This pass builds no values, so a text over the budget never costs a document. It uses the
    // same flags as the second pass, so both see the same tokens.
    const rapidjson::ParseResult Counted = Reader.Parse<PARSE_FLAGS>(Stream, Counter);
    if (!Counted) {
        // Count exceeds MaxTokens only when the counter itself stopped the reader; a syntax error
        // met earlier leaves it at or below.
        if (Outcome)
            *Outcome = Counter.Count > MaxTokens ? TJsonParse::TooManyValues : TJsonParse::NotJson;
        return nullptr;
    }
    auto Document = ParseJsonUtf8(Utf8);
    if (Outcome)
        *Outcome = Document ? TJsonParse::Ok : TJsonParse::NotJson;
    return Document;
}

namespace {

// Follows the events of a whole text: counts its tokens against the budget and keeps the texts
// of the elements of the root object's first member named Key, when that member is an array.
// Stops the reader at the first token over the budget, and as soon as the member cannot be found
// any more (the root is no object, the member is no array).
struct TArrayMemberReader : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TArrayMemberReader> {
    enum class TKind { Scalar, Object, Array };

    QByteArray Wanted;
    size_t Max = 0;
    size_t Count = 0;
    // Containers open around the event being handled: 1 inside the root object, 2 inside the
    // value of one of its members.
    int Depth = 0;
    bool RootSeen = false;
    // The member named Wanted: its value comes next (Pending), is being read, or was read.
    bool Seen = false;
    bool Pending = false;
    bool Reading = false;
    bool Read = false;
    QList<QByteArray> Texts;

    bool Token() { return ++Count <= Max; }
    bool Begin(TKind Kind, const char* Text, size_t Length) {
        if (!Token())
            return false;
        if (!RootSeen) {
            RootSeen = true;
            if (Kind != TKind::Object)
                return false;
        } else if (Pending) {
            Pending = false;
            if (Kind != TKind::Array)
                return false;
            Reading = true;
        } else if (Reading && Depth == 2) {
            Texts.append(Kind == TKind::Scalar ? QByteArray(Text, static_cast<qsizetype>(Length))
                                               : QByteArray());
        }
        if (Kind != TKind::Scalar)
            ++Depth;
        return true;
    }
    bool End() {
        if (!Token())
            return false;
        --Depth;
        if (Reading && Depth == 1) {
            Reading = false;
            Read = true;
        }
        return true;
    }

    bool Null() { return Begin(TKind::Scalar, "null", 4); }
    bool Bool(bool B) {
        return B ? Begin(TKind::Scalar, "true", 4) : Begin(TKind::Scalar, "false", 5);
    }
    bool RawNumber(const char* Text, rapidjson::SizeType Length, bool) {
        return Begin(TKind::Scalar, Text, Length);
    }
    bool String(const char* Text, rapidjson::SizeType Length, bool) {
        return Begin(TKind::Scalar, Text, Length);
    }
    bool StartObject() { return Begin(TKind::Object, nullptr, 0); }
    bool StartArray() { return Begin(TKind::Array, nullptr, 0); }
    bool EndObject(rapidjson::SizeType) { return End(); }
    bool EndArray(rapidjson::SizeType) { return End(); }
    bool Key(const char* Text, rapidjson::SizeType Length, bool) {
        if (!Token())
            return false;
        if (Depth == 1 && !Seen && Length == static_cast<rapidjson::SizeType>(Wanted.size()) &&
            std::equal(Wanted.constData(), Wanted.constData() + Wanted.size(), Text)) {
            Seen = true;
            Pending = true;
        }
        return true;
    }
    // Numbers come as their text (kParseNumbersAsStringsFlag): no other event is sent.
    bool Default() { return false; }
};

} // namespace

TJsonArrayMember ReadJsonArrayMember(QByteArrayView Utf8, const QString& Name, size_t MaxTokens) {
    TArrayMemberReader Handler;
    Handler.Wanted = Name.toUtf8();
    Handler.Max = MaxTokens;
    rapidjson::MemoryStream Memory(Utf8.data(), static_cast<size_t>(Utf8.size()));
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> Stream(Memory);
    rapidjson::Reader Reader;
    TJsonArrayMember Result;
    if (Reader.Parse<PARSE_FLAGS>(Stream, Handler) && Handler.Read) {
        Result.Found = true;
        Result.Texts = std::move(Handler.Texts);
    }
    return Result;
}

QString JsonTextValue(const rapidjson::Value& Value) {
    // Numbers parsed with PARSE_FLAGS take this branch too; the numeric branches below serve
    // values made in other ways. The explicit length keeps text that contains a zero character.
    if (Value.IsString())
        return QString::fromUtf8(Value.GetString(),
                                 static_cast<qsizetype>(Value.GetStringLength()));
    if (Value.IsTrue())
        return QStringLiteral("true");
    if (Value.IsFalse())
        return QStringLiteral("false");
    if (Value.IsNull())
        return QStringLiteral("null");
    if (Value.IsInt64())
        return QString::number(Value.GetInt64());
    if (Value.IsUint64())
        return QString::number(Value.GetUint64());
    // 17 significant digits are enough to read the same double back.
    if (Value.IsDouble())
        return QString::number(Value.GetDouble(), 'g', 17);
    return QString();
}

// Names compare byte for byte, letter case included, and the first of repeated members wins. The
// pointer leads into Object, so it must not outlive or be used after a change to that value.
const rapidjson::Value* FindJsonMember(const rapidjson::Value& Object, const QString& Name) {
    if (!Object.IsObject())
        throw std::runtime_error("Значение JSON не является объектом");
    const QByteArray Key = Name.toUtf8();
    for (auto It = Object.MemberBegin(); It != Object.MemberEnd(); ++It) {
        const rapidjson::Value& MemberName = It->name;
        if (MemberName.GetStringLength() == static_cast<rapidjson::SizeType>(Key.size()) &&
            std::equal(Key.constData(), Key.constData() + Key.size(), MemberName.GetString()))
            return &It->value;
    }
    return nullptr;
}

bool IsEmptyJsonObject(const rapidjson::Value& Value) {
    return Value.IsObject() && Value.MemberCount() == 0;
}

TJsonLookup LookupJsonText(const rapidjson::Value* Object, const QString& FieldName,
                           QString& Text) {
    // Cleared first, so that no earlier value remains on a miss. Found does not mean non-empty: a
    // nested object or array gives an empty text, and a JSON null gives "null".
    Text.clear();
    if (!Object)
        return TJsonLookup::NoObject;
    const rapidjson::Value* Member = FindJsonMember(*Object, FieldName);
    if (!Member)
        return TJsonLookup::Missing;
    Text = JsonTextValue(*Member);
    return TJsonLookup::Found;
}

QByteArray JsonQuote(const QString& Text) {
    static const char Hex[] = "0123456789ABCDEF";
    QByteArray Out;
    Out.reserve(Text.size() + 2);
    Out += '"';
    for (const QChar C : Text) {
        const char16_t U = C.unicode();
        switch (U) {
        case u'"':
            Out += "\\\"";
            break;
        case u'\\':
            Out += "\\\\";
            break;
        case u'/':
            Out += "\\/";
            break;
        case u'\b':
            Out += "\\b";
            break;
        case u'\t':
            Out += "\\t";
            break;
        case u'\n':
            Out += "\\n";
            break;
        case u'\f':
            Out += "\\f";
            break;
        case u'\r':
            Out += "\\r";
            break;
        default:
            if (U < 32 || U > 127) {
                Out += "\\u";
                Out += Hex[(U >> 12) & 0xF];
                Out += Hex[(U >> 8) & 0xF];
                Out += Hex[(U >> 4) & 0xF];
                Out += Hex[U & 0xF];
            } else {
                Out += static_cast<char>(U);
            }
        }
    }
    Out += '"';
    return Out;
}

// Unlike JsonQuote, leaves characters from 32 up unescaped apart from the quote, backslash and
// slash, so the result may hold non-ASCII text.
QString JsonQuoteAsIs(const QString& Text) {
    QString Out = QStringLiteral("\"");
    for (QChar C : Text) {
        switch (C.unicode()) {
        case u'"':
            Out += QStringLiteral("\\\"");
            break;
        case u'\\':
            Out += QStringLiteral("\\\\");
            break;
        case u'/':
            Out += QStringLiteral("\\/");
            break;
        case u'\b':
            Out += QStringLiteral("\\b");
            break;
        case u'\t':
            Out += QStringLiteral("\\t");
            break;
        case u'\n':
            Out += QStringLiteral("\\n");
            break;
        case u'\f':
            Out += QStringLiteral("\\f");
            break;
        case u'\r':
            Out += QStringLiteral("\\r");
            break;
        default:
            if (C.unicode() < 32) {
                // Only the hexadecimal digits in capitals: "\U" is no JSON escape.
                Out += QStringLiteral("\\u") +
                       QStringLiteral("%1").arg(C.unicode(), 4, 16, QLatin1Char('0')).toUpper();
            } else {
                Out += C;
            }
        }
    }
    Out += QLatin1Char('"');
    return Out;
}

// Members keep the list's order, and a repeated name is written again; an empty list gives {}.
QByteArray JsonStringObject(const QList<QPair<QString, QString>>& Members) {
    QByteArray Out("{");
    bool First = true;
    for (const auto& Member : Members) {
        if (!First)
            Out += ',';
        First = false;
        Out += JsonQuote(Member.first);
        Out += ':';
        Out += JsonQuote(Member.second);
    }
    Out += '}';
    return Out;
}

} // namespace Platform
