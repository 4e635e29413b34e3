#pragma once

#include "console/widgets/control.h"

#include <QColor>

// A filled rectangle with an optional outline and rounded corners of its own choosing.
class TRectangle : public TControl {
    Q_OBJECT
public:
    enum TCorner { TopLeft = 1, TopRight = 2, BottomLeft = 4, BottomRight = 8, AllCorners = 15 };

    explicit TRectangle(QWidget* Parent = nullptr);

    quint32 FillColor() const { return Fill; }
    void SetFillColor(quint32 Argb);
    // Outline; a thickness of 0 draws none.
    quint32 StrokeColor() const { return Stroke; }
    void SetStrokeColor(quint32 Argb);
    float StrokeThickness() const { return Thickness; }
    void SetStrokeThickness(float Value);
    // Corner radii and which corners are rounded.
    void SetRadii(float X, float Y);
    float XRadius() const { return RadiusX; }
    float YRadius() const { return RadiusY; }
    void SetCorners(int Value);
    int Corners() const { return CornerSet; }

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    quint32 Fill = 0xFFE0E0E0;
    quint32 Stroke = 0xFF000000;
    float Thickness = 1;
    float RadiusX = 0;
    float RadiusY = 0;
    int CornerSet = AllCorners;
};
