#pragma once

#include <QHash>
#include <QString>

// Read-only INI reader with the program's own rules:
// - section and key names match without regard to letter case;
// - a value is the text after the first "=", blanks around names and values dropped, and one
//   pair of enclosing double quotes removed; lines starting with ";" or "#" are comments;
//   a key repeated in a section keeps its first value;
// - values longer than 2047 UTF-16 units are cut to their first 2047;
// - the file is UTF-8 (optional byte-order mark); a UTF-16 file with its byte-order mark and a
//   file that is not valid UTF-8 (read as windows-1251) are accepted too;
// - a missing or unreadable file is no error: every key takes its default.
class TIniFile {
public:
    static constexpr int MAX_VALUE_LENGTH = 2047;

    explicit TIniFile(const QString& FileName);

    QString ReadString(const QString& Section, const QString& Key, const QString& Default) const;
    // "0x"/"0X" then hexadecimal digits, otherwise a decimal with an optional sign; anything
    // else (or empty) gives the default.
    int ReadInteger(const QString& Section, const QString& Key, int Default) const;
    // ReadInteger with default 1 or 0; true exactly when the integer is not 0.
    bool ReadBool(const QString& Section, const QString& Key, bool Default) const;
    // A decimal number written with the regional decimal separator; otherwise the default.
    double ReadFloat(const QString& Section, const QString& Key, double Default) const;

    const QString& FileName() const { return Name; }

    // The same reader over settings text already in memory.
    static TIniFile FromBytes(const QByteArray& Bytes);

    // Number parsing shared with the readers above; exposed for tests.
    static bool ParseInteger(const QString& Text, int& Value);
    static bool ParseFloat(const QString& Text, QChar DecimalSeparator, double& Value);

private:
    void Parse(const QByteArray& Bytes);
    bool Find(const QString& Section, const QString& Key, QString& Value) const;

    QString Name;
    // lower-cased "section" -> lower-cased "key" -> value
    QHash<QString, QHash<QString, QString>> Sections;
};
