#pragma once

#include "console/widgets/control.h"

// A filled circle (an ellipse filling the control), a kiosk's status light.
class TCircle : public TControl {
    Q_OBJECT
public:
    explicit TCircle(QWidget* Parent = nullptr);

    quint32 FillColor() const { return Fill; }
    void SetFillColor(quint32 Argb);
    float StrokeThickness() const { return Thickness; }
    void SetStrokeThickness(float Value);

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    quint32 Fill = 0xFFE0E0E0;
    float Thickness = 1;
};
