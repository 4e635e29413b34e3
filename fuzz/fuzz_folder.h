#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class QCoreApplication;
class TLogManager;

// The program's folder for a fuzz target: a temporary directory that the program takes for the
// directory of its executable, with the settings file, data files and "logs" in it. Made once
// per process (Instance) and removed when the process ends.
class TFuzzFolder {
public:
    static TFuzzFolder& Instance();

    QString Path() const { return Dir.path(); }
    QString FilePath(const QString& Name) const { return Dir.filePath(Name); }
    // Replaces the file Name in the folder by Bytes.
    void WriteFile(const QString& Name, const QByteArray& Bytes) const;
    // A real log manager writing into the folder's "logs", made on first use.
    TLogManager& Log();

private:
    TFuzzFolder();
    ~TFuzzFolder();

    std::unique_ptr<QCoreApplication> App;
    QTemporaryDir Dir;
    std::unique_ptr<TLogManager> Logger;
};
