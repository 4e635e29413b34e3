/*
 * Reads a whole file into memory and returns its bytes, not the decoded text. A failure to open,
 * to read or, when strict, to decode ends in one exception type that carries the file name.
 */
#include "platform/text_file.h"

#include <QFile>
#include <QStringDecoder>

namespace Platform {

TFileError::TFileError(const QString& FileName, const QString& Reason)
    : std::runtime_error(Reason.toStdString()), File(FileName) {}

QByteArray WithoutUtf8Bom(const QByteArray& Bytes) {
    return Bytes.startsWith("\xEF\xBB\xBF") ? Bytes.mid(3) : Bytes;
}

QByteArray ReadUtf8File(const QString& FileName, TUtf8Check Check) {
    QFile File(FileName);
    if (!File.open(QIODevice::ReadOnly)) {
        throw TFileError(FileName, File.errorString());
    }
    const QByteArray Bytes = WithoutUtf8Bom(File.readAll());
    // readAll() returns whatever it got before a failure, so only error() tells a short read from
    // a whole file.
    if (File.error() != QFileDevice::NoError) {
        throw TFileError(FileName, File.errorString());
    }
    if (Check == TUtf8Check::Strict) {
        // Stateless makes a sequence cut off at the end of the bytes count as an error.
        QStringDecoder Decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString Text = Decoder.decode(Bytes); // decoding happens on conversion
        Q_UNUSED(Text);
        if (Decoder.hasError()) {
            throw TFileError(FileName, QStringLiteral("Файл не в кодировке UTF-8"));
        }
    }
    return Bytes;
}

} // namespace Platform
