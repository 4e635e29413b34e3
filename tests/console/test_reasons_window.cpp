// The rejection's reasons and the waiting alarm in the window: the chooser over the photos, the
// keys and clicks it takes, what the kiosk receives and the journal keeps; the queue strip's
// words for a long wait; the alarm's line told once, alone or as the desk decides.

#include "console_test_support.h"

#include "console/form_aids.h"
#include "console/queue_strip.h"
#include "console/reason_menu.h"
#include "console/widgets/layout.h"
#include "console/widgets/rectangle.h"
#include "console/widgets/text.h"
#include "desk/desk_link.h"
#include "kiosk/kiosk.h"
#include "kiosk/kiosk_list.h"
#include "kiosk/kiosk_test_support.h"

#include <QDate>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>

namespace {

const QByteArray REASONS = "[operator]\r\nreject_reasons=Лицо не совпадает|Фото нечитаемо\r\n";
// Operators on buttons 1 to 3: a digit that a reason does not take would accept.
const QByteArray THREE_OPERATORS =
    "{\"windows\":[{\"id\":0,\"active\":true,\"operator_id\":\"17\",\"operator_name\":"
    "\"Старший\"},{\"id\":1,\"active\":true,\"operator_id\":\"7\",\"operator_name\":\"Другой\"},"
    "{\"id\":2,\"active\":true,\"operator_id\":\"5\",\"operator_name\":\"оператор\"}]}";

// X11 key codes (evdev + 8).
constexpr quint32 SCAN_ESC = 9, SCAN_1 = 10, SCAN_2 = 11, SCAN_3 = 12, SCAN_A = 38, SCAN_R = 27;

void Press(QWidget* Window, int Key, quint32 ScanCode) {
    QKeyEvent Event(QEvent::KeyPress, Key, Qt::NoModifier, ScanCode, 0, 0, QString(), false);
    QCoreApplication::sendEvent(Window, &Event);
}

// A left click at a point of a control, as the mouse delivers it.
void ClickAt(QWidget* Control, QPointF At) {
    QMouseEvent Down(QEvent::MouseButtonPress, At, Control->mapToGlobal(At), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QMouseEvent Up(QEvent::MouseButtonRelease, At, Control->mapToGlobal(At), Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Control, &Down);
    QCoreApplication::sendEvent(Control, &Up);
}

QList<QJsonObject> FirstLines(const QString& Folder) {
    QList<QJsonObject> Lines;
    QFile File(Folder + QStringLiteral("/journal/") + QDate::currentDate().toString(Qt::ISODate) +
               QStringLiteral(".jsonl"));
    if (File.open(QIODevice::ReadOnly)) {
        for (const QByteArray& Line : File.readAll().split('\n')) {
            const QJsonObject Object = QJsonDocument::fromJson(Line).object();
            if (!Line.isEmpty() && !Object.contains(QStringLiteral("post_ms"))) {
                Lines.append(Object);
            }
        }
    }
    return Lines;
}

class ReasonsWindowTest : public OperatorConsoleTest {
protected:
    TMainForm& Start(const QByteArray& Settings) {
        WriteFile(QStringLiteral("tolmar_facematch.ini"), Settings);
        TMainForm& W = MakeForm();
        Kiosk = std::make_shared<TKiosk>(W.Host());
        Kiosk->Name = QStringLiteral("Киоск 1");
        Kiosk->URL = Server.Url();
        W.Kiosks->Add(Kiosk);
        EXPECT_TRUE(WaitFor([&] { return W.CircleCount() == 1; }));
        W.show();
        return W;
    }
    void Offer(TMainForm& W, const QString& Id) {
        auto Task = MakeTask(Id);
        Task->Kiosk = Kiosk.get();
        W.AddTask(std::move(Task));
        EXPECT_TRUE(PhotosSettled(W));
    }
    static bool MenuShown(TMainForm& W) {
        return W.FormAids->ReasonMenu != nullptr && W.FormAids->ReasonMenu->isVisibleTo(&W);
    }
    // Waits until the kiosk received Count decisions; false when it did not within 5 s.
    bool Received(size_t Count) {
        return WaitFor([&] { return Server.Bodies().size() >= Count; }) &&
               Server.Bodies().size() == Count;
    }

    KioskTest::TTestServer Server;
    std::shared_ptr<TKiosk> Kiosk;
};

const std::string REJECT_1 = "{\"id\":\"1\",\"action\":\"reject\",\"operator_id\":\"\"}\r\n";

// R opens the chooser; while it is open the operator buttons' digits and A do nothing, Esc
// closes it and nothing goes out; a digit picks a reason and the kiosk gets the reject it always
// got; a click on the reject button and then on a reason does the same; the journal keeps the
// reason.
TEST_F(ReasonsWindowTest, ARejectAsksForItsReasonByKeyAndByClick) {
    WriteFile(QStringLiteral("windows.json"), THREE_OPERATORS);
    TMainForm& W = Start(REASONS);
    ASSERT_TRUE(W.UsesOperatorButtons());
    ASSERT_NE(W.FormAids->ReasonMenu, nullptr);
    EXPECT_FALSE(MenuShown(W));
    for (const char* Id : {"1", "2", "3"}) {
        Offer(W, QString::fromLatin1(Id));
    }
    PastGuard();

    Press(&W, Qt::Key_R, SCAN_R);
    EXPECT_TRUE(MenuShown(W));
    // Over the photos, within the window.
    EXPECT_TRUE(
        Part<TLayout>(W, "CenterLayout")->geometry().contains(W.FormAids->ReasonMenu->geometry()));
    // Button 3's digit (no reason of its own), A, R again: nothing, and it stays open.
    Press(&W, Qt::Key_3, SCAN_3);
    Press(&W, Qt::Key_A, SCAN_A);
    Press(&W, Qt::Key_R, SCAN_R);
    QThread::msleep(300);
    QCoreApplication::processEvents();
    EXPECT_TRUE(Server.Bodies().empty());
    EXPECT_TRUE(MenuShown(W));
    // Esc: closed, nothing goes out.
    Press(&W, Qt::Key_Escape, SCAN_ESC);
    EXPECT_FALSE(MenuShown(W));
    QThread::msleep(300);
    QCoreApplication::processEvents();
    EXPECT_TRUE(Server.Bodies().empty());
    // The digits are the buttons' again once it is closed: not pressed here.

    // R, then 2: the second reason.
    Press(&W, Qt::Key_R, SCAN_R);
    ASSERT_TRUE(MenuShown(W));
    Press(&W, Qt::Key_2, SCAN_2);
    EXPECT_FALSE(MenuShown(W));
    ASSERT_TRUE(Received(1));
    EXPECT_EQ(Server.Bodies()[0], REJECT_1);

    // A click on the reject button, then on the first reason.
    PastGuard();
    Click(Part<TText>(W, "RejectText"));
    ASSERT_TRUE(MenuShown(W));
    TReasonMenu* Menu = W.FormAids->ReasonMenu;
    EXPECT_EQ(Menu->ReasonAt(Menu->ReasonRect(0).center()), 0);
    ClickAt(Menu, Menu->ReasonRect(0).center());
    EXPECT_FALSE(MenuShown(W));
    ASSERT_TRUE(Received(2));
    EXPECT_EQ(Server.Bodies()[1], "{\"id\":\"2\",\"action\":\"reject\",\"operator_id\":\"\"}\r\n");

    // An accept carries no reason.
    PastGuard();
    Press(&W, Qt::Key_1, SCAN_1);
    ASSERT_TRUE(Received(3));
    EXPECT_EQ(Server.Bodies()[2],
              "{\"id\":\"3\",\"action\":\"accept\",\"operator_id\":\"17\"}\r\n");

    ASSERT_TRUE(WaitFor([&] { return FirstLines(Dir.path()).size() == 3; }));
    const QList<QJsonObject> Lines = FirstLines(Dir.path());
    EXPECT_EQ(Lines[0].value(QStringLiteral("reason")),
              QJsonValue(QStringLiteral("Фото нечитаемо")));
    EXPECT_EQ(Lines[1].value(QStringLiteral("reason")),
              QJsonValue(QStringLiteral("Лицо не совпадает")));
    EXPECT_EQ(Lines[2].value(QStringLiteral("reason")), QJsonValue(QJsonValue::Null));
    EXPECT_TRUE(Lines[2].contains(QStringLiteral("reason")));
}

// The pick is a fresh press: a digit within the guard after the display picks nothing.
TEST_F(ReasonsWindowTest, APickWithinTheGuardPicksNothing) {
    TMainForm& W = Start(REASONS);
    Offer(W, QStringLiteral("1"));
    // Within the guard R does not even open the chooser.
    Press(&W, Qt::Key_R, SCAN_R);
    EXPECT_FALSE(MenuShown(W));
    PastGuard();
    Press(&W, Qt::Key_R, SCAN_R);
    ASSERT_TRUE(MenuShown(W));
    // A held digit's repeat picks nothing.
    QKeyEvent Repeat(QEvent::KeyPress, Qt::Key_1, Qt::NoModifier, SCAN_1, 0, 0, QString(), true);
    QCoreApplication::sendEvent(&W, &Repeat);
    EXPECT_TRUE(MenuShown(W));
    Press(&W, Qt::Key_1, SCAN_1);
    ASSERT_TRUE(Received(1));
    EXPECT_EQ(Server.Bodies()[0], REJECT_1);
}

// The chooser belongs to the task on display: withdrawn, it closes and nothing goes out; the
// next task's digits are the buttons' again.
TEST_F(ReasonsWindowTest, TheChooserClosesWhenItsTaskLeavesTheDisplay) {
    WriteFile(QStringLiteral("windows.json"), THREE_OPERATORS);
    TMainForm& W = Start(REASONS);
    Offer(W, QStringLiteral("1"));
    Offer(W, QStringLiteral("2"));
    PastGuard();
    Press(&W, Qt::Key_R, SCAN_R);
    ASSERT_TRUE(MenuShown(W));
    W.ClearTask({Kiosk.get(), QStringLiteral("1")});
    EXPECT_FALSE(MenuShown(W));
    ASSERT_TRUE(PhotosSettled(W));
    PastGuard();
    Press(&W, Qt::Key_2, SCAN_2);
    ASSERT_TRUE(Received(1));
    EXPECT_EQ(Server.Bodies()[0], "{\"id\":\"2\",\"action\":\"accept\",\"operator_id\":\"7\"}\r\n");
    EXPECT_EQ(FirstLines(Dir.path()).size(), 1);
}

// However many reasons are set (past the nine keyed ones) and however long, each lies within the
// chooser, the chooser within the photos, and a click on the last picks it.
TEST_F(ReasonsWindowTest, EveryReasonLiesWithinTheChooser) {
    QStringList Reasons;
    for (int I = 1; I <= 24; ++I) {
        Reasons.append(QStringLiteral("Причина %1").arg(I));
    }
    Reasons[4] = QString(300, u'Ж');
    TMainForm& W = Start("[operator]\r\nreject_reasons=" + Reasons.join(u'|').toUtf8() + "\r\n");
    W.resize(1024, 768);
    Offer(W, QStringLiteral("1"));
    PastGuard();
    Press(&W, Qt::Key_R, SCAN_R);
    ASSERT_TRUE(MenuShown(W));
    TReasonMenu* Menu = W.FormAids->ReasonMenu;
    EXPECT_TRUE(W.FormAids->FleetListBounds().contains(Menu->geometry()));
    const QRectF Inside(Menu->rect());
    for (int I = 0; I <= Reasons.size(); ++I) { // the last row: the hint
        EXPECT_TRUE(Inside.contains(Menu->ReasonRect(I))) << I;
    }
    ClickAt(Menu, Menu->ReasonRect(23).center());
    ASSERT_TRUE(Received(1));
    ASSERT_TRUE(WaitFor([&] { return FirstLines(Dir.path()).size() == 1; }));
    EXPECT_EQ(FirstLines(Dir.path())[0].value(QStringLiteral("reason")),
              QJsonValue(QStringLiteral("Причина 24")));
}

// Without reasons a reject goes out at once, as it always did, with "reason": null.
TEST_F(ReasonsWindowTest, WithoutReasonsARejectGoesOutAtOnce) {
    TMainForm& W = Start(QByteArray("[operator]\r\naids=1\r\n"));
    EXPECT_EQ(W.FormAids->ReasonMenu, nullptr);
    Offer(W, QStringLiteral("1"));
    PastGuard();
    Click(Part<TRectangle>(W, "RejectRect"));
    ASSERT_TRUE(Received(1));
    EXPECT_EQ(Server.Bodies()[0], REJECT_1);
    ASSERT_TRUE(WaitFor([&] { return FirstLines(Dir.path()).size() == 1; }));
    EXPECT_EQ(FirstLines(Dir.path())[0].value(QStringLiteral("reason")),
              QJsonValue(QJsonValue::Null));
}

// The strip says in words what its colour shows: past the warning and past the alarm, each
// with its threshold; a threshold of 0 is off.
TEST(QueueStripWords, ALongWaitReadsWithoutTheColours) {
    EnsureApplication();
    TQueueStrip Strip;
    using L = TQueueStrip::TLevel;
    const struct {
        qint64 ShownMs;
        int WarnS, AlarmS;
        L Level;
        const char* Text;
        quint32 Color;
    } Cases[] = {
        {59000, 60, 180, L::Normal, "это задание ждёт 0:59", TQueueStrip::TEXT},
        {60000, 60, 180, L::Warn, "это задание ждёт 1:00 — дольше 1 мин", TQueueStrip::WARN_TEXT},
        {185000, 60, 180, L::Alarm, "это задание ждёт 3:05 — дольше 3 мин",
         TQueueStrip::ALARM_TEXT},
        {4000, 2, 3, L::Alarm, "это задание ждёт 0:04 — дольше 3 с", TQueueStrip::ALARM_TEXT},
        {600000, 60, 0, L::Warn, "это задание ждёт 10:00 — дольше 1 мин", TQueueStrip::WARN_TEXT},
        {600000, 0, 0, L::Normal, "это задание ждёт 10:00", TQueueStrip::TEXT},
    };
    for (const auto& C : Cases) {
        Strip.SetState(0, 0, C.ShownMs, C.WarnS, C.AlarmS);
        EXPECT_EQ(Strip.Level(), C.Level) << C.Text;
        EXPECT_EQ(Strip.TaskText(), QString::fromUtf8(C.Text));
        EXPECT_EQ(Strip.TaskColor(), C.Color) << C.Text;
    }
}

// A desk that records the window's questions and answers as the test says.
class TAskingDesk : public TDeskLink {
public:
    void Claim(const TDeskTask& Task, qint64) override { emit Claimed(Task, TClaimAnswer::Mine); }
    void Finish(const TDeskTask&, std::optional<TDecisionOutcome>) override {}
    void Journal(const QByteArray&) override {}
    void Escalate(const TDeskTask& Task, qint64 OfferedAtMs) override {
        Asked.append(Task);
        OfferedAt.append(OfferedAtMs);
    }
    QList<TDeskTask> Asked;
    QList<qint64> OfferedAt;
};

int AlarmLines(const QStringList& Messages) {
    int Count = 0;
    for (const QString& Message : Messages) {
        Count += Message.startsWith(QStringLiteral("Клиент ждёт подтверждения дольше")) ? 1 : 0;
    }
    return Count;
}

// Past the alarm (the queue strip's second), a task this console waits on is told in one
// ordinary line, once.
TEST_F(ReasonsWindowTest, ATaskPastTheAlarmIsToldOnceInOneOrdinaryLine) {
    TMainForm& W = Start("[operator]\r\nwait_alarm_s=2\r\n");
    qint64 Now = 1000000;
    W.Tasks.Clock = [&Now] { return Now; };
    Offer(W, QStringLiteral("1"));
    Now += 1000;
    Offer(W, QStringLiteral("2"));
    // Before the alarm nothing; the second task leaves before its alarm.
    QThread::msleep(1200);
    QCoreApplication::processEvents();
    EXPECT_EQ(AlarmLines(Logged()), 0);
    Now += 1500;
    W.ClearTask({Kiosk.get(), QStringLiteral("2")});
    ASSERT_TRUE(WaitFor([&] { return AlarmLines(Logged()) == 1; }, 3000));
    Now += 60000;
    QThread::msleep(2200);
    QCoreApplication::processEvents();
    EXPECT_EQ(AlarmLines(Logged()), 1);
    QString Line;
    for (const QString& Message : Logged()) {
        if (Message.startsWith(QStringLiteral("Клиент ждёт"))) {
            Line = Message;
        }
    }
    EXPECT_EQ(Line, QStringLiteral("Клиент ждёт подтверждения дольше 2 с: киоск Киоск 1, задание "
                                   "1, клиент Иванов Иван, ждёт 0:02, заданий ждёт всего: 1"));
    // The line is an ordinary one: nothing technical, nothing mailed as a fault.
    EXPECT_FALSE(Sink.Lines().join(u'\n').contains(QStringLiteral("[T] Клиент ждёт")));
}

class EscalationDeskTest : public ReasonsWindowTest {
protected:
    TAskingDesk Desk;
};

// With a desk the console asks it about every task it waits on past the alarm, once, with when
// the task came; only the desk's "yours" has it told, and only for that task.
TEST_F(EscalationDeskTest, TheDeskSaysWhichConsoleTells) {
    TMainForm& W = Start("[operator]\r\nwait_alarm_s=2\r\n");
    qint64 Now = 1000000;
    W.Tasks.Clock = [&Now] { return Now; };
    W.UseDesk(&Desk);
    Offer(W, QStringLiteral("1"));
    Now += 100;
    Offer(W, QStringLiteral("2"));
    Now += 2500;
    ASSERT_TRUE(WaitFor([&] { return Desk.Asked.size() == 2; }, 3000));
    EXPECT_EQ(Desk.Asked[0], TMainForm::DeskTaskOf(*W.Tasks[0].second));
    EXPECT_EQ(Desk.OfferedAt, (QList<qint64>{1000000, 1000100}));
    EXPECT_EQ(AlarmLines(Logged()), 0);
    emit Desk.Escalated(Desk.Asked[1], false);
    emit Desk.Escalated(Desk.Asked[0], true);
    EXPECT_EQ(AlarmLines(Logged()), 1);
    EXPECT_TRUE(Logged().join(u'\n').contains(QStringLiteral("задание 1, клиент")));
    QThread::msleep(2200);
    QCoreApplication::processEvents();
    EXPECT_EQ(Desk.Asked.size(), 2);
    EXPECT_EQ(AlarmLines(Logged()), 1);
}

} // namespace
