/*
 * Draws simple faces and keeps them as Base64 JPEG text, all made in the constructor, so later
 * reads only look up finished bytes. Each picture passes from DrawFace through Jpeg to Base64. The
 * index alone sets skin, hair and eye colours, so both pictures of a pair show one face.
 */
#include "sim_photos.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

namespace {

// A simple face: head, hair, eyes, nose and mouth on a coloured background.
QImage DrawFace(int Index, bool Passport) {
    QImage Image(240, 320, QImage::Format_RGB32);
    // Indexes 0 to 3 give hues 0, 67, 134 and 201.
    const int Hue = (Index * 67) % 360;
    Image.fill(Passport ? QColor(235, 235, 240) : QColor::fromHsv(Hue, 60, 200));
    QPainter P(&Image);
    P.setRenderHint(QPainter::Antialiasing);
    const QColor Skin = QColor::fromHsv(25, 90 + (Index * 23) % 60, 220 - (Index * 17) % 50);
    const QColor Hair = QColor::fromHsv((Index * 41) % 40, 150, 60 + (Index * 29) % 100);
    P.setPen(Qt::NoPen);
    P.setBrush(QColor(60, 70, 110));
    P.drawEllipse(QRect(30, 250, 180, 160)); // shoulders
    P.setBrush(Skin);
    P.drawRect(QRect(100, 210, 40, 50)); // neck
    P.setBrush(Hair);
    // Hair comes before the face, which then covers all but a rim of it.
    P.drawEllipse(QRect(55, 45, 130, 120));
    P.setBrush(Skin);
    P.drawEllipse(QRect(62, 70, 116, 150)); // face
    P.setBrush(Qt::white);
    P.drawEllipse(QRect(85, 120, 26, 14));
    P.drawEllipse(QRect(129, 120, 26, 14));
    P.setBrush(QColor::fromHsv((Index * 53) % 360, 120, 90));
    P.drawEllipse(QRect(93, 121, 11, 11));
    P.drawEllipse(QRect(137, 121, 11, 11));
    P.setPen(QPen(Skin.darker(140), 3));
    P.drawLine(120, 135, 114, 170);
    P.drawLine(114, 170, 124, 172);
    P.setPen(QPen(QColor(150, 60, 60), 4));
    // Angles are in sixteenths of a degree, anticlockwise from three o'clock: 200 to 340 degrees
    // is the lower curve, a smile.
    P.drawArc(QRect(98, 170, 44, 22), 200 * 16, 140 * 16);
    if (Passport) {
        P.setPen(QPen(QColor(120, 120, 130), 6));
        P.setBrush(Qt::NoBrush);
        P.drawRect(QRect(3, 3, 234, 314));
    }
    P.end();
    return Passport ? Image.convertToFormat(QImage::Format_Grayscale8) : Image;
}

QByteArray Jpeg(const QImage& Image) {
    QByteArray Bytes;
    QBuffer Buffer(&Bytes);
    Buffer.open(QIODevice::WriteOnly);
    Image.save(&Buffer, "JPG", 80);
    return Bytes;
}

} // namespace

TSimPhotos::TSimPhotos(int Pairs) {
    for (int I = 0; I < Pairs; ++I) {
        // Both lists grow together, so one index finds a matching pair.
        Camera << Jpeg(DrawFace(I, false)).toBase64();
        Passport << Jpeg(DrawFace(I, true)).toBase64();
    }
}
