#pragma once

#include "console/widgets/control.h"

// A rounded rectangle with a pointer on its top edge and a drop shadow: the hint shape that
// can be placed under a kiosk's status light.
class TCalloutRectangle : public TControl {
    Q_OBJECT
public:
    explicit TCalloutRectangle(QWidget* Parent = nullptr);

    quint32 FillColor() const { return Fill; }
    void SetFillColor(quint32 Argb);
    void SetRadii(float X, float Y);
    // The pointer: its width at the base, its length, and the offset of its base from the left.
    void SetCallout(float Width, float Length, float Offset);
    // Black shadow: distance and direction (degrees), softness (0..1) and opacity (0..1).
    void SetShadow(float Distance, float Direction, float Softness, float Opacity);

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    quint32 Fill = 0xFFE0E0E0;
    float RadiusX = 0, RadiusY = 0;
    float CalloutWidth = 23, CalloutLength = 11, CalloutOffset = 0;
};
