#pragma once

#include "desk/desk_link.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <set>
#include <vector>

class TTask;
class TTaskQueue;

// Who hears when a customer waits too long (operator aids, [operator] wait_alarm_s, section
// "escalation"): a task this console has had for longer than the alarm is told once, in one
// mail to [escalation] mail_to and one ordinary log line. The wait counts from when the task
// arrived at this console (TTaskQueue::ArrivedAt); a task decided or withdrawn before the alarm
// is told nothing, and tasks other consoles of the desk hold are theirs to tell.
//
// Once per task: per offering (the queued task's life, TTask::Queued), so that a task held
// elsewhere for a while and back is not told twice, while a new offering under the same id is
// a task of its own. With a desk the consoles share the fleet, and each task is told once across
// the desk: a console past the alarm asks the desk first, and only the console the desk answers
// "yours" tells (the first to ask; a desk that cannot be reached answers "yours" at once, so
// that a console alone still tells).
//
// Widget-free: the window ticks it once a second and carries out what it tells.
class TWaitEscalation {
public:
    // One task this console waits on.
    struct TWaiting {
        // The offering's life: the queued task's TTask::Queued.
        std::weak_ptr<void> Offering;
        TDeskTask OnDesk;
        // When it arrived at this console (the queue's clock, steady milliseconds).
        qint64 ArrivedAt = 0;
        QString Kiosk;
        QString TaskId;
        QString Customer;
    };
    // What is told: the mail's subject and body, and the log line.
    struct TNotice {
        QString Subject;
        QString Body;
        QString Line;
    };
    struct TEffects {
        // Asks the desk whether this console is the one to tell (DeskAnswered brings the
        // answer); false when there is no desk: this console tells at once.
        std::function<bool(const TDeskTask& Task, qint64 OfferedAtMs)> AskDesk;
        // Mails the notice and logs its line.
        std::function<void(const TNotice& Notice)> Tell;
    };

    // AlarmS 0: nothing is ever told.
    TWaitEscalation(int AlarmS, TEffects Effects);

    bool On() const { return Alarm > 0; }

    // The window's second: Waiting, the tasks this console waits on; InAll, how many tasks
    // wait in all; Now, the queue's clock. Each task past the alarm and not yet told is told, or
    // asked about on the desk, once.
    void Tick(const std::vector<TWaiting>& Waiting, int InAll, qint64 Now);
    // The desk's answer to AskDesk: Tell true when this console is the one to tell.
    void DeskAnswered(const TDeskTask& Task, bool Tell);

    // The tasks of Queue this console waits on: all but those HeldElsewhere says other consoles
    // hold.
    static std::vector<TWaiting> WaitingIn(const TTaskQueue& Queue,
                                           const std::function<bool(const TTask&)>& HeldElsewhere);
    // The mail ("Клиент ждёт подтверждения дольше 3 мин") and the line for a task that has
    // waited WaitedMs with InAll tasks waiting.
    static TNotice NoticeOf(const TWaiting& Task, qint64 WaitedMs, int InAll, int AlarmS);

private:
    const int Alarm;
    const TEffects Effects;
    // The offerings past the alarm, told or asked about; those gone from the queue (their task
    // destroyed) are forgotten.
    std::set<std::weak_ptr<void>, std::owner_less<std::weak_ptr<void>>> Done;
    // Asked on the desk, not yet answered: what to tell when the answer is "yours".
    QHash<TDeskTask, TNotice> Asked;
};
