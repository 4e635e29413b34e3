// Base64 photo text as it comes in a task, through the conversion the task display uses.
// Input: one mode byte, then
//   even mode: the text itself (UTF-8), as a kiosk may send it;
//   odd mode:  picture bytes, which are turned into Base64 text first, so that the picture
//              readers behind the conversion see the fuzzer's bytes.
#include "fuzz_folder.h"

#include "identity/kiosk_facematch.h"

#include <QByteArray>
#include <QImage>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

class TFuzzImage : public TImageControl {
public:
    QImage Picture() const override { return Shown; }
    void SetPicture(const QImage& APicture) override { Shown = APicture; }
    QImage Shown;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    TFuzzFolder& Folder = TFuzzFolder::Instance();
    static TKioskFacematch Client(&Folder.Log(), nullptr);
    if (Size < 1)
        return 0;
    const QByteArray Rest(reinterpret_cast<const char*>(Data + 1),
                          static_cast<qsizetype>(Size - 1));
    const QString Text =
        (Data[0] & 1) ? QString::fromLatin1(Rest.toBase64()) : QString::fromUtf8(Rest);

    TFuzzImage Image;
    const QImage Before(2, 2, QImage::Format_ARGB32);
    Image.Shown = Before;
    const bool Ok = Client.Base64ToImage(Text, &Image);
    if (!Ok) {
        // On failure the control keeps its picture.
        if (Image.Shown.constBits() != Before.constBits())
            std::abort();
        return 0;
    }
    if (Image.Shown.isNull() ||
        static_cast<qint64>(Image.Shown.sizeInBytes()) > TKioskFacematch::MAX_PICTURE_BYTES)
        std::abort();
    return 0;
}
