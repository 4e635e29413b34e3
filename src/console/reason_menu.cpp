#include "console/reason_menu.h"

#include "console/reason_chooser.h"
#include "console/widgets/text.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <utility>

TReasonMenu::TReasonMenu(QWidget* Parent) : TControl(Parent) {
    setCursor(Qt::PointingHandCursor);
}

void TReasonMenu::SetReasons(const QStringList& Value) {
    Items = Value;
    update();
}

void TReasonMenu::SetFontSize(float Value) {
    Size = std::max(6.0f, Value);
    update();
}

QString TReasonMenu::Title() {
    return QStringLiteral("Причина отказа");
}

QString TReasonMenu::Hint() {
    return QStringLiteral("цифра или щелчок — выбрать, Esc — не отклонять");
}

QString TReasonMenu::RowText(int Index) const {
    const QString Reason = Items.value(Index);
    return Index < TReasonChooser::KEYED ? QStringLiteral("%1  %2").arg(Index + 1).arg(Reason)
                                         : QStringLiteral("    ") + Reason;
}

QFont TReasonMenu::RowFont(bool Bold) const {
    QFont Font(TText::CaptionFontFamily());
    Font.setPixelSize(std::max(1, qRound(Size)));
    Font.setBold(Bold);
    return Font;
}

QFont TReasonMenu::HintFont() const {
    QFont Font = RowFont(false);
    Font.setPixelSize(std::max(1, qRound(0.85 * Size)));
    return Font;
}

double TReasonMenu::Margin() const {
    return 0.8 * Size;
}

double TReasonMenu::RowHeight() const {
    return 1.7 * Size;
}

QSizeF TReasonMenu::PreferredSize() const {
    const QFontMetricsF Bold(RowFont(true));
    const QFontMetricsF Small(HintFont());
    double Width = Bold.horizontalAdvance(Title());
    Width = std::max(Width, Small.horizontalAdvance(Hint()));
    for (int I = 0; I < Items.size(); ++I) {
        Width = std::max(Width, Bold.horizontalAdvance(RowText(I)));
    }
    return QSizeF(Width + 2 * Margin(),
                  2 * Margin() + RowHeight() * (static_cast<double>(Items.size()) + 2));
}

QRectF TReasonMenu::ReasonRect(int Index) const {
    return QRectF(0, Margin() + RowHeight() * (Index + 1), width(), RowHeight());
}

int TReasonMenu::ReasonAt(QPointF Point) const {
    for (int I = 0; I < Items.size(); ++I) {
        if (ReasonRect(I).contains(Point)) {
            return I;
        }
    }
    return -1;
}

void TReasonMenu::paintEvent(QPaintEvent*) {
    QPainter Painter(this);
    Painter.setRenderHint(QPainter::Antialiasing);
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(AlphaColor(FILL));
    Painter.drawRoundedRect(QRectF(rect()), 8, 8);
    const double Left = Margin();
    const double Right = width() - Margin();
    Painter.setFont(RowFont(true));
    Painter.setPen(AlphaColor(TEXT));
    Painter.drawText(QRectF(Left, Margin(), Right - Left, RowHeight()),
                     Qt::AlignLeft | Qt::AlignVCenter, Title());
    const QFontMetricsF Bold(RowFont(true));
    for (int I = 0; I < Items.size(); ++I) {
        const QRectF Row = ReasonRect(I);
        const QRectF Text(Left, Row.top(), Right - Left, Row.height());
        double X = Text.left();
        if (I < TReasonChooser::KEYED) {
            const QString Key = QString::number(I + 1);
            Painter.setPen(AlphaColor(KEY_TEXT));
            Painter.drawText(QRectF(X, Text.top(), Text.width(), Text.height()),
                             Qt::AlignLeft | Qt::AlignVCenter, Key);
        }
        X += Bold.horizontalAdvance(QStringLiteral("0  "));
        Painter.setPen(AlphaColor(TEXT));
        Painter.drawText(QRectF(X, Text.top(), Text.right() - X, Text.height()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         Bold.elidedText(Items[I], Qt::ElideRight, Text.right() - X));
    }
    Painter.setFont(HintFont());
    Painter.setPen(AlphaColor(HINT_TEXT));
    Painter.drawText(
        QRectF(Left, ReasonRect(static_cast<int>(Items.size())).top(), Right - Left, RowHeight()),
        Qt::AlignLeft | Qt::AlignVCenter, Hint());
}

void TReasonMenu::mousePressEvent(QMouseEvent* Event) {
    Event->accept();
    PressedRow = Event->button() == Qt::LeftButton ? ReasonAt(Event->position()) : -1;
}

void TReasonMenu::mouseReleaseEvent(QMouseEvent* Event) {
    Event->accept();
    const int Row = std::exchange(PressedRow, -1);
    if (Event->button() == Qt::LeftButton && Row >= 0 && Row == ReasonAt(Event->position()) &&
        OnPick) {
        OnPick(Row);
    }
}

void TReasonMenu::mouseDoubleClickEvent(QMouseEvent* Event) {
    // The second press of a double click is a press like another.
    mousePressEvent(Event);
}
