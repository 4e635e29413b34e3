/*
 * Turns settings text into a two-level table of lower-cased section and key names, then answers
 * typed reads from it. Bytes from a file or from memory take the same path: they are decoded,
 * split into lines and stored once, and later reads use only the table. Each typed read gets its
 * text through Find, and numbers then pass a strict parser that must accept the whole text. A
 * missing entry and a malformed number end alike, with the caller's default.
 */
#include "ini_file.h"

#include "format_settings.h"
#include "text_file.h"

#include <QFile>
#include <QStringDecoder>

#include <cstdint>

namespace {

// The byte-order mark decides first, then whether the bytes are valid UTF-8. windows-1251 has to
// come last: nearly any bytes decode in it, so it could not rule itself out.
QString DecodeSettingsText(const QByteArray& Bytes) {
    if (Bytes.startsWith("\xFF\xFE") || Bytes.startsWith("\xFE\xFF")) {
        QStringDecoder Utf16(QStringDecoder::Utf16, QStringDecoder::Flag::ConvertInitialBom);
        QString Text = Utf16(Bytes);
        // trimmed() does not take this mark for a blank, so a first line "[Main]" would not be
        // seen as a header and its keys would be dropped.
        if (Text.startsWith(QChar(0xFEFF)))
            Text.remove(0, 1);
        return Text;
    }
    const QByteArray Body = Platform::WithoutUtf8Bom(Bytes);
    QStringDecoder Utf8(QStringDecoder::Utf8);
    QString Text = Utf8(Body);
    if (!Utf8.hasError())
        return Text;
    QStringDecoder Legacy("windows-1251");
    return Legacy.isValid() ? Legacy(Body) : Text;
}

int HexDigit(QChar C) {
    const char16_t U = C.unicode();
    if (U >= u'0' && U <= u'9')
        return U - u'0';
    if (U >= u'a' && U <= u'f')
        return U - u'a' + 10;
    if (U >= u'A' && U <= u'F')
        return U - u'A' + 10;
    return -1;
}

QString Unquote(const QString& Value) {
    // The length test keeps a lone quote, which is both first and last character, as it is.
    if (Value.size() >= 2 && Value.front() == QLatin1Char('"') && Value.back() == QLatin1Char('"'))
        return Value.mid(1, Value.size() - 2);
    return Value;
}

} // namespace

TIniFile::TIniFile(const QString& FileName) : Name(FileName) {
    QFile File(FileName);
    if (File.open(QIODevice::ReadOnly))
        Parse(File.readAll());
}

TIniFile TIniFile::FromBytes(const QByteArray& Bytes) {
    TIniFile Ini{QString()};
    Ini.Parse(Bytes);
    return Ini;
}

void TIniFile::Parse(const QByteArray& Bytes) {
    const QString Text = DecodeSettingsText(Bytes);
    QHash<QString, QString>* Current = nullptr;
    for (QStringView Line : QStringView(Text).split(QLatin1Char('\n'))) {
        Line = Line.trimmed();
        if (Line.isEmpty() || Line.front() == QLatin1Char(';') || Line.front() == QLatin1Char('#'))
            continue;
        if (Line.front() == QLatin1Char('[')) {
            const qsizetype Close = Line.indexOf(QLatin1Char(']'));
            // A header without "]" is skipped, so the keys after it still go to the section before
            // it.
            if (Close < 0)
                continue;
            // A section met twice continues the same table. Inserting into Sections may move its
            // tables in memory, which does no harm because Current is set anew in the same step.
            Current = &Sections[Line.mid(1, Close - 1).trimmed().toString().toLower()];
            continue;
        }
        const qsizetype Eq = Line.indexOf(QLatin1Char('='));
        if (!Current || Eq <= 0)
            continue;
        const QString Key = Line.left(Eq).trimmed().toString().toLower();
        if (Key.isEmpty() || Current->contains(Key))
            continue;
        // Quotes go before the cut, so a quoted value of 2047 characters (2049 with its quotes)
        // stays whole. A comment after a value is kept: "5 ; note" then fails as an integer.
        QString Value = Unquote(Line.mid(Eq + 1).trimmed().toString());
        if (Value.size() > MAX_VALUE_LENGTH)
            Value.truncate(MAX_VALUE_LENGTH);
        Current->insert(Key, Value);
    }
}

