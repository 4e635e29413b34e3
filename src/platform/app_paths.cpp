#include "app_paths.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>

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
    QString Name = ExecutableFileName();
    static const QRegularExpression Exe(QStringLiteral("\\.exe"),
                                        QRegularExpression::CaseInsensitiveOption);
    if (Name.contains(Exe))
        Name.replace(Exe, QStringLiteral(".ini"));
    else
        Name += QStringLiteral(".ini");
    return ExecutableDir() + QLatin1Char('/') + Name;
}

void SetExecutableFilePathForTesting(const QString& Path) {
    QMutexLocker Lock(&OverrideMutex);
    OverridePath = Path;
}

} // namespace Platform
