#pragma once

#include "console/widgets/control.h"

#include <QFont>
#include <QString>
#include <QStringList>

#include <functional>

// The rejection's reasons as the operator picks one (TReasonChooser's look), over the photos:
// a title, the reasons one per row, numbered 1 to 9 by the key that picks them, and a line
// saying that Esc rejects nothing. A click on a reason's row picks it; what a pick does (and
// whether it may) is the window's.
class TReasonMenu : public TControl {
    Q_OBJECT
public:
    static constexpr quint32 FILL = 0xF0262626;
    static constexpr quint32 TEXT = 0xFFFFFFFF;
    static constexpr quint32 KEY_TEXT = 0xFFFFBF00;
    static constexpr quint32 HINT_TEXT = 0xFFBDBDBD;

    explicit TReasonMenu(QWidget* Parent = nullptr);

    void SetReasons(const QStringList& Value);
    const QStringList& Reasons() const { return Items; }
    void SetFontSize(float Value);

    static QString Title();
    static QString Hint();
    // A reason's row as it reads: "1  Лицо не совпадает" (no key past the ninth).
    QString RowText(int Index) const;
    // The size the menu needs for its rows at the font size set.
    QSizeF PreferredSize() const;
    // Where reason Index is drawn, in the menu's own pixels; the reason under Point, -1: none.
    QRectF ReasonRect(int Index) const;
    int ReasonAt(QPointF Point) const;

    // A click on a reason's row (pressed and released on it): its place in Reasons.
    std::function<void(int Index)> OnPick;

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;

private:
    QFont RowFont(bool Bold) const;
    QFont HintFont() const;
    double Margin() const;
    double RowHeight() const;

    QStringList Items;
    float Size = 14;
    int PressedRow = -1;
};
