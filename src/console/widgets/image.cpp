/*
 * Draws one picture scaled into the control and lets the user look closer by wheel, drag and
 * double click. The view is a zoom plus a centre given in fractions of the picture, so it does not
 * depend on pixel sizes. Input handlers ask ZoomedAt or PannedBy for a wished view and pass it to
 * ChangeView; SetView then holds it within limits, and PictureRect turns the stored result into
 * the rectangle that paintEvent fills.
 */
#include "console/widgets/image.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWheelEvent>
#include <QtMath>

#include <algorithm>
#include <cmath>

TImage::TImage(QWidget* Parent) : TControl(Parent) {}

void TImage::SetPicture(const QImage& Picture) {
    Bitmap = Picture;
    update();
}

QSize TImage::ShownSize() const {
    const qreal Ratio = devicePixelRatioF();
    QSize Size = size();
    // A side under 16 pixels counts as not having a size yet, and the screen's size stands in. The
    // result is rounded up: 301 pixels at ratio 1.5 give 452.
    if (Size.width() < 16 || Size.height() < 16) {
        const QScreen* Screen = screen() ? screen() : QGuiApplication::primaryScreen();
        if (Screen == nullptr)
            return QSize();
        Size = Screen->size();
    }
    return QSize(qCeil(Size.width() * Ratio), qCeil(Size.height() * Ratio));
}

void TImage::SetZoomable(bool Value, std::function<void(TImage*)> OnViewChanged) {
    Zoomable = Value;
    ViewChanged = std::move(OnViewChanged);
}

// Size at 1x: a 1000x500 picture in a 400x400 control gives 400x200. Without a picture the
// control's own size stands in.
QSizeF TImage::FittedSize() const {
    if (Bitmap.isNull()) {
        return QSizeF(width(), height());
    }
    return QSizeF(Bitmap.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
}

void TImage::SetView(const TView& Value) {
    TView V = Value;
    // The finite test comes first because clamp would let a NaN through.
    V.Zoom = std::clamp(std::isfinite(V.Zoom) ? V.Zoom : 1.0, MIN_ZOOM, MAX_ZOOM);
    // At 1x the picture is centred; closer, its edges never come inside the frame where the
    // picture is larger than the frame.
    const QSizeF Drawn = FittedSize() * V.Zoom;
    auto Hold = [](double Centre, double Frame, double Picture) {
        // A picture no larger than the frame is centred. This also keeps Half at or below 0.5;
        // above that, clamp's lower bound would exceed its upper one.
        if (!std::isfinite(Centre) || Picture <= Frame || Picture <= 0) {
            return 0.5;
        }
        // With a frame of 400 and a picture of 800, Half is 0.25 and the centre stays within 0.25
        // to 0.75.
        const double Half = Frame / 2 / Picture;
        return std::clamp(Centre, Half, 1 - Half);
    };
    V.Centre = QPointF(Hold(V.Centre.x(), width(), Drawn.width()),
                       Hold(V.Centre.y(), height(), Drawn.height()));
    if (V == ViewValue) {
        return;
    }
    ViewValue = V;
    update();
}

TImage::TView TImage::ZoomedAt(QPointF Point, double Factor) const {
    const QSizeF Drawn = FittedSize() * ViewValue.Zoom;
    if (Drawn.isEmpty()) {
        return ViewValue;
    }
    // The picture's point under the pointer stays under it.
    const QPointF FromCentre = Point - QPointF(width() / 2.0, height() / 2.0);
    // With 400 pixels drawn in a 400 wide control, a pointer at 300 is over fraction 0.75.
    // Doubling the zoom draws 800 and puts the centre at 0.75 - 100/800 = 0.625, which leaves 0.75
    // at pixel 300.
    const QPointF Under(ViewValue.Centre.x() + FromCentre.x() / Drawn.width(),
                        ViewValue.Centre.y() + FromCentre.y() / Drawn.height());
    TView V;
    V.Zoom = std::clamp(ViewValue.Zoom * Factor, MIN_ZOOM, MAX_ZOOM);
    const QSizeF NewDrawn = FittedSize() * V.Zoom;
    V.Centre = QPointF(Under.x() - FromCentre.x() / NewDrawn.width(),
                       Under.y() - FromCentre.y() / NewDrawn.height());
    return V;
}

TImage::TView TImage::PannedBy(QPointF Delta) const {
    const QSizeF Drawn = FittedSize() * ViewValue.Zoom;
    if (Drawn.isEmpty()) {
        return ViewValue;
    }
    TView V = ViewValue;
    // Dragging right shows what lies further left, hence the minus: 80 pixels over a drawn width
    // of 800 move the centre by -0.1.
    V.Centre -= QPointF(Delta.x() / Drawn.width(), Delta.y() / Drawn.height());
    return V;
}

QRectF TImage::PictureRect() const {
    const QSizeF Drawn = FittedSize() * ViewValue.Zoom;
    return QRectF(width() / 2.0 - ViewValue.Centre.x() * Drawn.width(),
                  height() / 2.0 - ViewValue.Centre.y() * Drawn.height(), Drawn.width(),
                  Drawn.height());
}

void TImage::ChangeView(const TView& Value) {
    const TView Before = ViewValue;
    SetView(Value);
    // Compared after SetView, since its limits may turn a wished change into none. SetView itself
    // never calls the handler, so views set from code stay silent.
    if (ViewValue != Before && ViewChanged) {
        ViewChanged(this);
    }
}

void TImage::paintEvent(QPaintEvent*) {
    if (Bitmap.isNull() || width() <= 0 || height() <= 0) {
        return;
    }
    QPainter Painter(this);
    Painter.setRenderHint(QPainter::SmoothPixmapTransform);
    Painter.drawImage(PictureRect(), Bitmap);
}

void TImage::wheelEvent(QWheelEvent* Event) {
    if (!Zoomable || Bitmap.isNull()) {
        TControl::wheelEvent(Event);
        return;
    }
    // One notch (120) zooms by a quarter; smooth wheels and touch pads in proportion.
    const double Notches = Event->angleDelta().y() / 120.0;
    if (Notches != 0) {
        // Powers make the steps cancel out: one notch in gives 1.25, one back gives 0.8.
        ChangeView(ZoomedAt(Event->position(), std::pow(1.25, Notches)));
    }
    Event->accept();
}

void TImage::mousePressEvent(QMouseEvent* Event) {
    if (!Zoomable || Event->button() != Qt::LeftButton) {
        TControl::mousePressEvent(Event);
        return;
    }
    Dragging = true;
    DragFrom = Event->position();
    Event->accept();
}

void TImage::mouseMoveEvent(QMouseEvent* Event) {
    if (!Zoomable || !Dragging) {
        TControl::mouseMoveEvent(Event);
        return;
    }
    const QPointF Delta = Event->position() - DragFrom;
    // The start point moves along with the pointer, so Delta covers only the step since the last
    // event.
    DragFrom = Event->position();
    ChangeView(PannedBy(Delta));
    Event->accept();
}

void TImage::mouseReleaseEvent(QMouseEvent* Event) {
    if (!Zoomable) {
        TControl::mouseReleaseEvent(Event);
        return;
    }
    Dragging = false;
    Event->accept();
}

void TImage::mouseDoubleClickEvent(QMouseEvent* Event) {
    if (!Zoomable) {
        TControl::mouseDoubleClickEvent(Event);
        return;
    }
    Dragging = false;
    // Goes through ChangeView, not ResetView, so that the handler hears of it.
    ChangeView(TView());
    Event->accept();
}
