/*
 * Trims, shortens, escapes and pads strings without keeping state between calls. Lengths and
 * positions count UTF-16 code units, so a character outside the basic plane counts as two.
 */
#include "text_utils.h"

namespace Platform {

QString TrimControls(const QString& Text) {
    qsizetype Begin = 0, End = Text.size();
    while (Begin < End && Text[Begin].unicode() <= u' ')
        ++Begin;
    // Stopping at Begin keeps the length from going negative: text of blanks alone gives an empty
    // string.
    while (End > Begin && Text[End - 1].unicode() <= u' ')
        --End;
    return Text.mid(Begin, End - Begin);
}

QString LogExcerpt(const QString& Text) {
    if (Text.size() <= LOG_EXCERPT_LENGTH)
        return Text;
    qsizetype Cut = LOG_EXCERPT_LENGTH;
    // When unit 1999 is the first half of a pair, its second half lies past the cut, so only 1999
    // units are kept.
    if (Text[Cut - 1].isHighSurrogate())
        --Cut;
    return Text.left(Cut) + QStringLiteral(" …[всего %1 символов]").arg(Text.size());
}

QString EscapeControls(const QString& Text) {
    const auto NeedsEscape = [](char16_t U) {
        return (U < 0x20 && U != u'\t') || (U >= 0x80 && U <= 0x9F) || U == 0x2028 || U == 0x2029;
    };
    qsizetype First = 0;
    while (First < Text.size() && !NeedsEscape(Text[First].unicode()))
        ++First;
    if (First == Text.size())
        return Text;
    static const char Hex[] = "0123456789ABCDEF";
    QString Out = Text.left(First);
    Out.reserve(Text.size() + 16);
    for (qsizetype I = First; I < Text.size(); ++I) {
        const char16_t U = Text[I].unicode();
        if (!NeedsEscape(U)) {
            Out += Text[I];
        } else if (U == 0x2028 || U == 0x2029) {
            Out += U == 0x2028 ? QStringLiteral("\\u2028") : QStringLiteral("\\u2029");
        } else {
            // Nothing above 0x9F gets here, so two digits are enough: 0x1B splits into 1 and B.
            Out += QStringLiteral("\\x");
            Out += QLatin1Char(Hex[(U >> 4) & 0xF]);
            Out += QLatin1Char(Hex[U & 0xF]);
        }
    }
    return Out;
}

QString TwoDigits(int Value) {
    return QString::number(Value).rightJustified(2, QLatin1Char('0'));
}

} // namespace Platform
