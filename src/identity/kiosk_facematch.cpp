#include "kiosk_facematch.h"

#include "lang_manager.h"
#include "placeholder_image.h"
#include "logging/log_manager.h"
#include "platform/app_paths.h"
#include "platform/file_locations.h"
#include "platform/http_client.h"
#include "platform/ini_file.h"
#include "platform/json_utils.h"
#include "platform/own_file.h"
#include "platform/text_utils.h"

#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <stdexcept>

namespace {

// These texts are also what Translate hands to the language manager, so a reworded text is looked
// up under its new wording.
const QString TECHNICAL_ERROR =
    QStringLiteral("техническая ошибка в модуле идентификации личности");
const QString SIMILATIRY_ERROR =
    QStringLiteral("ошибка определения коэффициента схожести фотографий");
const QString NOT_SIMILAR =
    QStringLiteral("фотография с камеры не похожа на фотографию в паспорте");
const QString NO_FACE = QStringLiteral("не удалось обнаружить лицо на фотографии");

// The status inside the answer's "response" object; the outer status of a good answer is "ok"
// instead.
const QString STATUS_SUCCESS = QStringLiteral("SUCCESS");

QString ErrorText(const std::exception& E) {
    return QString::fromLocal8Bit(E.what());
}

// The lines of Text (split at CR LF, LF or CR; a final line break ends the last line), each
// followed by CR LF.
QByteArray LinesWithCrLf(const QString& Text) {
    // Empty lines are kept: "a", two line feeds and "b" give three lines, the middle one empty.
    // Empty text gives an empty body.
    QByteArray Body;
    qsizetype Start = 0;
    const qsizetype Size = Text.size();
    while (Start < Size) {
        qsizetype End = Start;
        while (End < Size && Text[End] != QLatin1Char('\r') && Text[End] != QLatin1Char('\n'))
            ++End;
        Body += QStringView(Text).mid(Start, End - Start).toUtf8();
        Body += "\r\n";
        // CR LF is one break: stepping over the CR here keeps the LF from being taken for another,
        // empty line.
        if (End < Size && Text[End] == QLatin1Char('\r') && End + 1 < Size &&
            Text[End + 1] == QLatin1Char('\n'))
            ++End;
        Start = End + 1;
    }
    return Body;
}

// Standard Base64; blanks and line breaks between the groups are skipped, any other character
// outside the alphabet is an error.
QByteArray DecodeBase64(const QString& Text) {
    // The blanks are dropped first, because the length test and Qt's strict decoding below both
    // need the bare characters. The position in the error message counts in the original text,
    // blanks included.
    QByteArray Compact;
    Compact.reserve(Text.size());
    for (qsizetype I = 0; I < Text.size(); ++I) {
        const char16_t C = Text[I].unicode();
        if (C == u' ' || C == u'\t' || C == u'\r' || C == u'\n')
            continue;
        const bool InAlphabet = (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z') ||
                                (C >= u'0' && C <= u'9') || C == u'+' || C == u'/' || C == u'=';
        if (!InAlphabet)
            throw std::runtime_error("Invalid Base64 character at position " + std::to_string(I));
        Compact += static_cast<char>(C);
    }
    // Missing padding is refused: "QUI" throws, while "QUI=" decodes to the two bytes "AB". Empty
    // text passes and gives no bytes, which then fails as a picture.
    if (Compact.size() % 4 != 0)
        throw std::runtime_error("Base64 text length is not a multiple of 4");
    // A '=' in the wrong place passes the alphabet test above; it is this decoding that reports
    // it.
    const QByteArray::FromBase64Result Result =
        QByteArray::fromBase64Encoding(Compact, QByteArray::AbortOnBase64DecodingErrors);
    if (Result.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        throw std::runtime_error("Invalid Base64 text");
    return Result.decoded;
}

// A picture in any format Qt reads; huge pictures are refused before their pixels are decoded.
// A picture larger than Shown is decoded at that size (JPEG then decodes at a fraction of its
// scale, which costs a fraction of the time and memory).
QImage DecodePicture(const QByteArray& Bytes, qint64 MaxPictureBytes, const QSize& Shown) {
    // Must come before the reader is given the bytes, since the reader acts on the lengths that
    // the chunks claim.
    if (!TKioskFacematch::PngChunksFit(Bytes))
        throw std::runtime_error("PNG chunk runs past the end of the picture");
    QBuffer Stream;
    Stream.setData(Bytes);
    Stream.open(QIODevice::ReadOnly);
    QImageReader Reader(&Stream);
    Reader.setDecideFormatFromContent(true);
    // Read from the picture's header, without decoding pixels. At 4 bytes a pixel, 8000x4000 needs
    // 128,000,000 bytes and is within the limit of 134,217,728, while 8000x5000 needs 160,000,000
    // and is refused. The product is taken in 64 bits, so large sides do not overflow an int. The
    // limit applies to the picture's own size, even if it would be scaled down.
    const QSize Size = Reader.size();
    if (Size.isValid() &&
        static_cast<qint64>(Size.width()) * static_cast<qint64>(Size.height()) * 4 >
            MaxPictureBytes)
        throw std::runtime_error("Picture of " + std::to_string(Size.width()) + "x" +
                                 std::to_string(Size.height()) + " pixels is too large");
    if (Size.isValid() && Shown.isValid() && !Shown.isEmpty() &&
        (Size.width() > Shown.width() || Size.height() > Shown.height())) {
        // A 4000x3000 picture shown at 400x400 is decoded at 400x300. Smaller pictures are not
        // enlarged.
        const QSize Scaled = Size.scaled(Shown, Qt::KeepAspectRatio);
        // Keeps a very thin picture from losing a side: 10000x2 fitted into 100x100 comes out as
        // 100x0, and the height is raised to 1.
        Reader.setScaledSize(QSize(std::max(1, Scaled.width()), std::max(1, Scaled.height())));
    }
    QImage Picture;
    if (!Reader.read(&Picture))
        throw std::runtime_error(Reader.errorString().toStdString());
    if (Picture.isNull())
        throw std::runtime_error("Empty picture");
    return Picture;
}

// A type of its own lets TakeAnswer tell an unreadable similarity from other faults and give it a
// separate message.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The decimal separator is a comma here, so the caller must replace a point first.
float ToSimilatiry(const QString& Text) {
    double Value = 0;
    if (!TIniFile::ParseFloat(Text, QLatin1Char(','), Value))
        throw EConvertError("'" + Text.toStdString() + "' is not a valid floating point value");
    return static_cast<float>(Value);
}

} // namespace

TKioskFacematch::TKioskFacematch(TLogManager* ALogManager, TLangManager* ALangManager,
                                 const TFacematchSettings& Settings)
    : LogManager(ALogManager), LangManager(ALangManager),
      Clock([] { return QDateTime::currentDateTime(); }) {
    NetHTTPClient = std::make_unique<Platform::THttpClient>();
    NetHTTPClient->SetContentType(QStringLiteral("application/json"));

    Enabled = Settings.Enabled;
    MinSimilatiry = Settings.MinSimilatiry;
    BaseURL = QStringLiteral("http://") + Settings.Host + QLatin1Char(':') +
              QString::number(Settings.Port) + QLatin1Char('/');
}

TKioskFacematch::TKioskFacematch(TLogManager* ALogManager, TLangManager* ALangManager)
    : TKioskFacematch(ALogManager, ALangManager,
                      TIdentitySettings::Read(TIniFile(Platform::SettingsFilePath())).Facematch) {}

// Defined here, where THttpClient is a complete type; the header only declares it, and unique_ptr
// could not delete it there.
TKioskFacematch::~TKioskFacematch() = default;

// AClock must hold a callable, since SaveRequestCopy calls it without a check.
void TKioskFacematch::SetClock(TClock AClock) {
    Clock = std::move(AClock);
}

QString TKioskFacematch::RequestCopyDir() {
    return Platform::AppFilePath(Platform::TAppFile::RequestCopies);
}

// Without a log manager the line is dropped, so other methods can log without checking for one.
void TKioskFacematch::Log(const QString& Message, bool IsTech) {
    if (LogManager)
        LogManager->WriteToLog(Message, IsTech);
}

// A lookup that cannot be made (a known text with no language loaded) leaves the text as it is.
QString TKioskFacematch::Translate(const QString& Text) {
    if (!LangManager)
        return Text;
    try {
        return LangManager->GetTextTranslate(Text);
    } catch (const std::exception& E) {
        Log(QStringLiteral("Ошибка перевода сообщения - ") + ErrorText(E), false);
        return Text;
    }
}

// Every failure gives an empty text, so a caller cannot tell a missing field from an empty one;
// only the log can.
QString TKioskFacematch::GetJsonValue(const rapidjson::Value* JSONObject,
                                      const QString& FieldName) {
    QString Result;
    try {
        switch (Platform::LookupJsonText(JSONObject, FieldName, Result)) {
        case Platform::TJsonLookup::NoObject:
            Log(QStringLiteral("Ошибка определения объекта JSON при получении поля ") + FieldName,
                true);
            break;
        case Platform::TJsonLookup::Missing:
            Log(QStringLiteral("Ошибка определения значения поля ") + FieldName +
                    QStringLiteral(" объекта JSON"),
                true);
            break;
        case Platform::TJsonLookup::Found:
            break;
        }
    } catch (const std::exception& E) {
        // The lookup may have put something into Result before it threw.
        Result.clear();
        Log(QStringLiteral("Ошибка JSONObject->GetValue - ") + ErrorText(E), true);
    }
    return Result;
}

// Walks from chunk to chunk by their lengths alone; checksums and contents are not examined.
bool TKioskFacematch::PngChunksFit(const QByteArray& Bytes) {
    static const QByteArray Signature = QByteArrayLiteral("\x89PNG\r\n\x1a\n");
    if (!Bytes.startsWith(Signature))
        return true;
    // Each chunk: a 4-byte big-endian length, a 4-byte type, the data, a 4-byte checksum.
    qsizetype At = Signature.size();
    // The length and the type, 8 bytes, must be there before they are read.
    while (Bytes.size() - At >= 8) {
        const auto Byte = [&](qsizetype I) {
            // Going through uchar prevents sign extension: where char is signed, a byte of 0xFF
            // would otherwise become 0xFFFFFFFF and spoil the other bytes of the length.
            return static_cast<quint32>(static_cast<uchar>(Bytes[At + I]));
        };
        const quint32 Length = Byte(0) << 24 | Byte(1) << 16 | Byte(2) << 8 | Byte(3);
        // The 12 bytes are the length, type and checksum around the data. The sum is taken in 64
        // bits because in 32 bits a length of 0xFFFFFFFF plus 12 would wrap to 11 and seem to fit.
        if (static_cast<qint64>(Length) + 12 > static_cast<qint64>(Bytes.size() - At))
            return false;
        // IEND is the last chunk of a PNG; bytes after it are not looked at.
        if (Bytes.mid(At + 4, 4) == "IEND")
            return true;
        // A header chunk with 13 bytes of data moves At from 8 to 33. The step is at least 12, so
        // the loop ends, and the test above keeps At within the bytes.
        At += 12 + static_cast<qsizetype>(Length);
    }
    // Cut inside a chunk's head: the reader stops there by itself.
    return true;
}

// Text decoding and picture loading have separate try blocks, so the log tells which of them
// failed.
bool TKioskFacematch::Base64ToImage(const QString& Base64, TImageControl* Image) {
    bool Result = true;
    QByteArray Bytes;
    try {
        Bytes = DecodeBase64(Base64);
    } catch (const std::exception& E) {
        Log(QStringLiteral("Ошибка преобразования изображения из Base64 - ") + ErrorText(E), true);
        return false;
    }
    try {
        if (!Image)
            throw std::invalid_argument("No image control");
        const QImage Picture = DecodePicture(Bytes, MAX_PICTURE_BYTES, Image->ShownSize());
        // Comes last, after everything that can fail in decoding, so the control keeps its old
        // picture until a new one is ready.
        Image->SetPicture(Picture);
    } catch (const std::exception& E) {
        Log(QStringLiteral("Ошибка загрузки изображения из потока - ") + ErrorText(E), true);
        Result = false;
    }
    return Result;
}

// A null control and an empty one are treated alike: both leave Bytes empty and end in the
// zero-size failure below. Base64 is not touched until the PNG has been written.
bool TKioskFacematch::ImageToBase64(const TImageControl* Image, QString& Base64) {
    QByteArray Bytes;
    try {
        const QImage Picture = Image ? Image->Picture() : QImage();
        // An empty picture writes nothing.
        if (!Picture.isNull()) {
            QBuffer Stream(&Bytes);
            Stream.open(QIODevice::WriteOnly);
            QImageWriter Writer(&Stream, "png");
            // The writer reports failure by its return value; throwing brings it to the same log
            // line as other faults of this step.
            if (!Writer.write(Picture))
                throw std::runtime_error(Writer.errorString().toStdString());
        }
    } catch (const std::exception& E) {
        Log(QStringLiteral("Ошибка чтения изображения в поток - ") + ErrorText(E), true);
        return false;
    }
    if (Bytes.isEmpty()) {
        Log(QStringLiteral("Нулевой размер изображения"), true);
        return false;
    }
    try {
        Base64 = QString::fromLatin1(Bytes.toBase64());
    } catch (const std::exception& E) {
        Log(QStringLiteral("Ошибка преобразования изображения в Base64 - ") + ErrorText(E), true);
        return false;
    }
    if (Base64.isEmpty()) {
        Log(QStringLiteral("Пустая строка PhotoBase64"), true);
        return false;
    }
    return true;
}

// The order of the photos matters: the camera's is the first image and the passport's the second,
// and Execute interprets the service's "FIRST IMAGE" and "SECOND IMAGE" statuses accordingly.
QString TKioskFacematch::RequestBody(const QString& CameraPhotoBase64, const QString& PhotoBase64) {
    QByteArray Body = "{\"images\":[";
    Body += Platform::JsonQuote(Platform::TrimControls(CameraPhotoBase64));
    Body += ',';
    Body += Platform::JsonQuote(Platform::TrimControls(PhotoBase64));
    Body += "]}";
    return QString::fromLatin1(Body);
}

// True means that the service gave a usable answer, not that the photos match; the caller still
// has to judge Status and Similatiry.
bool TKioskFacematch::ExecuteJSON(const QString& JsonText, QString& Status, float& Similatiry,
                                  QString& Message) {
    const QString URL = BaseURL + QStringLiteral("api/facematch/simple");
    try {
        const Platform::THttpResult Answer = NetHTTPClient->Post(URL, LinesWithCrLf(JsonText));
        // The user gets only the general technical message; the URL and the transport's error go
        // to the log.
        if (!Answer.Ok) {
            Message = Translate(TECHNICAL_ERROR);
            Log(URL, false);
            Log(QStringLiteral("Ошибка NetHTTPClient->Post - ") + Answer.ErrorText, true);
            return false;
        }
        return TakeAnswer(URL, Answer.Body, Status, Similatiry, Message);
    } catch (const std::exception& E) {
        Message = Translate(TECHNICAL_ERROR);
        Log(QStringLiteral("Ошибка ExecuteJSON - ") + ErrorText(E), true);
        return false;
    }
}

// The answer carries two statuses: the outer one says whether the request was handled, the one
// inside "response" how the comparison went. Both pass through Status, so on success the caller is
// left with the inner one.
bool TKioskFacematch::TakeAnswer(const QString& URL, const QByteArray& Body, QString& Status,
                                 float& Similatiry, QString& Message) {
    try {
        const QString Text = QString::fromUtf8(Body);

        const std::unique_ptr<rapidjson::Document> Root = Platform::ParseJson(Text);
        if (!Root) {
            Message = Translate(TECHNICAL_ERROR);
            Log(URL, false);
            Log(Message + QStringLiteral(" SONRoot is null"), false);
            Log(Text, false);
            return false;
        }
        Status = GetJsonValue(Root.get(), QStringLiteral("status"));
        if (Status != QStringLiteral("ok")) {
            Log(URL, false);
            Log(QStringLiteral("Ошибка сравнения фотографий - status=") + Status +
                    QStringLiteral(" response=") +
                    GetJsonValue(Root.get(), QStringLiteral("response")),
                true);
            Log(Text, false);
            return false;
        }
        const rapidjson::Value* Response =
            Platform::FindJsonMember(*Root, QStringLiteral("response"));
        if (!Response) {
            Message = Translate(TECHNICAL_ERROR);
            Log(Message + QStringLiteral(" JSONResponse is null"), false);
            Log(Text, false);
            return false;
        }
        Status = GetJsonValue(Response, QStringLiteral("status"));
        // Any other inner status, such as a photo without a face, still returns true with
        // Similatiry unchanged; Execute interprets it.
        if (Status == STATUS_SUCCESS) {
            QString Value = GetJsonValue(Response, QStringLiteral("similatiry"));
            // The parser expects a comma, so "0.87" becomes "0,87" before it is read.
            Value.replace(QLatin1Char('.'), QLatin1Char(','));
            try {
                Similatiry = ToSimilatiry(Value);
            } catch (const EConvertError& E) {
                // Similatiry keeps the caller's value here. Execute passes 0, which is not above
                // any minimum the constructor accepts, so an unreadable number cannot count as a
                // match.
                Message = Translate(SIMILATIRY_ERROR);
                Log(Message + QStringLiteral(" - ") + ErrorText(E) +
                        QStringLiteral(" (EConvertError)"),
                    false);
            }
            Log(QStringLiteral("SUCCESS Similatiry=") + Value, false);
        }
        return true;
    } catch (const std::exception& E) {
        Message = Translate(TECHNICAL_ERROR);
        Log(QStringLiteral("Ошибка ExecuteJSON - ") + ErrorText(E), true);
        return false;
    }
}

void TKioskFacematch::SaveRequestCopy(const QString& Body) {
    const QDateTime At = Clock();
    const QDate D = At.date();
    const QTime T = At.time();
    const QString FileName = QString::number(D.year()).rightJustified(4, QLatin1Char('0')) +
                             QLatin1Char('-') + Platform::TwoDigits(D.month()) + QLatin1Char('-') +
                             Platform::TwoDigits(D.day()) + QLatin1Char('_') +
                             Platform::TwoDigits(T.hour()) + QLatin1Char('.') +
                             Platform::TwoDigits(T.minute()) + QLatin1Char('.') +
                             Platform::TwoDigits(T.second()) + QStringLiteral("_facematch.json");
    try {
        // Only the user's own file is replaced, never through a link: the folder may be shared.
        const QByteArray Content = "\xEF\xBB\xBF" + Body.toUtf8() + "\r\n";
        QString Error;
        if (!Platform::SaveOwnFile(RequestCopyDir() + QLatin1Char('/') + FileName, Content, false,
                                   Error))
            throw std::runtime_error(Error.toStdString());
    } catch (const std::exception& E) {
        Log(FileName + QStringLiteral(" - Ошибка сохранения файла во временной директории - ") +
                ErrorText(E),
            true);
    }
}

bool TKioskFacematch::Execute(const QString& CameraPhotoBase64, const QString& PassportPhotoBase64,
                              QString& Message) {
    const bool NoPassportPhoto = PassportPhotoBase64.isEmpty();
    // The service is always sent two images, so a placeholder stands in for a missing passport
    // photo.
    const QString Photo = NoPassportPhoto ? PlaceholderBase64() : PassportPhotoBase64;
    const QString Body = RequestBody(CameraPhotoBase64, Photo);

    // The folder has to be there before SaveRequestCopy opens a file in it.
    Platform::MakePrivateFolder(RequestCopyDir());
    SaveRequestCopy(Body);

    QString Status;
    float Similatiry = 0;
    if (!ExecuteJSON(Body, Status, Similatiry, Message))
        return false;

    if (Status == STATUS_SUCCESS) {
        // The minimum itself is not enough: with 0.5 configured, a similarity of 0.5 is refused
        // and 0.51 accepted.
        if (Similatiry > MinSimilatiry)
            return true;
        Message = Translate(NOT_SIMILAR);
        return false;
    }
    bool Result = false;
    if (NoPassportPhoto) {
        // The second image is the placeholder, so a complaint about that one alone means that a
        // face was found in the camera photo, which is all that is asked for here.
        if (Status == QStringLiteral("NO FACE FOUND FOR THE SECOND IMAGE"))
            Result = true;
        else if (Status == QStringLiteral("NO FACE FOUND"))
            Message = Translate(NO_FACE);
        else
            Message = Status;
    } else {
        // With a real passport photo, only a missing face in the camera photo gets a translated
        // message; other statuses reach the user as the service worded them.
        if (Status == QStringLiteral("NO FACE FOUND FOR THE FIRST IMAGE"))
            Message = Translate(NO_FACE);
        else
            Message = Status;
    }
    Log(Message, false);
    return Result;
}
