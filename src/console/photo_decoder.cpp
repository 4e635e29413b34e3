#include "console/photo_decoder.h"

#include "identity/image_control.h"
#include "identity/kiosk_facematch.h"

#include <QBuffer>
#include <QImageReader>
#include <QMetaObject>

#include <memory>

namespace {

// An image control that only holds the picture, for decoding away from the window.
class THeldPicture : public TImageControl {
public:
    explicit THeldPicture(QSize Size) : Shown(Size) {}
    QImage Picture() const override { return Held; }
    void SetPicture(const QImage& Picture) override { Held = Picture; }
    QSize ShownSize() const override { return Shown; }

private:
    QImage Held;
    QSize Shown;
};

} // namespace

TPhotoDecoder::TPhotoDecoder(TKioskFacematch* AFacematch) : Facematch(AFacematch) {
    Pool.setMaxThreadCount(1);
    Pool.setExpiryTimeout(30000);
}

TPhotoDecoder::~TPhotoDecoder() {
    Forget();
    Pool.clear();
    Pool.waitForDone();
}

bool TPhotoDecoder::Cheap(const QString& Base64) {
    if (Base64.size() > CHEAP_TEXT)
        return false;
    // Only the header is read here: what the picture would cost to decode.
    QByteArray Bytes = QByteArray::fromBase64(Base64.toLatin1());
    // A PNG whose chunks claim more than it holds is refused by the decoding at once.
    if (!TKioskFacematch::PngChunksFit(Bytes))
        return true;
    QBuffer Stream(&Bytes);
    Stream.open(QIODevice::ReadOnly);
    QImageReader Reader(&Stream);
    Reader.setDecideFormatFromContent(true);
    const QSize Size = Reader.size();
    return !Size.isValid() || static_cast<qint64>(Size.width()) * Size.height() <= CHEAP_PIXELS;
}

TPhotoDecoder::TResult TPhotoDecoder::Run(TKioskFacematch* Facematch, quint64 Sequence,
                                          const QString (&Base64)[2], const QSize (&Shown)[2]) {
    TResult Result;
    Result.Sequence = Sequence;
    for (int I = 0; I < 2; ++I) {
        THeldPicture Held(Shown[I]);
        Result.Decoded[I] = Facematch != nullptr && Facematch->Base64ToImage(Base64[I], &Held);
        Result.Pictures[I] = Held.Picture();
    }
    return Result;
}

bool TPhotoDecoder::Decode(quint64 Sequence, const QString (&Base64)[2], const QSize (&Shown)[2],
                           TResult& Result, QObject* Context, TLater Later) {
    Latest.store(Sequence, std::memory_order_release);
    if (Cheap(Base64[0]) && Cheap(Base64[1])) {
        Result = Run(Facematch, Sequence, Base64, Shown);
        return true;
    }
    auto Job = std::make_shared<std::pair<QString, QString>>(Base64[0], Base64[1]);
    const QSize Sizes[2] = {Shown[0], Shown[1]};
    // The context (the window) owns the decoder, whose destructor waits for this job: the
    // context outlives it, and a call queued to a context that is gone is dropped by Qt.
    Pool.start(
        [this, Sequence, Job, S0 = Sizes[0], S1 = Sizes[1], Context, Later = std::move(Later)]() {
            // A display that has moved on does not need its photos any more.
            if (Latest.load(std::memory_order_acquire) != Sequence)
                return;
            const QString Texts[2] = {Job->first, Job->second};
            const QSize Sizes[2] = {S0, S1};
            auto Done = std::make_shared<TResult>(Run(Facematch, Sequence, Texts, Sizes));
            QMetaObject::invokeMethod(
                Context,
                [this, Done, Later]() {
                    if (Latest.load(std::memory_order_acquire) == Done->Sequence)
                        Later(*Done);
                },
                Qt::QueuedConnection);
        });
    return false;
}
