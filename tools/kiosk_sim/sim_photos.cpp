#include "sim_photos.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <random>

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

// A JPEG of noise in Base64, Base64Bytes long. Noise keeps the encoder from saving anything, so
// the picture is about as large as a photo of its size; one that comes out short is padded
// after its end marker, where readers stop.
QByteArray NoiseBase64(qint64 Base64Bytes, bool Grey, unsigned Seed) {
    const qint64 Bytes = Base64Bytes / 4 * 3;
    std::mt19937 Random(Seed);
    double PixelsPerByte = Grey ? 1.2 : 1.0; // a first guess, corrected after each try
    QByteArray Picture;
    for (int Round = 0; Round < 4; ++Round) {
        const int Width = std::max(16, static_cast<int>(std::sqrt(Bytes * PixelsPerByte * 4 / 3)));
        const int Height = std::max(16, Width * 3 / 4);
        QImage Image(Width, Height, Grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
        for (int Y = 0; Y < Height; ++Y) {
            uchar* Line = Image.scanLine(Y);
            for (qsizetype X = 0; X < Image.bytesPerLine(); ++X)
                Line[X] = static_cast<uchar>(Random());
        }
        QByteArray Bytes90;
        QBuffer Buffer(&Bytes90);
        Buffer.open(QIODevice::WriteOnly);
        Image.save(&Buffer, "JPG", 90);
        Picture = Bytes90;
        if (Picture.size() <= Bytes)
            break;
        PixelsPerByte *= 0.95 * static_cast<double>(Bytes) / static_cast<double>(Picture.size());
    }
    if (Picture.size() < Bytes)
        Picture.append(static_cast<qsizetype>(Bytes - Picture.size()), '\0');
    return Picture.toBase64();
}

} // namespace

const std::pair<QByteArray, QByteArray>& TSimPhotos::Large(int Mib) {
    static std::mutex Mutex;
    static std::map<int, std::pair<QByteArray, QByteArray>> Made;
    std::lock_guard Lock(Mutex);
    auto It = Made.find(Mib);
    if (It == Made.end()) {
        // Half of the data each, less the few bytes of JSON around them.
        const qint64 Each = static_cast<qint64>(Mib) * 1024 * 1024 / 2 - 64;
        It = Made.emplace(Mib,
                          std::make_pair(NoiseBase64(Each, false, 1), NoiseBase64(Each, true, 2)))
                 .first;
    }
    return It->second;
}

TSimPhotos::TSimPhotos(int Pairs) {
    for (int I = 0; I < Pairs; ++I) {
        // Both lists grow together, so one index finds a matching pair.
        Camera << Jpeg(DrawFace(I, false)).toBase64();
        Passport << Jpeg(DrawFace(I, true)).toBase64();
    }
}
