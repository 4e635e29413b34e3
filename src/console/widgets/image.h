#pragma once

#include "console/widgets/control.h"
#include "identity/image_control.h"

#include <QImage>

// Shows a picture scaled to fit the control, keeping its proportions, centred.
class TImage : public TControl, public TImageControl {
    Q_OBJECT
public:
    explicit TImage(QWidget* Parent = nullptr);

    QImage Picture() const override { return Bitmap; }
    void SetPicture(const QImage& Picture) override;
    // The control's size in device pixels; before it has one, the screen's.
    QSize ShownSize() const override;

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    QImage Bitmap;
};
