/*
 * Checks how TKioskFacematch turns Base64 text into a picture and back, how it tests the chunk
 * lengths of a PNG, and the built-in placeholder JPEG. Inputs are made in memory: Gradient draws a
 * picture and Encoded turns it into text. HugePng and PngWithTextChunk then alter the bytes of a
 * valid PNG, so that one chosen field is wrong. A failed decode must leave the target picture
 * alone and log one line that tells whether the Base64 or the picture was at fault.
 */
#include "identity/kiosk_facematch.h"
#include "identity/placeholder_image.h"
#include "identity_test_support.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

namespace {

// Colour and alpha change with position, so shifted or swapped pixels show up in a comparison.
// Alpha is 255 - X, so Width should not exceed 256.
QImage Gradient(int Width, int Height) {
    QImage Picture(Width, Height, QImage::Format_ARGB32);
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X)
            Picture.setPixel(X, Y, qRgba(X * 255 / Width, Y * 255 / Height, 90, 255 - X));
    return Picture;
}

QString Encoded(const QImage& Picture, const char* Format) {
    QByteArray Bytes;
    QBuffer Stream(&Bytes);
    Stream.open(QIODevice::WriteOnly);
    QImageWriter Writer(&Stream, Format);
    // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(Writer.write(Picture));
    return QString::fromLatin1(Bytes.toBase64());
}

class PhotoTest : public IdentityTest {
protected:
    std::unique_ptr<TKioskFacematch> Make() {
        return std::make_unique<TKioskFacematch>(&Log(), nullptr);
    }
};

TEST_F(PhotoTest, JpegPhotoDecodes) {
    auto Client = Make();
    // JPEG has no alpha channel, so alpha is dropped before encoding and the comparison is with
    // the opaque picture.
    const QImage Photo = Gradient(64, 48).convertToFormat(QImage::Format_RGB32);
    TPictureHolder Image;
    ASSERT_TRUE(Client->Base64ToImage(Encoded(Photo, "jpeg"), &Image));
    ASSERT_EQ(Image.Held.size(), QSize(64, 48));
    // Lossy, but close to what was written.
    const QRgb Got = Image.Held.pixel(40, 30), Want = Photo.pixel(40, 30);
    // At (40, 30) the written colour is red 40 * 255 / 64 = 159, green 30 * 255 / 48 = 159 and
    // blue 90; each may be off by 12.
    EXPECT_NEAR(qRed(Got), qRed(Want), 12);
    EXPECT_NEAR(qGreen(Got), qGreen(Want), 12);
    EXPECT_NEAR(qBlue(Got), qBlue(Want), 12);
    EXPECT_TRUE(Logged().isEmpty());
}

TEST_F(PhotoTest, RoundTripThroughPngKeepsThePixels) {
    auto Client = Make();
    TPictureHolder Source;
    Source.Held = Gradient(33, 17);
    QString Text;
    ASSERT_TRUE(Client->ImageToBase64(&Source, Text));
    EXPECT_FALSE(Text.contains(QLatin1Char('\n')));
    EXPECT_TRUE(QByteArray::fromBase64(Text.toLatin1()).startsWith("\x89PNG\r\n\x1A\n"));

    TPictureHolder Target;
    ASSERT_TRUE(Client->Base64ToImage(Text, &Target));
    // Both sides are brought to one format, because the PNG reader may choose another and the test
    // is about pixels.
    EXPECT_EQ(Target.Held.convertToFormat(QImage::Format_ARGB32),
              Source.Held.convertToFormat(QImage::Format_ARGB32));
    EXPECT_TRUE(Logged().isEmpty());
}

TEST_F(PhotoTest, LineBreaksBetweenGroupsAreSkipped) {
    auto Client = Make();
    QString Text = Encoded(Gradient(8, 8), "png");
    // Breaks go in after every 76 characters, a multiple of four, so no group of four is split.
    // The step is 78 because the two inserted characters shift the rest: 76, then 154.
    for (qsizetype At = 76; At < Text.size(); At += 78)
        Text.insert(At, QStringLiteral("\r\n"));
    TPictureHolder Image;
    EXPECT_TRUE(Client->Base64ToImage(Text, &Image));
    EXPECT_EQ(Image.Held.size(), QSize(8, 8));
}

