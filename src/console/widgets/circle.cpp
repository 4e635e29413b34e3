/*
 * Paints an ellipse that fills the control, with an optional black outline.
 */
#include "console/widgets/circle.h"

#include <QPainter>

TCircle::TCircle(QWidget* Parent) : TControl(Parent) {}

void TCircle::SetFillColor(quint32 Argb) {
    Fill = Argb;
    update();
}

void TCircle::SetStrokeThickness(float Value) {
    Thickness = Value;
    update();
}

void TCircle::paintEvent(QPaintEvent*) {
    QPainter Painter(this);
    Painter.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path, so the ellipse is drawn in by half the thickness: an outline
    // of 4 moves it in by 2 and stays inside the control.
    const qreal Half = Thickness / 2.0;
    const QRectF R = QRectF(rect()).adjusted(Half, Half, -Half, -Half);
    Painter.setBrush(AlphaColor(Fill));
    if (Thickness > 0) {
        Painter.setPen(QPen(Qt::black, Thickness));
    } else {
        // Qt draws a pen of width 0 as a one-pixel line, so having no outline needs NoPen.
        Painter.setPen(Qt::NoPen);
    }
    Painter.drawEllipse(R);
}
