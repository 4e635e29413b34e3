#include "fuzz_folder.h"

#include "logging/log_manager.h"
#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>

namespace {
// Memory-backed when the machine has it: every run writes its input to a file.
QString TemplatePath() {
    const QString Shm = QStringLiteral("/dev/shm");
    return QFileInfo(Shm).isDir() && QFileInfo(Shm).isWritable()
               ? Shm + QStringLiteral("/tolmar-fuzz-XXXXXX")
               : QDir::tempPath() + QStringLiteral("/tolmar-fuzz-XXXXXX");
}

int AppArgc = 1;
char AppName[] = "fuzz";
char* AppArgv[] = {AppName, nullptr};
} // namespace

TFuzzFolder& TFuzzFolder::Instance() {
    static TFuzzFolder Folder;
    return Folder;
}

TFuzzFolder::TFuzzFolder() : Dir(TemplatePath()) {
    // Image plug-ins and charsets are found through the application object.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!QCoreApplication::instance())
        App = std::make_unique<QCoreApplication>(AppArgc, AppArgv);
    if (!Dir.isValid())
        std::abort();
    Platform::SetExecutableFilePathForTesting(Dir.filePath(QStringLiteral("tolmar_facematch")));
}

TFuzzFolder::~TFuzzFolder() {
    Logger.reset();
    Platform::SetExecutableFilePathForTesting(QString());
}

void TFuzzFolder::WriteFile(const QString& Name, const QByteArray& Bytes) const {
    QFile File(Dir.filePath(Name));
    if (!File.open(QIODevice::WriteOnly | QIODevice::Truncate) || File.write(Bytes) != Bytes.size())
        std::abort(); // the fuzz run itself is broken, not the code under test
}

TLogManager& TFuzzFolder::Log() {
    if (!Logger)
        Logger = std::make_unique<TLogManager>();
    return *Logger;
}
