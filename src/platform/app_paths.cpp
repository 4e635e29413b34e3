/*
 * Paths and names here all start from ExecutableFilePath, so a path set for tests also reaches the
 * folder, the file name and, through AppFilePath, the settings lookup.
 */
#include "app_paths.h"

#include "file_locations.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutex>

namespace Platform {

namespace {
QMutex OverrideMutex;
QString OverridePath;
} // namespace

QString ExecutableFilePath() {
    {
        QMutexLocker Lock(&OverrideMutex);
        if (!OverridePath.isEmpty())
            return OverridePath;
    }
    // applicationFilePath needs the application object; before one exists, the /proc link resolves
    // to the real binary.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString ExecutableDir() {
    return QFileInfo(ExecutableFilePath()).absolutePath();
}

QString BesideExecutable(const QString& FileName) {
    return ExecutableDir() + QLatin1Char('/') + FileName;
}

QString ExecutableFileName() {
    return QFileInfo(ExecutableFilePath()).fileName();
}

QString SettingsFilePath() {
    return AppFilePath(TAppFile::Settings);
}

// The mutex lets this run while other threads ask for the path.
void SetExecutableFilePathForTesting(const QString& Path) {
    QMutexLocker Lock(&OverrideMutex);
    OverridePath = Path;
}

} // namespace Platform
