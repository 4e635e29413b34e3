#pragma once

#include "identity_settings.h"
#include "image_control.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <rapidjson/document.h>

#include <functional>
#include <memory>

class TLogManager;
class TLangManager;

namespace Platform {
class THttpClient;
}

// Client of the face-match service: compares a camera photo with a passport photo and decides
// whether they show the same person. Also turns photos between Base64 text and image controls.
// Settings: section "facematch" of the settings file (TFacematchSettings), given to the
// constructor.
//
// A module shared across the product line. The console makes it at start-up and calls only
// Base64ToImage; the rest is kept, and tested, so that the module stays one module for every
// program that uses it.
class TKioskFacematch {
public:
    using TClock = std::function<QDateTime()>;

    // A picture whose decoded pixels would take more memory than this is not loaded.
    static constexpr qint64 MAX_PICTURE_BYTES = 128LL * 1024 * 1024;

    TKioskFacematch(TLogManager* ALogManager, TLangManager* ALangManager,
                    const TFacematchSettings& Settings);
    // With the settings file as it is now (tests and tools that make a client alone).
    TKioskFacematch(TLogManager* ALogManager, TLangManager* ALangManager);
    ~TKioskFacematch();
    TKioskFacematch(const TKioskFacematch&) = delete;
    TKioskFacematch& operator=(const TKioskFacematch&) = delete;

    bool IsEnabled() const { return Enabled; }
    // The text of member FieldName; every failure is logged as a technical line.
    QString GetJsonValue(const rapidjson::Value* JSONObject, const QString& FieldName);

    // Decodes Base64 (JPEG, PNG, ...) into Image; on failure Image keeps its picture.
    // A PNG one of whose chunks claims more bytes than the picture holds is refused before it
    // is read: the PNG reader would first set aside what the chunk claims (up to 2 GiB).
    bool Base64ToImage(const QString& Base64, TImageControl* Image);
    // False when Bytes are a PNG one of whose chunks runs past the end of the bytes; true for
    // any other bytes (other formats have readers that do not trust such lengths).
    static bool PngChunksFit(const QByteArray& Bytes);
    // Encodes the picture of Image as PNG in Base64.
    bool ImageToBase64(const TImageControl* Image, QString& Base64);

    // Posts one request body to the service and reads its answer.
    bool ExecuteJSON(const QString& JsonText, QString& Status, float& Similatiry, QString& Message);
    // What ExecuteJSON makes of the service's answer body (read as UTF-8) once the post to URL
    // has succeeded; URL only goes to the log. Absorbs every failure.
    bool TakeAnswer(const QString& URL, const QByteArray& Body, QString& Status, float& Similatiry,
                    QString& Message);
    // The whole comparison: true when the photos show the same person (without a passport
    // photo: when a face was found in the camera photo).
    bool Execute(const QString& CameraPhotoBase64, const QString& PassportPhotoBase64,
                 QString& Message);

    // The service request body: {"images":["<camera>","<passport>"]}, each photo trimmed.
    static QString RequestBody(const QString& CameraPhotoBase64, const QString& PhotoBase64);

    // --- for tests and diagnostics ---
    const QString& GetBaseURL() const { return BaseURL; }
    float GetMinSimilatiry() const { return MinSimilatiry; }
    // Replaces the clock that names the request copies.
    void SetClock(TClock AClock);
    // The directory of the request copies: "json" beside the executable.
    static QString RequestCopyDir();

private:
    QString Translate(const QString& Text);
    void Log(const QString& Message, bool IsTech);
    void SaveRequestCopy(const QString& Body);

    QString BaseURL;
    bool Enabled = false;
    float MinSimilatiry = TFacematchSettings::DEFAULT_MIN_SIMILATIRY;
    TLogManager* LogManager;
    TLangManager* LangManager;
    std::unique_ptr<Platform::THttpClient> NetHTTPClient;
    TClock Clock;
};
