#pragma once

// The openssl command line, as tests use it to make throwaway authorities and certificates.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace OpensslCommand {

// Runs openssl with Arguments in Dir (bounded); empty when it succeeded, otherwise what failed.
inline QString Run(const QString& Dir, const QStringList& Arguments) {
    QProcess Openssl;
    Openssl.setWorkingDirectory(Dir);
    Openssl.setProcessChannelMode(QProcess::MergedChannels);
    Openssl.start(QStringLiteral("openssl"), Arguments);
    if (!Openssl.waitForStarted(10000))
        return QStringLiteral("openssl did not start: ") + Openssl.errorString();
    if (!Openssl.waitForFinished(30000)) {
        Openssl.kill();
        Openssl.waitForFinished(5000);
        return QStringLiteral("openssl did not finish");
    }
    if (Openssl.exitStatus() != QProcess::NormalExit || Openssl.exitCode() != 0)
        return QStringLiteral("openssl ") + Arguments.join(QLatin1Char(' ')) +
               QStringLiteral(": ") + QString::fromLocal8Bit(Openssl.readAll());
    return QString();
}

// The arguments for a new P-256 key written to Name.key, unencrypted.
inline QStringList NewKey(const QString& Name) {
    return {QStringLiteral("-newkey"),    QStringLiteral("ec"),
            QStringLiteral("-pkeyopt"),   QStringLiteral("ec_paramgen_curve:prime256v1"),
            QStringLiteral("-nodes"),     QStringLiteral("-keyout"),
            Name + QStringLiteral(".key")};
}

} // namespace OpensslCommand
