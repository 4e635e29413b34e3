/*
 * Paints a rounded body and a triangular pointer as one shape, with the shadow left to a Qt
 * graphics effect. The pointer takes its length from the control's own height, so a longer pointer
 * means a lower body.
 */
#include "console/widgets/callout_rectangle.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

TCalloutRectangle::TCalloutRectangle(QWidget* Parent) : TControl(Parent) {}

void TCalloutRectangle::SetFillColor(quint32 Argb) {
    Fill = Argb;
    update();
}

void TCalloutRectangle::SetRadii(float X, float Y) {
    RadiusX = X;
    RadiusY = Y;
    update();
}

void TCalloutRectangle::SetCallout(float Width, float Length, float Offset) {
    CalloutWidth = Width;
    CalloutLength = Length;
    CalloutOffset = Offset;
    update();
}

// The angle runs clockwise from the right, as y grows downwards: distance 3 at 90 degrees gives
// the offset (0, 3), straight down. Softness 0.5 becomes a blur radius of 10. setGraphicsEffect
// takes ownership and deletes the effect set before.
void TCalloutRectangle::SetShadow(float Distance, float Direction, float Softness, float Opacity) {
    auto* Shadow = new QGraphicsDropShadowEffect(this);
    const double Radians = Direction * M_PI / 180.0;
    Shadow->setOffset(Distance * std::cos(Radians), Distance * std::sin(Radians));
    Shadow->setBlurRadius(Softness * 20.0);
    QColor Color(Qt::black);
    Color.setAlphaF(Opacity);
    Shadow->setColor(Color);
    setGraphicsEffect(Shadow);
}

void TCalloutRectangle::paintEvent(QPaintEvent*) {
    QPainter Painter(this);
    Painter.setRenderHint(QPainter::Antialiasing);
    const QRectF Body = QRectF(rect()).adjusted(0, CalloutLength, 0, 0);
    QPainterPath Path;
    Path.addRoundedRect(Body, RadiusX, RadiusY);
    QPainterPath Pointer;
    const qreal Base = Body.left() + CalloutOffset;
    // The base reaches half a pixel into the body so that the two shapes overlap and unite without
    // a seam.
    Pointer.moveTo(Base, Body.top() + 0.5);
    Pointer.lineTo(Base + CalloutWidth / 2.0, 0);
    Pointer.lineTo(Base + CalloutWidth, Body.top() + 0.5);
    Pointer.closeSubpath();
    Painter.fillPath(Path.united(Pointer), AlphaColor(Fill));
}
