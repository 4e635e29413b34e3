#include "console/wait_escalation.h"

#include "console/task_queue.h"
#include "console/wait_times.h"
#include "kiosk/kiosk.h"
#include "kiosk/task.h"
#include "platform/text_utils.h"

#include <algorithm>

#include <utility>

TWaitEscalation::TWaitEscalation(int AlarmS, TEffects AEffects)
    : Alarm(std::max(0, AlarmS)), Effects(std::move(AEffects)) {}

void TWaitEscalation::Tick(const std::vector<TWaiting>& Waiting, int InAll, qint64 Now) {
    for (auto It = Done.begin(); It != Done.end();) {
        It = It->expired() ? Done.erase(It) : std::next(It);
    }
    if (Alarm <= 0) {
        return;
    }
    for (const TWaiting& Task : Waiting) {
        const qint64 Waited = Now - Task.ArrivedAt;
        if (Task.Offering.expired() || Waited < Alarm * 1000LL ||
            !Done.insert(Task.Offering).second) {
            continue;
        }
        const TNotice Notice = NoticeOf(Task, Waited, InAll, Alarm);
        if (Effects.AskDesk && Effects.AskDesk(Task.OnDesk, Task.ArrivedAt)) {
            Asked.insert(Task.OnDesk, Notice);
            continue;
        }
        if (Effects.Tell) {
            Effects.Tell(Notice);
        }
    }
}

void TWaitEscalation::DeskAnswered(const TDeskTask& Task, bool Tell) {
    const auto It = Asked.constFind(Task);
    if (It == Asked.constEnd()) {
        return;
    }
    const TNotice Notice = *It;
    Asked.erase(It);
    if (Tell && Effects.Tell) {
        Effects.Tell(Notice);
    }
}

std::vector<TWaitEscalation::TWaiting>
TWaitEscalation::WaitingIn(const TTaskQueue& Queue,
                           const std::function<bool(const TTask&)>& HeldElsewhere) {
    std::vector<TWaiting> Waiting;
    Waiting.reserve(Queue.size());
    for (size_t Index = 0; Index < Queue.size(); ++Index) {
        const TTask* Task = Queue[Index].second.get();
        if (Task == nullptr || (HeldElsewhere && HeldElsewhere(*Task))) {
            continue;
        }
        const QString Url = Task->Kiosk != nullptr ? Task->Kiosk->URL : QString();
        Waiting.push_back(
            TWaiting{Task->Queued, TDeskTask::Of(Url, Task->Id), Queue.ArrivedAt(Index),
                     Task->Kiosk != nullptr ? Task->Kiosk->Name : QString(), Task->Id, Task->Name});
    }
    return Waiting;
}

TWaitEscalation::TNotice TWaitEscalation::NoticeOf(const TWaiting& Task, qint64 WaitedMs, int InAll,
                                                   int AlarmS) {
    TNotice Notice;
    Notice.Subject =
        QStringLiteral("Клиент ждёт подтверждения дольше ") + WaitTimes::Threshold(AlarmS);
    const QString Waited = WaitTimes::Duration(WaitedMs);
    // The kiosk's name and what the kiosk sent are data: a line break in them would make lines
    // of the mail's own, so control characters are written as visible escapes.
    const QString Kiosk = Platform::EscapeControls(Platform::LogExcerpt(Task.Kiosk));
    const QString Id = Platform::EscapeControls(Platform::LogExcerpt(Task.TaskId));
    const QString Customer = Platform::EscapeControls(Platform::LogExcerpt(Task.Customer));
    Notice.Body = QStringLiteral("Киоск: %1\r\nЗадание: %2\r\nКлиент: %3\r\nЖдёт: %4\r\n"
                                 "Заданий ждёт всего: %5\r\n")
                      .arg(Kiosk, Id, Customer, Waited)
                      .arg(InAll);
    Notice.Line = Notice.Subject + QStringLiteral(": киоск %1, задание %2, клиент %3, ждёт %4, "
                                                  "заданий ждёт всего: %5")
                                       .arg(Kiosk, Id, Customer, Waited)
                                       .arg(InAll);
    return Notice;
}
