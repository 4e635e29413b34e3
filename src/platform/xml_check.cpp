/*
 * Decodes the bytes strictly, then walks the document token by token, building no tree and keeping
 * only the reader's error.
 */
#include "platform/xml_check.h"

#include <QStringDecoder>
#include <QXmlStreamReader>

#include <stdexcept>

namespace Platform {

void CheckXmlDocument(const QByteArray& Utf8Text) {
    QStringDecoder Decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString Text = Decoder.decode(Utf8Text);
    if (Decoder.hasError())
        throw std::runtime_error("Файл не в кодировке UTF-8");
    QXmlStreamReader Reader(Text);
    // atEnd() also becomes true on an error, so the loop ends there and the line and column below
    // show where reading stopped.
    while (!Reader.atEnd())
        Reader.readNext();
    if (Reader.hasError())
        throw std::runtime_error(QStringLiteral("%1 (строка %2, столбец %3)")
                                     .arg(Reader.errorString())
                                     .arg(Reader.lineNumber())
                                     .arg(Reader.columnNumber())
                                     .toStdString());
}

} // namespace Platform
