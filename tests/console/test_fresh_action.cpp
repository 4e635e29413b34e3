// No decision without a fresh action of the operator: keys and clicks delivered to the window
// as the window system stamps them, late after a stall of the window's thread, held, repeated,
// or pressed before the task came on display.

#include "console_test_support.h"

#include "console/form_aids.h"
#include "console/operator_input.h"
#include "console/reason_menu.h"
#include "console/widgets/rectangle.h"
#include "console/widgets/text.h"
#include "kiosk/kiosk.h"
#include "kiosk/kiosk_list.h"
#include "kiosk/kiosk_test_support.h"

#include <QEnterEvent>
#include <QKeyEvent>

namespace {

// The window system's clock in these tests: another origin than the program's, 32 bits.
quint32 Stamp(qint64 ProgramTime) {
    return static_cast<quint32>(static_cast<quint64>(ProgramTime) + 0x9E3779B9u);
}
qint64 Now() {
    return TOperatorInput::Now();
}

void Key(QWidget* Window, QEvent::Type Type, int Qt, quint32 ScanCode, quint64 At,
         bool AutoRepeat = false) {
    QKeyEvent Event(Type, Qt, Qt::NoModifier, ScanCode, 0, 0, QString(), AutoRepeat);
    Event.setTimestamp(At);
    QCoreApplication::sendEvent(Window, &Event);
}

void Mouse(QWidget* Control, QEvent::Type Type, quint64 At) {
    const QPointF Point(2, 2);
    const bool Release = Type == QEvent::MouseButtonRelease;
    QMouseEvent Event(Type, Point, Control->mapToGlobal(Point), Qt::LeftButton,
                      Release ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    Event.setTimestamp(At);
    QCoreApplication::sendEvent(Control, &Event);
}

// The pointer moved over the window a moment ago and the event came on time: the window
// knows the window system's clock from it.
void MoveOver(QWidget* Window) {
    Mouse(Window, QEvent::MouseMove, Stamp(Now()));
}

class FreshActionTest : public OperatorConsoleTest {
protected:
    TMainForm& Start(const QByteArray& Settings, bool OperatorButtons) {
        WriteFile(QStringLiteral("tolmar_facematch.ini"), Settings);
        if (OperatorButtons) {
            WriteFile(QStringLiteral("windows.json"),
                      "{\"windows\":[{\"id\":0,\"active\":true,\"operator_id\":\"17\","
                      "\"operator_name\":\"Старший\"},{\"id\":1,\"active\":false}]}");
        }
        TMainForm& W = MakeForm();
        Kiosk = std::make_shared<TKiosk>(W.Host());
        Kiosk->Name = QStringLiteral("Киоск 1");
        Kiosk->URL = Server.Url();
        W.Kiosks->Add(Kiosk);
        EXPECT_TRUE(WaitFor([&] { return CirclesOf(W).size() == 1; }));
        MoveOver(&W);
        return W;
    }
    // The moment a task came on display.
    qint64 Offer(TMainForm& W, const QString& Id) {
        auto Task = MakeTask(Id);
        Task->Kiosk = Kiosk.get();
        W.AddTask(std::move(Task));
        // Its photos are prepared away from the window's thread: on display once they are.
        EXPECT_TRUE(PhotosSettled(W));
        EXPECT_TRUE(Part<TRectangle>(W, "RejectRect")->isVisibleTo(&W));
        return Now();
    }
    // The window's thread is busy for a while and takes no event meanwhile.
    static void Stall(int Ms) { QThread::msleep(static_cast<unsigned long>(Ms)); }
    size_t Received() { return Server.Bodies().size(); }
    bool WaitForReceived(size_t Count) {
        return WaitFor([&] { return Received() >= Count; });
    }

    KioskTest::TTestServer Server;
    std::shared_ptr<TKiosk> Kiosk;
};

// A key pressed for the task before, or within the guard of this one, that the window gets to
// only after a stall longer than the guard, decides nothing; a fresh one does.
TEST_F(FreshActionTest, KeysCountFromWhenTheyWerePressedNotFromWhenTheWindowGotThem) {
    TMainForm& W = Start("", false);
    const qint64 Before = Now();
    const qint64 Shown = Offer(W, QStringLiteral("1"));
    Stall(TFormAids::KEY_GUARD_MS + 300);
    Key(&W, QEvent::KeyPress, Qt::Key_A, 38, Stamp(Before));
    Key(&W, QEvent::KeyRelease, Qt::Key_A, 38, Stamp(Before + 40));
    Key(&W, QEvent::KeyPress, Qt::Key_R, 27, Stamp(Shown + 100));
    Key(&W, QEvent::KeyRelease, Qt::Key_R, 27, Stamp(Shown + 150));
    WaitFor([] { return false; }, 300);
    EXPECT_EQ(Received(), 0u);
    ASSERT_NE(W.ActiveTask, nullptr);
    EXPECT_EQ(W.ActiveTask->Id, QStringLiteral("1"));
    // The controls were painted only when the window's thread got round to it: the guard counts
    // from then. A key pressed after it decides.
    PastGuard();
    Key(&W, QEvent::KeyPress, Qt::Key_A, 38, Stamp(Now()));
    ASSERT_TRUE(WaitForReceived(1));
    EXPECT_EQ(Server.Bodies()[0], "{\"id\":\"1\",\"action\":\"accept\",\"operator_id\":\"5\"}\r\n");
}

// A key held down from before the task came on display: its repeats decide nothing, whether or
// not the platform marks them, nor its release; the next press of it does.
TEST_F(FreshActionTest, AKeyHeldFromBeforeTheDisplayDecidesNothing) {
    TMainForm& W = Start("", false);
    Key(&W, QEvent::KeyPress, Qt::Key_R, 27, Stamp(Now()));
    Offer(W, QStringLiteral("1"));
    PastGuard();
    // X repeats a held key as a release and a press with one stamp; marked as repeats when the
    // platform sees both at once, not when it sees the release alone.
    for (bool Marked : {true, false, true, false}) {
        const quint64 At = Stamp(Now());
        Key(&W, QEvent::KeyRelease, Qt::Key_R, 27, At, Marked);
        Key(&W, QEvent::KeyPress, Qt::Key_R, 27, At, Marked);
        QThread::msleep(40);
    }
    Key(&W, QEvent::KeyRelease, Qt::Key_R, 27, Stamp(Now()));
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(Received(), 0u);
    ASSERT_NE(W.ActiveTask, nullptr);
    PastGuard();
    Key(&W, QEvent::KeyPress, Qt::Key_R, 27, Stamp(Now()));
    ASSERT_TRUE(WaitForReceived(1));
    EXPECT_EQ(Server.Bodies()[0], "{\"id\":\"1\",\"action\":\"reject\",\"operator_id\":\"\"}\r\n");
}

// The reasons' chooser takes its pick only from a press made once it was open: a digit, or a click
// where the reasons then lie, made right after the press that opens it but before the window's
// thread got to that press (it gets to both after a stall), picks nothing; a fresh digit does.
TEST_F(FreshActionTest, APickPressedBeforeTheChooserOpenedPicksNothing) {
    TMainForm& W =
        Start("[operator]\r\nreject_reasons=Лицо не совпадает|Фото нечитаемо\r\n", false);
    Offer(W, QStringLiteral("1"));
    PastGuard();
    TReasonMenu* Menu = W.FormAids->ReasonMenu;
    ASSERT_NE(Menu, nullptr);
    auto Open = [&] { return Menu->isVisibleTo(&W); };

    qint64 Pressed = Now();
    Stall(200);
    Key(&W, QEvent::KeyPress, Qt::Key_R, 27, Stamp(Pressed));
    Key(&W, QEvent::KeyRelease, Qt::Key_R, 27, Stamp(Pressed + 30));
    ASSERT_TRUE(Open());
    Key(&W, QEvent::KeyPress, Qt::Key_1, 10, Stamp(Pressed + 60));
    Key(&W, QEvent::KeyRelease, Qt::Key_1, 10, Stamp(Pressed + 90));
    EXPECT_TRUE(Open());
    Key(&W, QEvent::KeyPress, Qt::Key_Escape, 9, Stamp(Now()));
    ASSERT_FALSE(Open());

    QWidget* Reject = Part<TRectangle>(W, "RejectRect");
    Pressed = Now();
    Stall(200);
    Mouse(Reject, QEvent::MouseButtonPress, Stamp(Pressed));
    Mouse(Reject, QEvent::MouseButtonRelease, Stamp(Pressed + 30));
    ASSERT_TRUE(Open());
    const QPointF On = Menu->ReasonRect(0).center();
    for (const auto& [Type, At] : {std::pair{QEvent::MouseButtonPress, Pressed + 60},
                                   std::pair{QEvent::MouseButtonRelease, Pressed + 90}}) {
        QMouseEvent Event(Type, On, Menu->mapToGlobal(On), Qt::LeftButton,
                          Type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
        Event.setTimestamp(Stamp(At));
        QCoreApplication::sendEvent(Menu, &Event);
    }
    EXPECT_TRUE(Open());
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(Received(), 0u);

    Key(&W, QEvent::KeyPress, Qt::Key_2, 11, Stamp(Now()));
    EXPECT_FALSE(Open());
    ASSERT_TRUE(WaitForReceived(1));
    EXPECT_EQ(Server.Bodies()[0], "{\"id\":\"1\",\"action\":\"reject\",\"operator_id\":\"\"}\r\n");
}

// An operator button is on screen (dimmed) while no task is: a press on it before the task came
// with the release after, a click that lands as the task comes on display, and a click made
// before the display that the window gets to after a stall all decide nothing. A fresh click
// accepts in the button's operator's name.
TEST_F(FreshActionTest, AnOperatorButtonDecidesOnlyOnAFreshClick) {
    TMainForm& W = Start("", true);
    QWidget* Button = ButtonCaptions(W)[0];
    ASSERT_TRUE(Button->isVisibleTo(&W));
    Mouse(Button, QEvent::MouseButtonPress, Stamp(Now()));
    Offer(W, QStringLiteral("1"));
    PastGuard();
    Mouse(Button, QEvent::MouseButtonRelease, Stamp(Now()));
    EXPECT_EQ(Received(), 0u);
    W.ClearTask({Kiosk.get(), QStringLiteral("1")});

    const qint64 Shown = Offer(W, QStringLiteral("2"));
    Mouse(Button, QEvent::MouseButtonPress, Stamp(Shown + 1));
    Mouse(Button, QEvent::MouseButtonRelease, Stamp(Shown + 2));
    EXPECT_EQ(Received(), 0u);
    W.ClearTask({Kiosk.get(), QStringLiteral("2")});

    const qint64 Before = Now();
    Offer(W, QStringLiteral("3"));
    Stall(TFormAids::KEY_GUARD_MS + 300);
    Mouse(Button, QEvent::MouseButtonPress, Stamp(Before));
    Mouse(Button, QEvent::MouseButtonRelease, Stamp(Before + 60));
    EXPECT_EQ(Received(), 0u);
    ASSERT_NE(W.ActiveTask, nullptr);
    EXPECT_EQ(W.ActiveTask->Id, QStringLiteral("3"));

    Mouse(Button, QEvent::MouseButtonPress, Stamp(Now()));
    Mouse(Button, QEvent::MouseButtonRelease, Stamp(Now()));
    ASSERT_TRUE(WaitForReceived(1));
    EXPECT_EQ(Server.Bodies()[0],
              "{\"id\":\"3\",\"action\":\"accept\",\"operator_id\":\"17\"}\r\n");
}

// The decision controls come on display under a pointer that rests there: entering and moving
// over them is no click.
TEST_F(FreshActionTest, ControlsAppearingUnderARestingPointerDecideNothing) {
    TMainForm& W = Start("", false);
    Offer(W, QStringLiteral("1"));
    PastGuard();
    for (QWidget* Control : {static_cast<QWidget*>(Part<TText>(W, "AcceptText")),
                             static_cast<QWidget*>(Part<TRectangle>(W, "RejectRect"))}) {
        QEnterEvent Enter(QPointF(2, 2), QPointF(2, 2), Control->mapToGlobal(QPointF(2, 2)));
        QCoreApplication::sendEvent(Control, &Enter);
        Mouse(Control, QEvent::MouseMove, Stamp(Now()));
    }
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(Received(), 0u);
    EXPECT_NE(W.ActiveTask, nullptr);
}

// The plain console keeps its clicks (no guard: a click right after the display decides), but
// a click whose press came before the controls did decides nothing: pressed on an operator
// button before the task came, or made before and delivered after a stall.
TEST_F(FreshActionTest, ThePlainConsoleDecidesNoClickPressedBeforeTheControlsCame) {
    TMainForm& W = Start("[operator]\r\naids=0\r\n", true);
    ASSERT_EQ(W.FormAids, nullptr);
    QWidget* Button = ButtonCaptions(W)[0];
    Mouse(Button, QEvent::MouseButtonPress, Stamp(Now()));
    QThread::msleep(3); // a clock's tick apart: the press came first
    Offer(W, QStringLiteral("1"));
    Mouse(Button, QEvent::MouseButtonRelease, Stamp(Now()));
    EXPECT_EQ(Received(), 0u);
    ASSERT_EQ(W.Tasks.size(), 1u);

    W.ClearTask({Kiosk.get(), QStringLiteral("1")});
    const qint64 Before = Now();
    Offer(W, QStringLiteral("2"));
    Stall(300);
    Mouse(Button, QEvent::MouseButtonPress, Stamp(Before - 5));
    Mouse(Button, QEvent::MouseButtonRelease, Stamp(Before));
    EXPECT_EQ(Received(), 0u);
    ASSERT_EQ(W.Tasks.size(), 1u);

    // Right after the display, no stamp: the document's click.
    Click(Button);
    ASSERT_EQ(Received(), 1u);
    EXPECT_EQ(Server.Bodies()[0],
              "{\"id\":\"2\",\"action\":\"accept\",\"operator_id\":\"17\"}\r\n");
    Offer(W, QStringLiteral("3"));
    Mouse(Part<TText>(W, "RejectText"), QEvent::MouseButtonPress, Stamp(Now()));
    Mouse(Part<TText>(W, "RejectText"), QEvent::MouseButtonRelease, Stamp(Now()));
    ASSERT_EQ(Received(), 2u);
    EXPECT_EQ(Server.Bodies()[1], "{\"id\":\"3\",\"action\":\"reject\",\"operator_id\":\"\"}\r\n");
}

} // namespace
