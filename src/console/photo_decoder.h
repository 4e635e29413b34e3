#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>

class TKioskFacematch;

// Decodes a task's two photos (Base64 text, through the face-match client's Base64ToImage) at
// the size they are shown. Ordinary photos are decoded at once on the caller's thread; a photo
// whose decoding would hold the window (a huge picture, or a huge text) is decoded on a thread
// of the decoder's own and handed back later, on the window's thread.
class TPhotoDecoder {
public:
    // Photos up to this many pixels (and this much Base64 text) are decoded at once.
    static constexpr qint64 CHEAP_PIXELS = 2LL * 1024 * 1024;
    static constexpr qsizetype CHEAP_TEXT = 4LL * 1024 * 1024;

    struct TResult {
        quint64 Sequence = 0;
        QImage Pictures[2];
        bool Decoded[2] = {false, false};
    };
    using TLater = std::function<void(const TResult&)>;

    explicit TPhotoDecoder(TKioskFacematch* Facematch);
    ~TPhotoDecoder();
    TPhotoDecoder(const TPhotoDecoder&) = delete;
    TPhotoDecoder& operator=(const TPhotoDecoder&) = delete;

    // Decodes both photos for the display numbered Sequence. True with Result filled when done
    // at once; otherwise false, and Later is called with the result on the thread of Context
    // once it is ready, unless a later call (or Forget) has superseded this one by then.
    bool Decode(quint64 Sequence, const QString (&Base64)[2], const QSize (&Shown)[2],
                TResult& Result, QObject* Context, TLater Later);
    // What is still being decoded is of no use any more.
    void Forget() { Latest.fetch_add(1, std::memory_order_acq_rel); }

    // True when the photo is small enough to decode on the window's thread.
    static bool Cheap(const QString& Base64);

private:
    static TResult Run(TKioskFacematch* Facematch, quint64 Sequence, const QString (&Base64)[2],
                       const QSize (&Shown)[2]);

    TKioskFacematch* Facematch;
    QThreadPool Pool;
    std::atomic<quint64> Latest{0};
};
