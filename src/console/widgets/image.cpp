#include "console/widgets/image.h"

#include <QGuiApplication>
#include <QtMath>
#include <QPainter>
#include <QScreen>

TImage::TImage(QWidget* Parent) : TControl(Parent) {}

void TImage::SetPicture(const QImage& Picture) {
    Bitmap = Picture;
    update();
}

QSize TImage::ShownSize() const {
    const qreal Ratio = devicePixelRatioF();
    QSize Size = size();
    if (Size.width() < 16 || Size.height() < 16) {
        const QScreen* Screen = screen() ? screen() : QGuiApplication::primaryScreen();
        if (Screen == nullptr)
            return QSize();
        Size = Screen->size();
    }
    return QSize(qCeil(Size.width() * Ratio), qCeil(Size.height() * Ratio));
}

void TImage::paintEvent(QPaintEvent*) {
    if (Bitmap.isNull() || width() <= 0 || height() <= 0) {
        return;
    }
    QPainter Painter(this);
    Painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QSizeF Size = QSizeF(Bitmap.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF Target((width() - Size.width()) / 2, (height() - Size.height()) / 2, Size.width(),
                        Size.height());
    Painter.drawImage(Target, Bitmap);
}
