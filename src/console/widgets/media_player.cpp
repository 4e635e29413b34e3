#include "console/widgets/media_player.h"

#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QUrl>

TMediaPlayer::TMediaPlayer(QObject* Parent) : QObject(Parent) {}

void TMediaPlayer::Play(const QString& FileName) {
    ++Requests;
    LastFile = FileName;
    if (!QFileInfo(FileName).isFile()) {
        return;
    }
    if (Player == nullptr) {
        // Made on first use, so that a console that never plays never opens the media stack.
        Player = new QMediaPlayer(this);
        Output = new QAudioOutput(this);
        Player->setAudioOutput(Output);
    }
    const QUrl Source = QUrl::fromLocalFile(FileName);
    if (Player->source() != Source) {
        Player->setSource(Source);
    }
    Player->stop();
    Player->setPosition(0);
    Player->play();
}
