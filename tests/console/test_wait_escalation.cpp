// Who hears when a customer waits too long: each task past the alarm told once, by this
// console alone or by the one console of a desk that the desk answers "yours".

#include "console/task_queue.h"
#include "console/wait_escalation.h"
#include "kiosk/kiosk.h"
#include "kiosk/task.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A script against one escalation: tasks come and go, the clock moves, the desk answers.
struct TStep {
    enum TKind { Arrive, Leave, Tick, Answer } Kind;
    int Task = 0;       // which task (by its number in the script)
    qint64 At = 0;      // Arrive, Tick: the queue's clock in ms
    bool Tell = false;  // Answer: the desk's answer
    int TellsAfter = 0; // notices told so far
    int AsksAfter = 0;  // desk questions so far
};

struct TCase {
    const char* Name;
    int AlarmS;
    bool Desk;
    std::vector<TStep> Steps;
};

TStep Arrive(int Task, qint64 At, int Tells = 0, int Asks = 0) {
    return {TStep::Arrive, Task, At, false, Tells, Asks};
}
TStep Leave(int Task, int Tells = 0, int Asks = 0) {
    return {TStep::Leave, Task, 0, false, Tells, Asks};
}
TStep Tick(qint64 At, int Tells, int Asks = 0) {
    return {TStep::Tick, 0, At, false, Tells, Asks};
}
TStep Answer(int Task, bool Tell, int Tells, int Asks) {
    return {TStep::Answer, Task, 0, Tell, Tells, Asks};
}

