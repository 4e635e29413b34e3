#pragma once

#include <QByteArray>
#include <QString>

namespace Platform {

// Checks that Text is one well-formed XML document (a single root element, every entity
// declared, nothing but comments, instructions and blanks after the root) and decodes it as
// UTF-8 first: a byte-order mark is allowed, bytes that are not UTF-8 are an error. Throws
// std::runtime_error with the reason and where it was found. The DOM parser that reads the file
// afterwards is lenient about all of these.
void CheckXmlDocument(const QByteArray& Utf8Text);

} // namespace Platform
