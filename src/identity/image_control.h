#pragma once

#include <QImage>

// What the identity modules need of an image control: its picture, read and replaced.
// The console's image widget implements it; a null QImage is an empty control.
class TImageControl {
public:
    virtual ~TImageControl() = default;
    virtual QImage Picture() const = 0;
    virtual void SetPicture(const QImage& Picture) = 0;
    // The size, in device pixels, at which the picture is shown; a larger picture is decoded
    // straight to that size (proportions kept). Invalid: decoded at its own size.
    virtual QSize ShownSize() const { return QSize(); }
};
