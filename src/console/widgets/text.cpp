/*
 * Draws a word-wrapped caption in one font and colour. The setters store a value and ask for a
 * repaint, and paintEvent puts font, colour and alignment together anew from the stored values, so
 * the setters may be called in any order.
 */
#include "console/widgets/text.h"

#include <QFontDatabase>
#include <QPainter>

TText::TText(QWidget* Parent) : TControl(Parent), Family(CaptionFontFamily()) {}

QString TText::CaptionFontFamily() {
    // Resolved once, on the first call, and shared by later ones; a font installed afterwards is
    // not noticed while the program runs.
    static const QString Resolved = [] {
        const QStringList Families = QFontDatabase::families();
        // The order is the preference: the first installed name wins, whatever its letter case.
        for (const char* Wanted :
             {"Tahoma", "Verdana", "DejaVu Sans", "Liberation Sans", "Arial", "FreeSans"}) {
            if (Families.contains(QString::fromLatin1(Wanted), Qt::CaseInsensitive)) {
                return QString::fromLatin1(Wanted);
            }
        }
        return QString::fromLatin1("Sans Serif");
    }();
    return Resolved;
}

void TText::SetText(const QString& Value) {
    TextValue = Value;
    update();
}

void TText::SetFontSize(float Value) {
    Size = Value;
    update();
}

void TText::SetFontFamily(const QString& Value) {
    Family = Value;
    update();
}

void TText::SetBold(bool Value) {
    IsBold = Value;
    update();
}

void TText::SetFontColor(quint32 Argb) {
    Color = Argb;
    update();
}

void TText::SetHorzTextAlign(TTextAlign Value) {
    HorzAlign = Value;
    update();
}

void TText::SetVertTextAlign(TTextAlign Value) {
    VertAlign = Value;
    update();
}

QFont TText::DrawFont() const {
    QFont Font(Family);
    // Sizes are in pixels; the painter wants points for fractional sizes.
    const int Dpi = logicalDpiY() > 0 ? logicalDpiY() : 96;
    // At 96 dpi a size of 12 pixels becomes 12 * 72 / 96 = 9 points. The floor of 1 keeps zero or
    // negative sizes from QFont, which needs a point size above zero.
    Font.setPointSizeF(std::max(1.0, Size * 72.0 / Dpi));
    Font.setBold(IsBold);
    return Font;
}

void TText::paintEvent(QPaintEvent*) {
    if (TextValue.isEmpty()) {
        return;
    }
    QPainter Painter(this);
    Painter.setRenderHint(QPainter::TextAntialiasing);
    Painter.setFont(DrawFont());
    Painter.setPen(AlphaColor(Color));
    int Flags = Qt::TextWordWrap;
    // Leading means left and Trailing right, whatever the text's direction; the remaining value
    // centres.
    Flags |= HorzAlign == TTextAlign::Leading    ? Qt::AlignLeft
             : HorzAlign == TTextAlign::Trailing ? Qt::AlignRight
                                                 : Qt::AlignHCenter;
    Flags |= VertAlign == TTextAlign::Leading    ? Qt::AlignTop
             : VertAlign == TTextAlign::Trailing ? Qt::AlignBottom
                                                 : Qt::AlignVCenter;
    Painter.drawText(QRectF(rect()), Flags, TextValue);
}
