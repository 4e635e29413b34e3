#pragma once

#include <QByteArray>
#include <QList>

#include <utility>

// Pairs of real JPEG pictures (camera photo, passport photo), drawn at start-up, each as Base64.
class TSimPhotos {
public:
    explicit TSimPhotos(int Pairs = 4);
    int Count() const { return static_cast<int>(Camera.size()); }
    const QByteArray& CameraBase64(int Index) const { return Camera[Index % Count()]; }
    const QByteArray& PassportBase64(int Index) const { return Passport[Index % Count()]; }
    // A camera photo and a passport photo (JPEG pictures of noise, a photo's worth of detail in
    // every byte) whose Base64 texts together are about Mib MiB. Made at the first call for each
    // size and kept; safe from any thread.
    static const std::pair<QByteArray, QByteArray>& Large(int Mib);

private:
    QList<QByteArray> Camera;
    QList<QByteArray> Passport;
};