// The CRC-32 that PNG uses, computed bit by bit. The cast to quint8 stops a negative char from
// spreading its sign into the upper bits, and 0u - (Crc & 1u) is a mask of ones when the low bit
// is set, which applies the polynomial without a branch.
quint32 Crc32(const QByteArray& Bytes) {
    quint32 Crc = 0xFFFFFFFFu;
    for (const char Byte : Bytes) {
        Crc ^= static_cast<quint8>(Byte);
        for (int Bit = 0; Bit < 8; ++Bit)
            Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
    }
    return ~Crc;
}

// A real PNG whose header is rewritten to promise 20000 x 20000 pixels.
QString HugePng() {
    QByteArray Bytes = QByteArray::fromBase64(Encoded(Gradient(2, 2), "png").toLatin1());
    // PNG numbers have the high byte first: 20000 is 0x4E20 and is written as 00 00 4E 20.
    auto Put32 = [&Bytes](int At, quint32 Value) {
        for (int I = 0; I < 4; ++I)
            Bytes[At + I] = static_cast<char>((Value >> (8 * (3 - I))) & 0xFF);
    };
    // Signature (8), IHDR length (4), "IHDR" (4), width, height, ... CRC over type and data.
    Put32(16, 20000);
    Put32(20, 20000);
    // The 17 bytes from 12 are the type (4) and the header data (13), ending at 29, where the CRC
    // stands. With the old CRC the file could be refused as damaged and not for its size.
    Put32(29, Crc32(Bytes.mid(12, 17)));
    return QString::fromLatin1(Bytes.toBase64());
}

// A real PNG with a text chunk put in before its end whose length field promises Claimed bytes
// while the chunk holds only Held.
QByteArray PngWithTextChunk(quint32 Claimed, int Held) {
    const QByteArray Png = QByteArray::fromBase64(Encoded(Gradient(4, 4), "png").toLatin1());
    QByteArray Chunk;
    for (int I = 0; I < 4; ++I)
        Chunk += static_cast<char>((Claimed >> (8 * (3 - I))) & 0xFF);
    // Four zero bytes stand where the CRC belongs, so the chunk has the right shape but no valid
    // checksum.
    Chunk += "tEXt" + QByteArray(Held, 'x') + QByteArray(4, '\0');
    // The end chunk is the last 12 bytes.
    return Png.left(Png.size() - 12) + Chunk + Png.right(12);
}

TEST(PngChunks, ALengthRunningPastTheEndIsCaught) {
    const QByteArray Png = QByteArray::fromBase64(Encoded(Gradient(4, 4), "png").toLatin1());
    const QByteArray Jpeg = QByteArray::fromBase64(Encoded(Gradient(4, 4), "jpeg").toLatin1());
    // After the head of the added chunk come 5 data bytes, 4 of CRC and the 12-byte end chunk, 21
    // in all. A claim of 17 plus its CRC would just fit; 5 + 13 = 18 needs 22. The 4 GiB claim
    // catches a sum done in 32 bits, which would wrap to a small number.
    const struct {
        const char* Name;
        QByteArray Bytes;
        // True means that no chunk claims more than is there, not that the bytes decode: a JPEG
        // passes, and so does a file cut before a chunk's head is complete.
        bool Fit;
    } Cases[] = {
        {"a whole PNG", Png, true},
        {"a JPEG", Jpeg, true},
        {"a text chunk that holds what it claims", PngWithTextChunk(5, 5), true},
        {"a text chunk claiming 1.5 GiB", PngWithTextChunk(0x5f000025u, 5), false},
        {"a text chunk claiming one byte more than is left", PngWithTextChunk(5 + 13, 5), false},
        {"a text chunk claiming 4 GiB", PngWithTextChunk(0xffffffffu, 5), false},
        {"cut inside a chunk's head", Png.left(8 + 6), true},
        {"cut inside a chunk's data", Png.left(8 + 8 + 4), false},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(TKioskFacematch::PngChunksFit(Case.Bytes), Case.Fit);
    }
}

