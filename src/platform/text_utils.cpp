#include "text_utils.h"

namespace Platform {

QString TrimControls(const QString& Text) {
    qsizetype Begin = 0, End = Text.size();
    while (Begin < End && Text[Begin].unicode() <= u' ')
        ++Begin;
    while (End > Begin && Text[End - 1].unicode() <= u' ')
        --End;
    return Text.mid(Begin, End - Begin);
}

QString TwoDigits(int Value) {
    return QString::number(Value).rightJustified(2, QLatin1Char('0'));
}

} // namespace Platform
