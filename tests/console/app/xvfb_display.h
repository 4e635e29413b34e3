#pragma once

#include <QProcess>
#include <QString>

// A private X server for one test: Xvfb on a display number it picks itself, listening on no
// network port; stopped when the object goes.
class TXvfbDisplay {
public:
    TXvfbDisplay() = default;
    ~TXvfbDisplay() { Stop(); }
    TXvfbDisplay(const TXvfbDisplay&) = delete;
    TXvfbDisplay& operator=(const TXvfbDisplay&) = delete;

    // Starts the server; false (with Error set) when it does not come up within 15 s.
    bool Start(QString& Error) {
        Server.setProgram(QStringLiteral("Xvfb"));
        Server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                             QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                             QStringLiteral("-screen"), QStringLiteral("0"),
                             QStringLiteral("1024x768x24")});
        Server.setProcessChannelMode(QProcess::SeparateChannels);
        Server.start();
        if (!Server.waitForStarted(5000)) {
            Error = QStringLiteral("Xvfb did not start: ") + Server.errorString();
            return false;
        }
        QByteArray Out;
        for (int I = 0; I < 150 && !Out.contains('\n'); ++I) {
            Server.waitForReadyRead(100);
            Out += Server.readAllStandardOutput();
            if (Server.state() != QProcess::Running) {
                break;
            }
        }
        bool Ok = false;
        const int Number = Out.trimmed().toInt(&Ok);
        if (!Ok) {
            Error = QStringLiteral("Xvfb gave no display number: ") +
                    QString::fromLocal8Bit(Out + Server.readAllStandardError());
            Stop();
            return false;
        }
        Display = QStringLiteral(":%1").arg(Number);
        return true;
    }

    void Stop() {
        if (Server.state() != QProcess::NotRunning) {
            Server.terminate();
            if (!Server.waitForFinished(5000)) {
                Server.kill();
                Server.waitForFinished(5000);
            }
        }
    }

    // For example ":3".
    QString Name() const { return Display; }

private:
    QProcess Server;
    QString Display;
};
