#pragma once

#include <QByteArray>
#include <QList>

// Pairs of real JPEG pictures (camera photo, passport photo), drawn at start-up, each as Base64.
class TSimPhotos {
public:
    explicit TSimPhotos(int Pairs = 4);
    int Count() const { return static_cast<int>(Camera.size()); }
    const QByteArray& CameraBase64(int Index) const { return Camera[Index % Count()]; }
    const QByteArray& PassportBase64(int Index) const { return Passport[Index % Count()]; }

private:
    QList<QByteArray> Camera;
    QList<QByteArray> Passport;
};
