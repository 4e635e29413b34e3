#pragma once

#include <QByteArray>
#include <QString>

// The picture sent in place of a missing passport photo: a small colour JPEG with no face, so
// that the face-match service still looks for a face in the camera photo.
QByteArray PlaceholderJpeg();
// The same bytes as standard Base64 on one line.
QString PlaceholderBase64();
