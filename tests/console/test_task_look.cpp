// What the window shows of the task on display, as a look worked out without a window: the title,
// the name, the colour and which controls are lit at each step of a display.

#include "console/task_look.h"

#include "kiosk/kiosk.h"
#include "kiosk/task.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString BASE = QStringLiteral("Подтверждение личности");

TTask MakeTask(const QString& Id, const QString& Name, bool Matched, TKiosk* Kiosk) {
    TTask Task;
    Task.Id = Id;
    Task.Name = Name;
    Task.Matched = Matched;
    Task.Kiosk = Kiosk;
    return Task;
}

} // namespace

TEST(TaskLook, EachStepOfADisplay) {
    auto Kiosk = std::make_shared<TKiosk>(nullptr);
    Kiosk->Name = QStringLiteral("Киоск 7");
    const TTask Matched =
        MakeTask(QStringLiteral("17"), QStringLiteral("Иванов Иван"), true, Kiosk.get());
    const TTask NotMatched =
        MakeTask(QStringLiteral("abc"), QStringLiteral("Петров"), false, nullptr);

    struct TCase {
        const char* What;
        TTaskLook Look;
        QString Title;
        QString Name;
        quint32 Fill;
        bool Decidable, Accept, Reject;
        std::vector<bool> Lit;
    };
    const TCase Cases[] = {
        {"no task",
         TTaskLook::Empty(BASE, 0),
         BASE,
         QString(),
         TTaskLook::FILL_EMPTY,
         false,
         false,
         false,
         {}},
        {"no task, three buttons dimmed",
         TTaskLook::Empty(BASE, 3),
         BASE,
         QString(),
         TTaskLook::FILL_EMPTY,
         false,
         false,
         false,
         {false, false, false}},
        {"a matched task waits for its photos",
         TTaskLook::Waiting(BASE, Matched, 0),
         BASE + QStringLiteral(": Киоск 7 задание 17"),
         QStringLiteral("Иванов Иван"),
         TTaskLook::FILL_MATCHED,
         false,
         false,
         false,
         {}},
        {"a task of no known kiosk, not matched",
         TTaskLook::Waiting(BASE, NotMatched, 2),
         BASE + QStringLiteral(":  задание abc"),
         QStringLiteral("Петров"),
         TTaskLook::FILL_NOT_MATCHED,
         false,
         false,
         false,
         {false, false}},
        {"photos came, one operator: accept and reject",
         TTaskLook::WithPhotos(TTaskLook::Waiting(BASE, Matched, 0), false, {}),
         BASE + QStringLiteral(": Киоск 7 задание 17"),
         QStringLiteral("Иванов Иван"),
         TTaskLook::FILL_MATCHED,
         true,
         true,
         true,
         {}},
        {"photos came, buttons: those whose operator may accept are lit, no accept control",
         TTaskLook::WithPhotos(TTaskLook::Waiting(BASE, NotMatched, 3), true, {true, false, true}),
         BASE + QStringLiteral(":  задание abc"),
         QStringLiteral("Петров"),
         TTaskLook::FILL_NOT_MATCHED,
         true,
         false,
         true,
         {true, false, true}},
        {"more buttons than the roster knows: the rest stay dimmed",
         TTaskLook::WithPhotos(TTaskLook::Waiting(BASE, Matched, 3), true, {true}),
         BASE + QStringLiteral(": Киоск 7 задание 17"),
         QStringLiteral("Иванов Иван"),
         TTaskLook::FILL_MATCHED,
         true,
         false,
         true,
         {true, false, false}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        EXPECT_EQ(C.Look.Title, C.Title);
        EXPECT_EQ(C.Look.Name, C.Name);
        EXPECT_EQ(C.Look.Fill, C.Fill);
        EXPECT_EQ(C.Look.Decidable, C.Decidable);
        EXPECT_EQ(C.Look.Accept, C.Accept);
        EXPECT_EQ(C.Look.Reject, C.Reject);
        EXPECT_EQ(C.Look.LitButtons, C.Lit);
        for (int I = 0; I < static_cast<int>(C.Lit.size()); ++I) {
            EXPECT_EQ(C.Look.ButtonText(I), C.Lit[static_cast<size_t>(I)]
                                                ? TTaskLook::BUTTON_ACTIVE_TEXT
                                                : TTaskLook::BUTTON_IDLE_TEXT);
            EXPECT_EQ(C.Look.ButtonFill(I), C.Lit[static_cast<size_t>(I)]
                                                ? TTaskLook::BUTTON_ACTIVE_FILL
                                                : TTaskLook::BUTTON_IDLE_FILL);
        }
    }
}
