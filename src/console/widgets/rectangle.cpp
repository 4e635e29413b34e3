/*
 * Paints a filled box whose corners are rounded one by one, with an optional outline. The setters
 * store a value and ask for a repaint; paintEvent builds a single path clockwise from the top left
 * and uses it for both fill and outline.
 */
#include "console/widgets/rectangle.h"

#include <QPainter>
#include <QPainterPath>

TRectangle::TRectangle(QWidget* Parent) : TControl(Parent) {}

void TRectangle::SetFillColor(quint32 Argb) {
    Fill = Argb;
    update();
}

void TRectangle::SetStrokeColor(quint32 Argb) {
    Stroke = Argb;
    update();
}

void TRectangle::SetStrokeThickness(float Value) {
    Thickness = Value;
    update();
}

void TRectangle::SetRadii(float X, float Y) {
    RadiusX = X;
    RadiusY = Y;
    update();
}

void TRectangle::SetCorners(int Value) {
    CornerSet = Value;
    update();
}

void TRectangle::paintEvent(QPaintEvent*) {
    QPainter Painter(this);
    Painter.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the path, so half its thickness would fall outside the control; a
    // thickness of 3 moves the path in by 1.5.
    const qreal Half = Thickness > 0 ? Thickness / 2.0 : 0.0;
    const QRectF R = QRectF(rect()).adjusted(Half, Half, -Half, -Half);
    // Held to half the side so that neighbouring arcs cannot overlap: a radius of 30 on a width of
    // 19 becomes 9.5.
    const qreal Rx = std::min<qreal>(RadiusX, R.width() / 2);
    const qreal Ry = std::min<qreal>(RadiusY, R.height() / 2);
    QPainterPath Path;
    auto Round = [this](int Corner) { return (CornerSet & Corner) != 0; };
    Path.moveTo(R.left() + (Round(TopLeft) ? Rx : 0), R.top());
    if (Round(TopRight)) {
        Path.lineTo(R.right() - Rx, R.top());
        // Angles run counter-clockwise from three o'clock, so a sweep of -90 turns clockwise, from
        // the top to the right side.
        Path.arcTo(R.right() - 2 * Rx, R.top(), 2 * Rx, 2 * Ry, 90, -90);
    } else {
        Path.lineTo(R.topRight());
    }
    if (Round(BottomRight)) {
        Path.lineTo(R.right(), R.bottom() - Ry);
        Path.arcTo(R.right() - 2 * Rx, R.bottom() - 2 * Ry, 2 * Rx, 2 * Ry, 0, -90);
    } else {
        Path.lineTo(R.bottomRight());
    }
    if (Round(BottomLeft)) {
        Path.lineTo(R.left() + Rx, R.bottom());
        Path.arcTo(R.left(), R.bottom() - 2 * Ry, 2 * Rx, 2 * Ry, 270, -90);
    } else {
        Path.lineTo(R.bottomLeft());
    }
    if (Round(TopLeft)) {
        Path.lineTo(R.left(), R.top() + Ry);
        Path.arcTo(R.left(), R.top(), 2 * Rx, 2 * Ry, 180, -90);
    } else {
        Path.lineTo(R.topLeft());
    }
    Path.closeSubpath();
    Painter.fillPath(Path, AlphaColor(Fill));
    if (Thickness > 0) {
        Painter.strokePath(Path, QPen(AlphaColor(Stroke), Thickness));
    }
}
