#pragma once

#include <QString>
#include <QStringList>

// The operators from "staff.txt": one per line, operator id, "=", operator name. The id is the
// text before the first "=", the name the text after it; a line without "=" has an empty id and
// name. Empty lines are entries too.
class TStaffList {
public:
    // Reads the file as UTF-8 (a byte-order mark is skipped). Lines end with CR LF, LF or CR;
    // a line break at the very end starts no further line. On failure Error says why.
    bool LoadFromFile(const QString& FileName, QString& Error);
    void SetLines(const QStringList& Lines) { Entries = Lines; }

    int Count() const { return static_cast<int>(Entries.size()); }
    const QStringList& Lines() const { return Entries; }
    QString Id(int Index) const;
    QString Name(int Index) const;

    // Orders the entries by name with CompareValues (not a stable sort).
    void Sort();
    // The id of the first entry whose name equals UserName, letter case ignored (Cyrillic too);
    // empty when none matches.
    QString FindIdByName(const QString& UserName) const;

    // Splits a text into lines as the loader does.
    static QStringList SplitLines(const QString& Text);

private:
    QStringList Entries;
};

// The order of the staff list: by name, comparing UTF-16 code units one by one after turning
// only the ASCII letters a to z into capitals; the difference that decides is the result.
int CompareValues(const TStaffList& List, int Index1, int Index2);
