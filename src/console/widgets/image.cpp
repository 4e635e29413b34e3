#include "console/widgets/image.h"

#include <QPainter>

TImage::TImage(QWidget* Parent) : TControl(Parent) {}

void TImage::SetPicture(const QImage& Picture) {
    Bitmap = Picture;
    update();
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