// Value is written only on success. Names must be lowered here just as Parse lowers them, or
// lookups miss.
bool TIniFile::Find(const QString& Section, const QString& Key, QString& Value) const {
    const auto S = Sections.constFind(Section.toLower());
    if (S == Sections.constEnd())
        return false;
    const auto K = S->constFind(Key.toLower());
    if (K == S->constEnd())
        return false;
    Value = *K;
    return true;
}

QString TIniFile::ReadString(const QString& Section, const QString& Key,
                             const QString& Default) const {
    QString Value;
    return Find(Section, Key, Value) ? Value : Default;
}

bool TIniFile::ParseInteger(const QString& Text, int& Value) {
    if (Text.size() > 2 && Text[0] == QLatin1Char('0') &&
        (Text[1] == QLatin1Char('x') || Text[1] == QLatin1Char('X'))) {
        uint64_t Acc = 0;
        for (qsizetype I = 2; I < Text.size(); ++I) {
            const int Digit = HexDigit(Text[I]);
            if (Digit < 0)
                return false;
            Acc = Acc * 16 + static_cast<uint64_t>(Digit);
            // Tested after each digit, so Acc fits 32 bits before the next multiplication and
            // cannot overflow; leading zeros do no harm.
            if (Acc > 0xFFFFFFFFull)
                return false;
        }
        // Up to eight hexadecimal digits, taken as the 32-bit pattern (0xFFFFFFFF is -1).
        Value = static_cast<int32_t>(static_cast<uint32_t>(Acc));
        return true;
    }
    qsizetype I = 0;
    bool Negative = false;
    if (I < Text.size() && (Text[I] == QLatin1Char('+') || Text[I] == QLatin1Char('-'))) {
        Negative = Text[I] == QLatin1Char('-');
        ++I;
    }
    if (I == Text.size())
        return false;
    int64_t Acc = 0;
    for (; I < Text.size(); ++I) {
        const QChar C = Text[I];
        if (C < QLatin1Char('0') || C > QLatin1Char('9'))
            return false;
        Acc = Acc * 10 + (C.unicode() - u'0');
        // One above INT32_MAX, so that "-2147483648" gets through; the range test after the sign
        // is applied refuses "2147483648".
        if (Acc > 2147483648LL)
            return false;
    }
    if (Negative)
        Acc = -Acc;
    if (Acc > INT32_MAX || Acc < INT32_MIN)
        return false;
    Value = static_cast<int>(Acc);
    return true;
}

int TIniFile::ReadInteger(const QString& Section, const QString& Key, int Default) const {
    QString Text;
    int Value = 0;
    if (Find(Section, Key, Text) && ParseInteger(Text, Value))
        return Value;
    return Default;
}

bool TIniFile::ReadBool(const QString& Section, const QString& Key, bool Default) const {
    return ReadInteger(Section, Key, Default ? 1 : 0) != 0;
}

bool TIniFile::ParseFloat(const QString& Text, QChar DecimalSeparator, double& Value) {
    // Digits, at most one regional decimal separator, an optional exponent; a point where the
    // separator is a comma is not a number.
    QString Plain;
    Plain.reserve(Text.size());
    bool SeenSeparator = false, SeenDigit = false, SeenExponent = false;
    for (qsizetype I = 0; I < Text.size(); ++I) {
        const QChar C = Text[I];
        if (C.unicode() >= u'0' && C.unicode() <= u'9') {
            SeenDigit = true;
            Plain += C;
        } else if (C == DecimalSeparator && !SeenSeparator && !SeenExponent) {
            SeenSeparator = true;
            Plain += QLatin1Char('.');
        } else if ((C == QLatin1Char('+') || C == QLatin1Char('-')) &&
                   (I == 0 || Plain.endsWith(QLatin1Char('e')))) {
            Plain += C;
        } else if ((C == QLatin1Char('e') || C == QLatin1Char('E')) && SeenDigit && !SeenExponent) {
            SeenExponent = true;
            // Digits are required again after the exponent mark, so "1e" is refused.
            SeenDigit = false;
            Plain += QLatin1Char('e');
        } else {
            return false;
        }
    }
    if (!SeenDigit)
        return false;
    bool Ok = false;
    const double Parsed = Plain.toDouble(&Ok);
    // Well-formed text can fail here too, when it is too large for a double, such as "1e999".
    if (!Ok)
        return false;
    Value = Parsed;
    return true;
}

double TIniFile::ReadFloat(const QString& Section, const QString& Key, double Default) const {
    QString Text;
    double Value = 0;
    if (Find(Section, Key, Text) && ParseFloat(Text, Platform::DecimalSeparator(), Value))
        return Value;
    return Default;
}
