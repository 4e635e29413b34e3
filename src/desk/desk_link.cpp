#include "desk/desk_link.h"

#include <QCryptographicHash>
#include <QMetaObject>

namespace {

QString Bounded(const QString& Text, int MaxBytes) {
    const QByteArray Bytes = Text.toUtf8();
    if (Bytes.size() <= MaxBytes) {
        return Text;
    }
    return QStringLiteral("sha256:") +
           QString::fromLatin1(QCryptographicHash::hash(Bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

TDeskTask TDeskTask::Of(const QString& KioskUrl, const QString& TaskId) {
    return {Bounded(KioskUrl, MAX_URL_BYTES), Bounded(TaskId, MAX_ID_BYTES)};
}

void TDeskLink::Escalate(const TDeskTask& Task, qint64) {
    // Answered later on the caller's thread, never inside its call.
    QMetaObject::invokeMethod(
        this, [this, Task] { emit Escalated(Task, true); }, Qt::QueuedConnection);
}

const char* ConsolePresence::Name(TConsolePresence Presence) {
    switch (Presence) {
    case TConsolePresence::OnDuty:
        return "on_duty";
    case TConsolePresence::Away:
        return "away";
    case TConsolePresence::Gone:
        break;
    }
    return "gone";
}

std::optional<TConsolePresence> ConsolePresence::FromName(const QString& Name) {
    for (const TConsolePresence Presence :
         {TConsolePresence::OnDuty, TConsolePresence::Away, TConsolePresence::Gone}) {
        if (Name == QLatin1String(ConsolePresence::Name(Presence))) {
            return Presence;
        }
    }
    return std::nullopt;
}
