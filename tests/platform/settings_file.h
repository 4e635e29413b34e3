#pragma once

#include "platform/ini_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

// A settings file in a temporary folder of its own, read through the program's INI reader: the
// rooms' settings tables read real files, a missing one among them.
class TSettingsFile {
public:
    // Writes Text as the file (none: no file at all) and reads it.
    TIniFile Read(const std::optional<QByteArray>& Text) {
        QFile::remove(Path());
        if (Text.has_value()) {
            QFile File(Path());
            EXPECT_TRUE(File.open(QIODevice::WriteOnly));
            EXPECT_EQ(File.write(*Text), Text->size());
        }
        return TIniFile(Path());
    }
    QString Path() const { return Dir.filePath(QStringLiteral("tolmar_facematch.ini")); }

private:
    QTemporaryDir Dir;
};
