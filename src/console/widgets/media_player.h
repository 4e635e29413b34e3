#pragma once

#include <QObject>
#include <QString>

class QAudioOutput;
class QMediaPlayer;

// Plays a sound file (MP3) from its start without waiting for its end. A missing file or a
// machine without audio output is no error: nothing is heard.
class TMediaPlayer : public QObject {
    Q_OBJECT
public:
    explicit TMediaPlayer(QObject* Parent = nullptr);

    void Play(const QString& FileName);

    // How many times a sound was asked for, and the file asked for last.
    int PlayRequests() const { return Requests; }
    QString LastFileName() const { return LastFile; }

private:
    QMediaPlayer* Player = nullptr;
    QAudioOutput* Output = nullptr;
    int Requests = 0;
    QString LastFile;
};