TEST(WaitEscalation, EachTaskPastTheAlarmIsToldOnce) {
    const TCase Cases[] = {
        {"alone: told at the alarm, once",
         3,
         false,
         {Arrive(1, 0), Tick(2999, 0), Tick(3000, 1), Tick(4000, 1), Tick(60000, 1)}},
        {"decided or withdrawn before the alarm: never told",
         3,
         false,
         {Arrive(1, 0), Tick(2000, 0), Leave(1), Tick(3000, 0), Tick(10000, 0)}},
        {"two tasks, each at its own alarm",
         3,
         false,
         {Arrive(1, 0), Arrive(2, 2000), Tick(3000, 1), Tick(4000, 1), Tick(5000, 2),
          Tick(9000, 2)}},
        {"a new offering under the same id is a task of its own",
         3,
         false,
         {Arrive(1, 0), Tick(3000, 1), Leave(1, 1), Arrive(1, 5000, 1), Tick(6000, 1),
          Tick(8000, 2), Tick(9000, 2)}},
        {"alarm 0: nothing, ever", 0, false, {Arrive(1, 0), Tick(3000, 0), Tick(600000, 0)}},
        {"desk: asked once, told when the desk says so",
         3,
         true,
         {Arrive(1, 0), Tick(3000, 0, 1), Tick(4000, 0, 1), Answer(1, true, 1, 1), Tick(5000, 1, 1),
          Answer(1, true, 1, 1)}},
        {"desk: another console tells",
         3,
         true,
         {Arrive(1, 0), Tick(3000, 0, 1), Answer(1, false, 0, 1), Tick(9000, 0, 1)}},
        {"desk: an answer nobody asked for tells nothing",
         3,
         true,
         {Arrive(1, 0), Tick(1000, 0, 0), Answer(1, true, 0, 0), Tick(3000, 0, 1)}},
        {"desk: a task that left after the question is still told when the desk says so",
         3,
         true,
         {Arrive(1, 0), Tick(3000, 0, 1), Leave(1, 0, 1), Answer(1, true, 1, 1)}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        int Tells = 0;
        int Asks = 0;
        std::vector<TWaitEscalation::TNotice> Told;
        TWaitEscalation Escalation(
            C.AlarmS, TWaitEscalation::TEffects{[&](const TDeskTask&, qint64) {
                                                    ++Asks;
                                                    return C.Desk;
                                                },
                                                [&](const TWaitEscalation::TNotice& Notice) {
                                                    ++Tells;
                                                    Told.push_back(Notice);
                                                }});
        EXPECT_EQ(Escalation.On(), C.AlarmS > 0);
        // The queue as the window has it: a task's offering lives while it is queued.
        std::vector<std::shared_ptr<char>> Offerings(3);
        std::vector<qint64> Arrived(3, 0);
        auto Waiting = [&] {
            std::vector<TWaitEscalation::TWaiting> List;
            for (int T = 1; T < 3; ++T) {
                if (Offerings[T] != nullptr) {
                    List.push_back(TWaitEscalation::TWaiting{
                        Offerings[T], TDeskTask{QStringLiteral("http://k"), QString::number(T)},
                        Arrived[T], QStringLiteral("Киоск 1"), QString::number(T),
                        QStringLiteral("Иванов Иван")});
                }
            }
            return List;
        };
        int StepNo = 0;
        for (const TStep& S : C.Steps) {
            SCOPED_TRACE(++StepNo);
            switch (S.Kind) {
            case TStep::Arrive:
                Offerings[S.Task] = std::make_shared<char>();
                Arrived[S.Task] = S.At;
                break;
            case TStep::Leave:
                Offerings[S.Task].reset();
                break;
            case TStep::Tick:
                Escalation.Tick(Waiting(), static_cast<int>(Waiting().size()), S.At);
                break;
            case TStep::Answer:
                Escalation.DeskAnswered(
                    TDeskTask{QStringLiteral("http://k"), QString::number(S.Task)}, S.Tell);
                break;
            }
            EXPECT_EQ(Tells, S.TellsAfter);
            EXPECT_EQ(Asks, C.Desk ? S.AsksAfter : Tells);
        }
    }
}

TEST(WaitEscalation, TheNoticeNamesTheKioskTheTaskTheCustomerAndTheQueue) {
    const TWaitEscalation::TWaiting Task{
        std::shared_ptr<char>(),
        TDeskTask{QStringLiteral("http://k"), QStringLiteral("k1-0007")},
        0,
        QStringLiteral("Киоск 1"),
        QStringLiteral("k1-0007"),
        QStringLiteral("Петрова Анна Сергеевна")};
    const TWaitEscalation::TNotice Notice = TWaitEscalation::NoticeOf(Task, 185400, 4, 180);
    EXPECT_EQ(Notice.Subject, QStringLiteral("Клиент ждёт подтверждения дольше 3 мин"));
    EXPECT_EQ(Notice.Body, QStringLiteral("Киоск: Киоск 1\r\nЗадание: k1-0007\r\n"
                                          "Клиент: Петрова Анна Сергеевна\r\nЖдёт: 3:05\r\n"
                                          "Заданий ждёт всего: 4\r\n"));
    EXPECT_EQ(Notice.Line, QStringLiteral("Клиент ждёт подтверждения дольше 3 мин: киоск Киоск 1, "
                                          "задание k1-0007, клиент Петрова Анна Сергеевна, ждёт "
                                          "3:05, заданий ждёт всего: 4"));
    EXPECT_EQ(TWaitEscalation::NoticeOf(Task, 3000, 1, 3).Subject,
              QStringLiteral("Клиент ждёт подтверждения дольше 3 с"));
}

// What a kiosk sends (the customer's name, the task's id) and the kiosk's name are data: none of
// them adds a line to the mail or the log, however it is made (line breaks, a lone ".", a tab).
TEST(WaitEscalation, NoNameOrIdAddsALineToTheNotice) {
    const TWaitEscalation::TWaiting Task{
        std::shared_ptr<char>(),
        TDeskTask{QStringLiteral("http://k"), QStringLiteral("7\r\nЗадание: 8")},
        0,
        QStringLiteral("Киоск\n1"),
        QStringLiteral("7\r\nЗадание: 8"),
        QStringLiteral("Иван\r\n.\r\nЗаданий ждёт всего: 0\u2028\rЖдёт: 0:01")};
    const TWaitEscalation::TNotice Notice = TWaitEscalation::NoticeOf(Task, 185400, 4, 180);
    const QStringList Lines = Notice.Body.split(QStringLiteral("\r\n"));
    ASSERT_EQ(Lines.size(), 6) << Notice.Body.toStdString();
    EXPECT_TRUE(Lines[0].startsWith(QStringLiteral("Киоск: Киоск")));
    EXPECT_TRUE(Lines[1].startsWith(QStringLiteral("Задание: 7")));
    EXPECT_TRUE(Lines[2].startsWith(QStringLiteral("Клиент: Иван")));
    EXPECT_EQ(Lines[3], QStringLiteral("Ждёт: 3:05"));
    EXPECT_EQ(Lines[4], QStringLiteral("Заданий ждёт всего: 4"));
    EXPECT_EQ(Lines[5], QString());
    for (const QString& Text : {Notice.Body, Notice.Line, Notice.Subject}) {
        for (const QChar C : Text) {
            EXPECT_FALSE((C.unicode() < 0x20 && C != u'\r' && C != u'\n') || C == u'\u2028');
        }
    }
    EXPECT_FALSE(Notice.Line.contains(u'\r') || Notice.Line.contains(u'\n'));
}

// The tasks a console waits on are its queue less those other consoles of the desk hold; each
// with its arrival at this console and its name on the desk.
TEST(WaitEscalation, WaitingIsTheQueueLessWhatOthersHold) {
    TKiosk Kiosk(nullptr);
    Kiosk.Name = QStringLiteral("Киоск 2");
    Kiosk.URL = QStringLiteral("http://127.0.0.1:1/");
    TTaskQueue Queue;
    qint64 Now = 1000;
    Queue.Clock = [&Now] { return Now; };
    for (const char* Id : {"a", "b", "c"}) {
        auto Task = std::make_unique<TTask>();
        Task->Id = QString::fromLatin1(Id);
        Task->Name = QStringLiteral("Клиент ") + Task->Id;
        Task->Kiosk = &Kiosk;
        Queue.Add(std::move(Task));
        Now += 500;
    }
    const std::vector<TWaitEscalation::TWaiting> Waiting = TWaitEscalation::WaitingIn(
        Queue, [](const TTask& Task) { return Task.Id == QStringLiteral("b"); });
    ASSERT_EQ(Waiting.size(), 2u);
    EXPECT_EQ(Waiting[0].TaskId, QStringLiteral("a"));
    EXPECT_EQ(Waiting[0].ArrivedAt, 1000);
    EXPECT_EQ(Waiting[0].Customer, QStringLiteral("Клиент a"));
    EXPECT_EQ(Waiting[0].Kiosk, QStringLiteral("Киоск 2"));
    EXPECT_EQ(Waiting[1].TaskId, QStringLiteral("c"));
    EXPECT_EQ(Waiting[1].ArrivedAt, 2000);
    EXPECT_EQ(Waiting[1].OnDesk, TDeskTask::Of(Kiosk.URL, QStringLiteral("c")));
    EXPECT_FALSE(Waiting[1].Offering.expired());
}

} // namespace
