#pragma once

#include "console/widgets/control.h"
#include "identity/image_control.h"

#include <QImage>
#include <QPointF>

#include <functional>

// Shows a picture scaled to fit the control, keeping its proportions, centred. A zoomable
// image can also be looked at closer: the wheel zooms (1x to 8x) around the pointer, dragging
// pans, a double click returns to 1x.
class TImage : public TControl, public TImageControl {
    Q_OBJECT
public:
    static constexpr double MIN_ZOOM = 1.0;
    static constexpr double MAX_ZOOM = 8.0;

    // What is seen: the zoom, and the picture's point at the control's centre as fractions of
    // the picture's width and height (0.5, 0.5 is the middle).
    struct TView {
        double Zoom = 1.0;
        QPointF Centre{0.5, 0.5};
        bool operator==(const TView&) const = default;
    };

    explicit TImage(QWidget* Parent = nullptr);

    QImage Picture() const override { return Bitmap; }
    void SetPicture(const QImage& Picture) override;
    // The control's size in device pixels; before it has one, the screen's.
    QSize ShownSize() const override;

    // Wheel, drag and double click change the view; OnViewChanged is told of each change.
    void SetZoomable(bool Value, std::function<void(TImage*)> OnViewChanged = {});
    TView View() const { return ViewValue; }
    // Sets the view, the zoom held within 1x to 8x and the centre so that the picture keeps
    // the frame covered as far as it can.
    void SetView(const TView& Value);
    void ResetView() { SetView(TView()); }
    // The view after zooming by Factor around Point (control coordinates), and after moving
    // the picture by Delta pixels.
    TView ZoomedAt(QPointF Point, double Factor) const;
    TView PannedBy(QPointF Delta) const;
    // Where the picture is drawn in the control.
    QRectF PictureRect() const;

protected:
    void paintEvent(QPaintEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;

private:
    void ChangeView(const TView& Value);
    QSizeF FittedSize() const;

    QImage Bitmap;
    TView ViewValue;
    bool Zoomable = false;
    std::function<void(TImage*)> ViewChanged;
    bool Dragging = false;
    QPointF DragFrom;
};
