#pragma once

#include "console/widgets/control.h"
#include "identity/lang_host.h"

#include <QString>

// A caption: text drawn in one font and colour, word-wrapped, aligned inside the control.
class TText : public TControl, public TTextControl {
    Q_OBJECT
public:
    enum class TTextAlign { Leading, Center, Trailing };

    explicit TText(QWidget* Parent = nullptr);

    QString Text() const { return TextValue; }
    void SetText(const QString& Value) override;

    // Font size in pixels (fractions kept).
    float FontSize() const { return Size; }
    void SetFontSize(float Value);
    QString FontFamily() const { return Family; }
    void SetFontFamily(const QString& Value);
    bool Bold() const { return IsBold; }
    void SetBold(bool Value);
    quint32 FontColor() const { return Color; }
    void SetFontColor(quint32 Argb);
    void SetHorzTextAlign(TTextAlign Value);
    void SetVertTextAlign(TTextAlign Value);
    TTextAlign VertTextAlign() const { return VertAlign; }

    // The font the window's captions ask for, "Tahoma", when it is installed; otherwise a close
    // sans-serif face with Cyrillic letters.
    static QString CaptionFontFamily();

    // The font used to draw, as configured.
    QFont DrawFont() const;

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    QString TextValue;
    float Size = 12;
    QString Family;
    bool IsBold = false;
    quint32 Color = 0xFF000000;
    TTextAlign HorzAlign = TTextAlign::Center;
    TTextAlign VertAlign = TTextAlign::Center;
};