TEST_F(PhotoTest, FailuresLeaveThePictureAsItWas) {
    struct TCase {
        const char* Name;
        QString Text;
        QString Line;
    };
    const QString LoadFailed = QStringLiteral("Ошибка загрузки изображения из потока - ");
    const QString DecodeFailed = QStringLiteral("Ошибка преобразования изображения из Base64 - ");
    // The expected line shows which stage failed. Stray characters and an unpadded last group stop
    // at Base64; empty text gets past that stage and fails as a picture.
    const TCase Cases[] = {
        {"empty text", QString(), LoadFailed},
        {"not Base64", QStringLiteral("это не Base64!"), DecodeFailed},
        {"stray character", QStringLiteral("aGVs*bG8="), DecodeFailed},
        {"broken group", QStringLiteral("aGVsbG8"), DecodeFailed},
        {"not a picture", QStringLiteral("aGVsbG8gd29ybGQ="), LoadFailed},
        {"truncated JPEG",
         Encoded(Gradient(16, 16).convertToFormat(QImage::Format_RGB32), "jpeg").left(40),
         LoadFailed},
        {"too large", HugePng(), LoadFailed},
        {"chunk claiming 1.5 GiB", QString::fromLatin1(PngWithTextChunk(0x5f000025u, 5).toBase64()),
         LoadFailed},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        LogManager.reset();
        auto Client = Make();
        TPictureHolder Image;
        Image.Held = Gradient(5, 5);
        // QImage shares its data until one copy is changed, so Before keeps the old pixels even if
        // the call writes to Image.Held.
        const QImage Before = Image.Held;
        EXPECT_FALSE(Client->Base64ToImage(Case.Text, &Image));
        EXPECT_EQ(Image.Held, Before);
        const QStringList Lines = Logged();
        ASSERT_EQ(Lines.size(), 1);
        EXPECT_TRUE(Lines[0].startsWith(Case.Line)) << Lines[0].toStdString();
        EXPECT_GT(Lines[0].size(), Case.Line.size()) << "the error text follows";
        EXPECT_EQ(Sink.Level(Case.Line), QStringLiteral("T")); // mailed
        Sink.Clear();
    }
}

TEST_F(PhotoTest, TooLargeIsRefusedBeforeDecoding) {
    auto Client = Make();
    TPictureHolder Image;
    EXPECT_FALSE(Client->Base64ToImage(HugePng(), &Image));
    // The size in the message comes from the header. The pixel data is still that of a 2 x 2
    // picture, so a decoder that went on would fail with a different error.
    EXPECT_TRUE(Logged().value(0).contains(QStringLiteral("20000x20000 pixels is too large")))
        << Logged().value(0).toStdString();
}

TEST_F(PhotoTest, EmptyImageControlWritesNothing) {
    auto Client = Make();
    TPictureHolder Empty;
    QString Text = QStringLiteral("unchanged");
    EXPECT_FALSE(Client->ImageToBase64(&Empty, Text));
    EXPECT_EQ(Sink.Lines(),
              QStringList{TLevelSink::Tech(QStringLiteral("Нулевой размер изображения"))});
}

TEST_F(PhotoTest, PlaceholderIsASmallColourJpeg) {
    const QByteArray Bytes = PlaceholderJpeg();
    QBuffer Stream;
    // QBuffer ignores setData once it is open, so the data goes in first.
    Stream.setData(Bytes);
    Stream.open(QIODevice::ReadOnly);
    QImageReader Reader(&Stream);
    EXPECT_EQ(Reader.format(), QByteArray("jpeg"));
    const QImage Picture = Reader.read();
    ASSERT_FALSE(Picture.isNull()) << Reader.errorString().toStdString();
    EXPECT_EQ(Picture.size(), QSize(10, 10));
    EXPECT_FALSE(Picture.allGray());
    EXPECT_EQ(PlaceholderBase64(), QString::fromLatin1(Bytes.toBase64()));

    // The placeholder must also pass the checks that Base64ToImage makes on a photo.
    auto Client = Make();
    TPictureHolder Image;
    EXPECT_TRUE(Client->Base64ToImage(PlaceholderBase64(), &Image));
    EXPECT_EQ(Image.Held.size(), QSize(10, 10));
}

} // namespace
