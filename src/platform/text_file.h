#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

// Reading the program's UTF-8 text files.
namespace Platform {

// A file that could not be read: what() is the system's reason, FileName() the file.
class TFileError : public std::runtime_error {
public:
    TFileError(const QString& FileName, const QString& Reason);
    const QString& FileName() const { return File; }

private:
    QString File;
};

// How ReadUtf8File looks at the bytes.
enum class TUtf8Check {
    Strict,  // bytes that are not UTF-8 are an error: "Файл не в кодировке UTF-8"
    Lenient, // whatever the bytes; a decoder turns what is not UTF-8 into replacement characters
};

// The bytes without one leading UTF-8 byte-order mark.
QByteArray WithoutUtf8Bom(const QByteArray& Bytes);

// The whole file's bytes without its UTF-8 byte-order mark. Throws TFileError when the file
// cannot be opened or read, and (Strict) when its bytes are not UTF-8.
QByteArray ReadUtf8File(const QString& FileName, TUtf8Check Check = TUtf8Check::Strict);

} // namespace Platform
