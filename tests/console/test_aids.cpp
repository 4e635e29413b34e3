// The operator aids in the window: the verdict word, keys, zoom, the queue strip and the
// journal, each with the aids on, and nothing of them with "aids=0".

#include "console_test_support.h"

#include "console/decision_poster.h"
#include "console/form_aids.h"

#include "console/operator_keys.h"
#include "console/queue_strip.h"
#include "console/widgets/circle.h"
#include "console/widgets/image.h"
#include "console/widgets/layout.h"
#include "console/widgets/rectangle.h"
#include "console/widgets/text.h"
#include "kiosk/kiosk.h"
#include "kiosk/kiosk_list.h"
#include "kiosk/kiosk_test_support.h"

#include <QDate>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QTimer>
#include <QWheelEvent>

#include <chrono>
#include <cmath>
#include <thread>

namespace {

// WCAG 2 relative luminance and contrast ratio of two opaque ARGB colours.
double Luminance(quint32 Argb) {
    auto Channel = [](int Value) {
        const double C = Value / 255.0;
        return C <= 0.03928 ? C / 12.92 : std::pow((C + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * Channel((Argb >> 16) & 0xFF) + 0.7152 * Channel((Argb >> 8) & 0xFF) +
           0.0722 * Channel(Argb & 0xFF);
}
double Contrast(quint32 A, quint32 B) {
    const double La = Luminance(A), Lb = Luminance(B);
    return (std::max(La, Lb) + 0.05) / (std::min(La, Lb) + 0.05);
}

class AidsTest : public OperatorConsoleTest {
protected:
    TMainForm& Start(const QString& KioskUrl, const QByteArray& Settings = QByteArray()) {
        if (!Settings.isEmpty()) {
            WriteFile(QStringLiteral("tolmar_facematch.ini"), Settings);
        }
        TMainForm& W = MakeForm();
        Kiosk = std::make_shared<TKiosk>(W.Host());
        Kiosk->Name = QStringLiteral("Киоск 1");
        Kiosk->URL = KioskUrl;
        W.Kiosks->Add(Kiosk);
        EXPECT_TRUE(WaitFor([&] { return CirclesOf(W).size() == 1; }));
        return W;
    }
    void Offer(TMainForm& W, const QString& Id, bool Matched = true) {
        auto Task = MakeTask(Id, Matched);
        Task->Kiosk = Kiosk.get();
        W.AddTask(std::move(Task));
        EXPECT_TRUE(PhotosSettled(W));
    }

    KioskTest::TTestServer Server;
    std::shared_ptr<TKiosk> Kiosk;
};

TEST(VerdictColours, TheWordPassesWcagAaOnBothFills) {
    for (quint32 Fill : {TMainForm::FILL_MATCHED, TMainForm::FILL_NOT_MATCHED}) {
        EXPECT_GE(Contrast(TFormAids::VERDICT_TEXT, Fill), 4.5) << std::hex << Fill;
    }
}

TEST_F(AidsTest, VerdictWordStandsBesideTheNameAndFollowsTheTask) {
    TMainForm& W = Start(Server.Url());
    ASSERT_NE(W.FormAids->VerdictText, nullptr);
    EXPECT_FALSE(W.FormAids->VerdictText->isVisible());
    W.show();
    Offer(W, QStringLiteral("1"), true);
    Offer(W, QStringLiteral("2"), false);
    EXPECT_TRUE(W.FormAids->VerdictText->isVisible());
    EXPECT_EQ(W.FormAids->VerdictText->Text(), QStringLiteral("✓ совпадение"));
    // To the right of the name's text, within the top band and the window.
    const QRect Verdict = W.FormAids->VerdictText->geometry();
    EXPECT_GT(Verdict.left(), W.width() / 2);
    EXPECT_LE(Verdict.right(), W.width());
    EXPECT_LE(Verdict.bottom(), qRound(Part<TLayout>(W, "TopLayout")->Height()));
    W.ClearTask({Kiosk.get(), QStringLiteral("1")});
    EXPECT_EQ(W.FormAids->VerdictText->Text(), QStringLiteral("✗ нет совпадения"));
    W.ClearTask({Kiosk.get(), QStringLiteral("2")});
    EXPECT_FALSE(W.FormAids->VerdictText->isVisible());
}

TEST_F(AidsTest, AidsOffMakesNoneOfTheirControls) {
    TMainForm& W = Start(Server.Url(), "[operator]\r\naids=0\r\n");
    EXPECT_FALSE(W.Aids.Enabled);
    EXPECT_EQ(W.FormAids, nullptr);
    Offer(W, QStringLiteral("1"));
    EXPECT_EQ(Part<TLayout>(W, "TopLayout")->findChildren<TText*>().size(), 1); // NameText alone
}

// A key press as the keyboard delivers it to the window.
void Press(QWidget* Window, int Key, quint32 ScanCode, bool AutoRepeat = false,
           Qt::KeyboardModifiers Modifiers = Qt::NoModifier) {
    QKeyEvent Event(QEvent::KeyPress, Key, Modifiers, ScanCode, 0, 0, QString(), AutoRepeat);
    QCoreApplication::sendEvent(Window, &Event);
}

TEST(OperatorKeys, PhysicalKeysWhateverTheLayout) {
    using OperatorKeys::TAction;
    struct TCase {
        quint32 ScanCode;
        int Key;
        TAction Action;
        int Button;
    };
    const TCase Cases[] = {
        {38, Qt::Key_A, TAction::Accept, -1},
        {38, 0x0424, TAction::Accept, -1}, // Ф in the Russian layout
        {27, 0x041A, TAction::Reject, -1}, // К
        {27, Qt::Key_R, TAction::Reject, -1},
        {38, Qt::Key_Q, TAction::Accept, -1}, // the physical key wins over a French layout
        {24, Qt::Key_A, TAction::None, -1},   // A where Q is (AZERTY): not the accept key
        {10, Qt::Key_1, TAction::OperatorButton, 0},
        {18, Qt::Key_9, TAction::OperatorButton, 8},
        {10, Qt::Key_Exclam, TAction::OperatorButton, 0}, // with Shift
        {87, Qt::Key_End, TAction::OperatorButton, 0},    // keypad 1, Num Lock off
        {81, Qt::Key_9, TAction::OperatorButton, 8},      // keypad 9
        {19, Qt::Key_0, TAction::ResetZoom, -1},
        {90, Qt::Key_Insert, TAction::ResetZoom, -1}, // keypad 0
        {0, Qt::Key_A, TAction::Accept, -1},          // no native code: the Qt key decides
        {0, 0x0424, TAction::Accept, -1},
        {0, 0x041A, TAction::Reject, -1},
        {0, Qt::Key_5, TAction::OperatorButton, 4},
        {0, Qt::Key_0, TAction::ResetZoom, -1},
        {0, Qt::Key_B, TAction::None, -1},
        {36, Qt::Key_Return, TAction::None, -1},
    };
    for (const TCase& C : Cases) {
        const OperatorKeys::TCommand Got = OperatorKeys::Command(C.ScanCode, C.Key);
        EXPECT_EQ(Got.Action, C.Action) << C.ScanCode << " " << C.Key;
        if (C.Action == TAction::OperatorButton) {
            EXPECT_EQ(Got.Button, C.Button) << C.ScanCode;
        }
    }
}

TEST_F(AidsTest, KeysDecideAsTheClicksWouldAfterTheGuard) {
    TMainForm& W = Start(Server.Url());
    Offer(W, QStringLiteral("1"));
    Offer(W, QStringLiteral("2"));
    Offer(W, QStringLiteral("3"));
    // Within the guard a key decides nothing (the task stays on display).
    Press(&W, 0x0424, 38);
    EXPECT_EQ(W.Shown().Task()->Id, QStringLiteral("1"));
    PastGuard();
    // Held keys and keys with Ctrl decide nothing either.
    Press(&W, Qt::Key_A, 38, true);
    EXPECT_EQ(W.Shown().Task()->Id, QStringLiteral("1"));
    Press(&W, Qt::Key_A, 38, false, Qt::ControlModifier);
    EXPECT_EQ(W.Shown().Task()->Id, QStringLiteral("1"));
    EXPECT_TRUE(Server.Bodies().empty());
    // Ф (A's key in the Russian layout) accepts with the operator found at start-up.
    Press(&W, 0x0424, 38);
    // Posted away from the window: it arrives a moment later.
    ASSERT_TRUE(WaitFor([&] { return Server.Bodies().size() >= 1u; }));
    ASSERT_EQ(Server.Bodies().size(), 1u);
    EXPECT_EQ(Server.Bodies()[0], "{\"id\":\"1\",\"action\":\"accept\",\"operator_id\":\"5\"}\r\n");
    // The next task came on display at once: a second press right after decides nothing.
    Press(&W, Qt::Key_R, 27);
    EXPECT_EQ(Server.Bodies().size(), 1u);
    PastGuard();
    Press(&W, 0x041A, 27);
    // Posted away from the window: it arrives a moment later.
    ASSERT_TRUE(WaitFor([&] { return Server.Bodies().size() >= 2u; }));
    ASSERT_EQ(Server.Bodies().size(), 2u);
    EXPECT_EQ(Server.Bodies()[1], "{\"id\":\"2\",\"action\":\"reject\",\"operator_id\":\"\"}\r\n");
    // Digits mean nothing without operator buttons.
    PastGuard();
    Press(&W, Qt::Key_1, 10);
    EXPECT_EQ(Server.Bodies().size(), 2u);
    // The key labels stand on the buttons.
    ASSERT_EQ(W.FormAids->KeyLabels.size(), 2);
    EXPECT_EQ(W.FormAids->KeyLabels[0]->Text(), QStringLiteral("A"));
    EXPECT_EQ(W.FormAids->KeyLabels[0]->parentWidget(), Part<TText>(W, "AcceptText"));
    EXPECT_EQ(W.FormAids->KeyLabels[1]->Text(), QStringLiteral("R"));
}

// Photos decoded away from the window come after the task: the guard counts from when they
// and the decision controls come on display, and the keys decide once it is over.
TEST_F(AidsTest, KeysDecideATaskWhosePhotosCameLater) {
    TMainForm& W = Start(Server.Url());
    auto Task = MakeTask(QStringLiteral("9"), true, TwoPhotos(3000, 3000, 40, 50));
    Task->Kiosk = Kiosk.get();
    W.AddTask(std::move(Task));
    Press(&W, Qt::Key_A, 38);
    ASSERT_TRUE(WaitFor([&] { return Part<TRectangle>(W, "RejectRect")->isVisibleTo(&W); }, 20000));
    Press(&W, Qt::Key_A, 38);
    EXPECT_TRUE(Server.Bodies().empty());
    PastGuard();
    Press(&W, Qt::Key_A, 38);
    // Posted away from the window: it arrives a moment later.
    ASSERT_TRUE(WaitFor([&] { return Server.Bodies().size() >= 1u; }));
    ASSERT_EQ(Server.Bodies().size(), 1u);
    EXPECT_EQ(Server.Bodies()[0], "{\"id\":\"9\",\"action\":\"accept\",\"operator_id\":\"5\"}\r\n");
}

TEST_F(AidsTest, DigitsAcceptAsTheirOperatorButtons) {
    WriteFile(QStringLiteral("windows.json"),
              "{\"windows\":[{\"id\":0,\"active\":true,\"operator_id\":\"17\","
              "\"operator_name\":\"Старший\"},{\"id\":1,\"active\":false},"
              "{\"id\":2,\"active\":true,\"operator_id\":\"7\",\"operator_name\":\"Другой\"}]}");
    TMainForm& W = Start(Server.Url());
    ASSERT_TRUE(W.UsesOperatorButtons());
    Offer(W, QStringLiteral("1"));
    Offer(W, QStringLiteral("2"));
    PastGuard();
    // Unassigned button 2, missing button 4, and A (no accept button here): nothing.
    Press(&W, Qt::Key_2, 11);
    Press(&W, Qt::Key_4, 13);
    Press(&W, Qt::Key_A, 38);
    EXPECT_TRUE(Server.Bodies().empty());
    // Keypad 3 is button 3.
    Press(&W, Qt::Key_PageDown, 89, false, Qt::KeypadModifier);
    // Posted away from the window: it arrives a moment later.
    ASSERT_TRUE(WaitFor([&] { return Server.Bodies().size() >= 1u; }));
    ASSERT_EQ(Server.Bodies().size(), 1u);
    EXPECT_EQ(Server.Bodies()[0], "{\"id\":\"1\",\"action\":\"accept\",\"operator_id\":\"7\"}\r\n");
    PastGuard();
    Press(&W, Qt::Key_1, 10);
    // Posted away from the window: it arrives a moment later.
    ASSERT_TRUE(WaitFor([&] { return Server.Bodies().size() >= 2u; }));
    ASSERT_EQ(Server.Bodies().size(), 2u);
    EXPECT_EQ(Server.Bodies()[1],
              "{\"id\":\"2\",\"action\":\"accept\",\"operator_id\":\"17\"}\r\n");
    QStringList Labels;
    for (TText* Label : W.FormAids->KeyLabels) {
        Labels.append(Label->Text());
    }
    EXPECT_EQ(Labels, (QStringList{"R", "1", "2", "3"}));
}

TEST_F(AidsTest, NoKeyDecidesATaskWithoutPhotosOrWithAidsOff) {
    TMainForm& W = Start(Server.Url());
    auto Task = MakeTask(QStringLiteral("9"), true, QStringLiteral("{\"images\":[]}"));
    Task->Kiosk = Kiosk.get();
    W.AddTask(std::move(Task));
    PastGuard();
    Press(&W, Qt::Key_A, 38);
    Press(&W, Qt::Key_R, 27);
    EXPECT_TRUE(Server.Bodies().empty());
    DestroyForm();

    TMainForm& Off = Start(Server.Url(), "[operator]\r\naids=0\r\n");
    Offer(Off, QStringLiteral("1"));
    PastGuard();
    Press(&Off, Qt::Key_A, 38);
    Press(&Off, Qt::Key_R, 27);
    EXPECT_TRUE(Server.Bodies().empty());
    EXPECT_EQ(Off.FormAids, nullptr);
}

TEST(QueueStrip, DurationsAndLevels) {
    EXPECT_EQ(TQueueStrip::Duration(0), QStringLiteral("0:00"));
    EXPECT_EQ(TQueueStrip::Duration(7999), QStringLiteral("0:07"));
    EXPECT_EQ(TQueueStrip::Duration(750000), QStringLiteral("12:30"));
    EXPECT_EQ(TQueueStrip::Duration(3723000), QStringLiteral("1:02:03"));
    EXPECT_EQ(TQueueStrip::Duration(-5), QStringLiteral("0:00"));
    using L = TQueueStrip::TLevel;
    struct TCase {
        qint64 Ms;
        L Level;
    };
    for (const TCase& C : {TCase{59999, L::Normal}, TCase{60000, L::Warn}, TCase{179999, L::Warn},
                           TCase{180000, L::Alarm}}) {
        EXPECT_EQ(TQueueStrip::LevelOf(C.Ms, 60, 180), C.Level) << C.Ms;
    }
}

// Whatever the strip's width, every word it says is drawn inside it: past a threshold the words
// grow ("— дольше 3 мин", in bold), and a narrow window must not cut that off.
TEST(QueueStrip, EveryWordFitsTheStripWhateverItsWidth) {
    EnsureApplication();
    struct TCase {
        int Width;
        qint64 ShownMs;
        bool Shrinks;
    };
    const TCase Cases[] = {
        {2000, 240000, false}, // wide: the set size
        {1200, 5000, false},   // an ordinary time fits
        {560, 240000, true},   // the operator's window at 1280 x 800 with the alarm's words
        {300, 240000, true},   {300, 5000, true},
    };
    for (const TCase& C : Cases) {
        TQueueStrip Strip;
        Strip.resize(C.Width, 30);
        Strip.SetFontSize(15);
        Strip.SetState(12, 3723000, C.ShownMs, 60, 180, 3);
        const double Pixels = Strip.DrawnFontSize();
        QFont Font(TText::CaptionFontFamily());
        Font.setPixelSize(static_cast<int>(Pixels));
        QFont Bold = Font;
        Bold.setBold(Strip.Level() != TQueueStrip::TLevel::Normal);
        const double Drawn =
            QFontMetricsF(Font).horizontalAdvance(Strip.QueueText() + QStringLiteral("  ·  ")) +
            QFontMetricsF(Bold).horizontalAdvance(Strip.TaskText());
        EXPECT_LE(Drawn, C.Width - 2 * TQueueStrip::ROUNDING) << C.Width << " " << C.ShownMs;
        EXPECT_EQ(Pixels < 15, C.Shrinks) << C.Width << " " << C.ShownMs;
        EXPECT_GE(Pixels, 1);
    }
}

TEST_F(AidsTest, QueueStripCountsTheWaitingAndColoursTheDisplayedTasksTime) {
    TMainForm& W = Start(Server.Url(), "[operator]\r\nwait_warn_s=10\r\nwait_alarm_s=20\r\n");
    qint64 Now = 1000000;
    W.Tasks.Clock = [&Now] { return Now; };
    W.show();
    ASSERT_NE(W.FormAids->QueueStrip, nullptr);
    EXPECT_FALSE(W.FormAids->QueueStrip->isVisible());
    Offer(W, QStringLiteral("1"));
    Now += 4000;
    Offer(W, QStringLiteral("2"));
    Now += 3000;
    Offer(W, QStringLiteral("3"));
    Now += 2000;
    W.FormAids->UpdateQueueStrip();
    EXPECT_TRUE(W.FormAids->QueueStrip->isVisible());
    EXPECT_EQ(W.FormAids->QueueStrip->QueueText(),
              QStringLiteral("В очереди за этим: 2, старшее ждёт 0:05"));
    EXPECT_EQ(W.FormAids->QueueStrip->TaskText(), QStringLiteral("это задание ждёт 0:09"));
    EXPECT_EQ(W.FormAids->QueueStrip->TaskColor(), TQueueStrip::TEXT);
    Now += 1000;
    W.FormAids->UpdateQueueStrip();
    EXPECT_EQ(W.FormAids->QueueStrip->TaskColor(), TQueueStrip::WARN_TEXT);
    Now += 10000;
    W.FormAids->UpdateQueueStrip();
    EXPECT_EQ(W.FormAids->QueueStrip->TaskColor(), TQueueStrip::ALARM_TEXT);
    // Deciding the first: the second is displayed with its own waiting time, counted from its
    // arrival.
    PastGuard();
    Click(Part<TText>(W, "AcceptText"));
    W.show();
    EXPECT_EQ(W.FormAids->QueueStrip->QueueText(),
              QStringLiteral("В очереди за этим: 1, старшее ждёт 0:13"));
    EXPECT_EQ(W.FormAids->QueueStrip->TaskText(),
              QStringLiteral("это задание ждёт 0:16 — дольше 10 с"));
    // It lies in the band between the photos and the buttons and covers none of the controls.
    const QRect Strip = W.FormAids->QueueStrip->geometry();
    EXPECT_GE(Strip.top(), qRound(Part<TLayout>(W, "CenterLayout")->Top() +
                                  Part<TLayout>(W, "CenterLayout")->Height()));
    EXPECT_LE(Strip.bottom(), qRound(W.height() - Part<TLayout>(W, "BottomLayout")->Height()));
    EXPECT_GT(Strip.height(), 5);
    // The timer keeps it current.
    EXPECT_TRUE(W.FormAids->QueueStripTimer->isActive());
    W.ClearTask({Kiosk.get(), QStringLiteral("2")});
    W.ClearTask({Kiosk.get(), QStringLiteral("3")});
    EXPECT_FALSE(W.FormAids->QueueStrip->isVisible());
}

void Wheel(QWidget* Control, QPointF At, int Delta) {
    QWheelEvent Event(At, Control->mapToGlobal(At), QPoint(), QPoint(0, Delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(Control, &Event);
}

void Mouse(QWidget* Control, QEvent::Type Type, QPointF At, Qt::MouseButton Button,
           Qt::MouseButtons Buttons) {
    QMouseEvent Event(Type, At, Control->mapToGlobal(At), Button, Buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(Control, &Event);
}

TEST(PhotoZoom, TheWheelZoomsAroundThePointerWithinOneToEight) {
    EnsureApplication();
    TImage Image;
    Image.resize(200, 100);
    QImage Picture(400, 200, QImage::Format_RGB32);
    Picture.fill(Qt::white);
    Image.SetPicture(Picture);
    Image.SetZoomable(true);
    EXPECT_EQ(Image.PictureRect(), QRectF(0, 0, 200, 100));
    // The picture's point under the pointer stays there.
    const QPointF At(150, 25);
    auto PointUnder = [&](QPointF P) {
        const QRectF R = Image.PictureRect();
        return QPointF((P.x() - R.left()) / R.width(), (P.y() - R.top()) / R.height());
    };
    const QPointF Before = PointUnder(At);
    Wheel(&Image, At, 120);
    EXPECT_DOUBLE_EQ(Image.View().Zoom, 1.25);
    EXPECT_NEAR(PointUnder(At).x(), Before.x(), 1e-9);
    EXPECT_NEAR(PointUnder(At).y(), Before.y(), 1e-9);
    for (int I = 0; I < 20; ++I) {
        Wheel(&Image, At, 120);
    }
    EXPECT_DOUBLE_EQ(Image.View().Zoom, TImage::MAX_ZOOM);
    // Never an edge inside the frame.
    QRectF R = Image.PictureRect();
    EXPECT_LE(R.left(), 0);
    EXPECT_GE(R.right(), 200);
    // Dragging pans by the pointer's way, no further than the picture's edge.
    const QPointF CentreBefore = Image.View().Centre;
    Mouse(&Image, QEvent::MouseButtonPress, QPointF(100, 50), Qt::LeftButton, Qt::LeftButton);
    Mouse(&Image, QEvent::MouseMove, QPointF(110, 50), Qt::NoButton, Qt::LeftButton);
    Mouse(&Image, QEvent::MouseButtonRelease, QPointF(110, 50), Qt::LeftButton, Qt::NoButton);
    EXPECT_NEAR(Image.View().Centre.x(), CentreBefore.x() - 10.0 / 1600, 1e-9);
    Mouse(&Image, QEvent::MouseButtonPress, QPointF(100, 50), Qt::LeftButton, Qt::LeftButton);
    Mouse(&Image, QEvent::MouseMove, QPointF(5000, 5000), Qt::NoButton, Qt::LeftButton);
    R = Image.PictureRect();
    EXPECT_DOUBLE_EQ(R.left(), 0);
    EXPECT_DOUBLE_EQ(R.top(), 0);
    Mouse(&Image, QEvent::MouseButtonRelease, QPointF(100, 50), Qt::LeftButton, Qt::NoButton);
    // Out again, never below 1x, centred.
    for (int I = 0; I < 30; ++I) {
        Wheel(&Image, At, -120);
    }
    EXPECT_EQ(Image.View(), TImage::TView());
    EXPECT_EQ(Image.PictureRect(), QRectF(0, 0, 200, 100));
    // Not zoomable: the wheel changes nothing.
    Image.SetZoomable(false);
    Wheel(&Image, At, 120);
    EXPECT_EQ(Image.View(), TImage::TView());
}

TEST_F(AidsTest, BothPhotosZoomTogetherAndTheNextTaskStartsAtOne) {
    TMainForm& W = Start(Server.Url());
    W.show();
    Offer(W, QStringLiteral("1"));
    Offer(W, QStringLiteral("2"));
    const QPointF At(Part<TImage>(W, "CameraImage")->width() / 3.0,
                     Part<TImage>(W, "CameraImage")->height() / 3.0);
    Wheel(Part<TImage>(W, "CameraImage"), At, 240);
    EXPECT_DOUBLE_EQ(Part<TImage>(W, "CameraImage")->View().Zoom, 1.5625);
    EXPECT_EQ(Part<TImage>(W, "PassportImage")->View().Zoom,
              Part<TImage>(W, "CameraImage")->View().Zoom);
    Mouse(Part<TImage>(W, "PassportImage"), QEvent::MouseButtonPress, QPointF(50, 50),
          Qt::LeftButton, Qt::LeftButton);
    Mouse(Part<TImage>(W, "PassportImage"), QEvent::MouseMove, QPointF(60, 60), Qt::NoButton,
          Qt::LeftButton);
    Mouse(Part<TImage>(W, "PassportImage"), QEvent::MouseButtonRelease, QPointF(60, 60),
          Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(Part<TImage>(W, "CameraImage")->View().Zoom, 1.5625);
    // Key 0 resets both; so does a double click.
    Press(&W, Qt::Key_0, 19);
    EXPECT_EQ(Part<TImage>(W, "CameraImage")->View(), TImage::TView());
    EXPECT_EQ(Part<TImage>(W, "PassportImage")->View(), TImage::TView());
    Wheel(Part<TImage>(W, "PassportImage"), At, 120);
    Mouse(Part<TImage>(W, "CameraImage"), QEvent::MouseButtonDblClick, At, Qt::LeftButton,
          Qt::LeftButton);
    EXPECT_EQ(Part<TImage>(W, "PassportImage")->View(), TImage::TView());
    // Zoomed, then decided: the next task starts at 1x.
    Wheel(Part<TImage>(W, "CameraImage"), At, 120);
    EXPECT_GT(Part<TImage>(W, "PassportImage")->View().Zoom, 1.0);
    PastGuard();
    Click(Part<TText>(W, "RejectText"));
    ASSERT_EQ(W.ActiveTask->Id, QStringLiteral("2"));
    EXPECT_EQ(Part<TImage>(W, "CameraImage")->View(), TImage::TView());
    EXPECT_EQ(Part<TImage>(W, "PassportImage")->View(), TImage::TView());
}

TEST_F(AidsTest, AidsOffPhotosDoNotZoom) {
    TMainForm& W = Start(Server.Url(), "[operator]\r\naids=0\r\n");
    W.show();
    Offer(W, QStringLiteral("1"));
    Wheel(Part<TImage>(W, "CameraImage"), QPointF(10, 10), 240);
    EXPECT_EQ(Part<TImage>(W, "CameraImage")->View(), TImage::TView());
}

TEST_F(AidsTest, CircleHoverTextComesFromTheKiosksThread) {
    TMainForm& W = Start(Server.Url());
    EXPECT_EQ(ExecuteThread->KioskOfflineS, 300);
    TKioskReachView OnLine;
    OnLine.Contacted = true;
    std::thread([&] { W.Host()->SetKioskReach(0, OnLine); }).join();
    EXPECT_TRUE(
        WaitFor([&] { return CirclesOf(W)[0]->toolTip() == QStringLiteral("Киоск 1\nНа связи"); }));
}

TEST_F(AidsTest, AidsOffWatchesNoKiosk) {
    Start(Server.Url(), "[operator]\r\naids=0\r\nkiosk_offline_s=5\r\n");
    EXPECT_LT(ExecuteThread->KioskOfflineS, 0);
}

// The journal's lines, each parsed.
QList<QJsonObject> JournalLines(const QString& Folder) {
    QList<QJsonObject> Lines;
    QFile File(Folder + QStringLiteral("/journal/") +
               QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) +
               QStringLiteral(".jsonl"));
    if (File.open(QIODevice::ReadOnly)) {
        const QByteArray Bytes = File.readAll();
        EXPECT_TRUE(Bytes.endsWith('\n'));
        EXPECT_FALSE(Bytes.contains('\r'));
        for (const QByteArray& Line : Bytes.split('\n')) {
            if (!Line.isEmpty()) {
                Lines.append(QJsonDocument::fromJson(Line).object());
            }
        }
    }
    return Lines;
}

TEST_F(AidsTest, JournalKeepsEachDecisionBeforeAndAfterItsPost) {
    TMainForm& W = Start(Server.Url());
    Offer(W, QStringLiteral("1"), true);
    Offer(W, QStringLiteral("2"), true);
    PastGuard();
    Click(Part<TText>(W, "AcceptText"));
    PastGuard();
    Click(Part<TText>(W, "RejectText"));
    // The third goes to a kiosk that is down.
    Kiosk->URL = QStringLiteral("http://127.0.0.1:1");
    Offer(W, QStringLiteral("3"), false);
    PastGuard();
    Click(Part<TText>(W, "RejectText"));
    // Posted away from the window, one after the other to the one kiosk: the first lines are
    // written at once, each second line when its post has ended.
    ASSERT_TRUE(WaitFor([&] { return JournalLines(Dir.path()).size() == 6; }, 20000));
    ASSERT_EQ(Server.Bodies().size(), 2u);
    QList<QJsonObject> Lines;
    for (const QJsonObject& Line : JournalLines(Dir.path())) {
        if (!Line.contains("post_ms")) {
            Lines.append(Line);
        }
    }
    ASSERT_EQ(Lines.size(), 3);
    for (int I = 2; I >= 0; --I) {
        for (const QJsonObject& Line : JournalLines(Dir.path())) {
            if (Line.contains("post_ms") && Line.value("task") == Lines[I].value("task")) {
                Lines.insert(I + 1, Line);
            }
        }
    }
    ASSERT_EQ(Lines.size(), 6);
    const QStringList Members = {"shown",  "decided", "task",          "kiosk", "operator_id",
                                 "action", "reason",  "kiosk_verdict", "posted"};
    struct TExpected {
        const char* Task;
        const char* Action;
        const char* OperatorId;
        bool Verdict;
        bool Posted;
    };
    // A rejection goes to the kiosk without an operator id; the journal names the console's
    // operator who rejected.
    const TExpected Expected[] = {{"1", "accept", "5", true, true},
                                  {"2", "reject", "5", true, true},
                                  {"3", "reject", "5", false, false}};
    for (int I = 0; I < 3; ++I) {
        const QJsonObject& Before = Lines[2 * I];
        const QJsonObject& After = Lines[2 * I + 1];
        QStringList Keys = Members;
        EXPECT_EQ(Before.keys(), [&] {
            auto K = Keys;
            K.sort();
            return K;
        }()) << I;
        EXPECT_EQ(Before.value("task").toString(), QString::fromLatin1(Expected[I].Task));
        EXPECT_EQ(Before.value("kiosk").toString(), QStringLiteral("Киоск 1"));
        EXPECT_EQ(Before.value("action").toString(), QString::fromLatin1(Expected[I].Action));
        EXPECT_EQ(Before.value("operator_id").toString(),
                  QString::fromLatin1(Expected[I].OperatorId));
        EXPECT_EQ(Before.value("kiosk_verdict").toBool(), Expected[I].Verdict);
        EXPECT_FALSE(Before.value("posted").toBool());
        EXPECT_EQ(After.value("posted").toBool(), Expected[I].Posted) << I;
        EXPECT_TRUE(After.value("post_ms").isDouble());
        EXPECT_EQ(After.contains("error"), !Expected[I].Posted);
        EXPECT_EQ(After.value("outcome").toString(),
                  QString::fromLatin1(Expected[I].Posted ? "delivered" : "failed"));
        EXPECT_EQ(After.value("http_status"),
                  Expected[I].Posted ? QJsonValue(200) : QJsonValue(QJsonValue::Null));
        EXPECT_EQ(After.value("decided"), Before.value("decided"));
        const QDateTime Shown =
            QDateTime::fromString(Before.value("shown").toString(), Qt::ISODateWithMs);
        const QDateTime Decided =
            QDateTime::fromString(Before.value("decided").toString(), Qt::ISODateWithMs);
        EXPECT_TRUE(Shown.isValid() && Decided.isValid());
        EXPECT_LE(Shown, Decided);
        // No photos and no customer name.
        EXPECT_FALSE(QJsonDocument(After).toJson().contains("Иванов"));
    }
    EXPECT_FALSE(Lines[5].value("error").toString().isEmpty());
}

// A kiosk that repeats its pending task at every fetch while its answer to the decision is
// still on its way: the task is not shown (and decidable) again meanwhile. Refused in the end,
// it does come back, and only the operator's one decision was posted.
TEST_F(AidsTest, ATaskRepeatedWhileItsDecisionIsUnderWayIsNotShownAgain) {
    const QByteArray TaskAnswer =
        QJsonDocument(QJsonObject{{"id", "17"}, {"name", "Иванов Иван"}, {"data", TwoPhotos()}})
            .toJson(QJsonDocument::Compact);
    Server.SetHung(true);
    Server.SetHandler(
        [this, TaskAnswer](const httplib::Request& Request, httplib::Response& Response) {
            if (Request.method == "POST") {
                Server.WaitWhileHung();
                Response.status = 503;
                Response.set_content("busy", "text/plain");
                return;
            }
            Response.set_content(TaskAnswer.toStdString(), "application/json");
        });
    TMainForm& W = Start(Server.Url());
    auto Poll = [this] {
        Kiosk->BeginPoll();
        Kiosk->GetTask();
        Kiosk->EndPoll();
    };
    auto Posts = [this] { return Server.Targets().count(QStringLiteral("/facematch")); };
    Poll();
    ASSERT_TRUE(WaitFor([&] { return W.ActiveTask != nullptr; }));
    ASSERT_TRUE(PhotosSettled(W));
    PastGuard();
    Click(Part<TText>(W, "RejectText"));
    ASSERT_TRUE(WaitFor([&] { return Posts() == 1; }));
    // The kiosk offers the same task again while it holds its answer.
    Poll();
    Poll();
    WaitFor([] { return false; }, 300);
    EXPECT_EQ(W.ActiveTask, nullptr);
    // Refused: the task gets its other chance, shown anew.
    Server.SetHung(false);
    ASSERT_TRUE(WaitFor([&] { return W.FormAids->Poster->Pending() == 0; }, 10000));
    Poll();
    ASSERT_TRUE(WaitFor([&] { return W.ActiveTask != nullptr; }));
    EXPECT_EQ(W.ActiveTask->Id, QStringLiteral("17"));
    EXPECT_EQ(Posts(), 1);
}

TEST_F(AidsTest, AJournalThatCannotBeWrittenStopsNoDecision) {
    WriteFile(QStringLiteral("journal"), "not a folder");
    TMainForm& W = Start(Server.Url());
    Offer(W, QStringLiteral("1"));
    Offer(W, QStringLiteral("2"));
    PastGuard();
    Click(Part<TText>(W, "AcceptText"));
    PastGuard();
    Click(Part<TText>(W, "AcceptText"));
    EXPECT_EQ(W.ActiveTask, nullptr);
    EXPECT_TRUE(WaitFor([&] {
        return Logged().filter(QStringLiteral("Ошибка записи журнала решений - ")).size() == 4;
    }));
    EXPECT_EQ(Server.Bodies().size(), 2u);
}

// Journal lines the folder still refuses as the window closes are tried once more, then
// counted in one technical line (the one that mails); a failure during the close itself is an
// ordinary line, so that the close mails once. Here the folder is taken away while the post is
// under way: its outcome's line, written during the close's wait, is the first to fail.
TEST_F(AidsTest, JournalLinesStillRefusedAtCloseAreCountedInOneTechnicalLine) {
    Server.SetHandler([](const httplib::Request&, httplib::Response& Response) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Response.set_content("{}", "application/json");
    });
    TMainForm& W = Start(Server.Url());
    Offer(W, QStringLiteral("1"));
    PastGuard();
    Click(Part<TText>(W, "AcceptText"));
    ASSERT_TRUE(QDir(Dir.path()).rename(QStringLiteral("journal"), QStringLiteral("away")));
    WriteFile(QStringLiteral("journal"), "not a folder");
    EXPECT_EQ(W.FormAids->Poster->Pending(), 1);
    Sink.Clear();
    DestroyForm();
    const QStringList Lines = Sink.Lines();
    EXPECT_EQ(Sink.Level(QStringLiteral("Ошибка записи журнала решений - ")), QStringLiteral("O"))
        << Lines.join('\n').toStdString();
    EXPECT_EQ(Lines.filter(QStringLiteral("[T] ")).size(), 1) << Lines.join('\n').toStdString();
    EXPECT_EQ(Sink.Level(QStringLiteral("Строки журнала решений не записаны, программа закрыта: "
                                        "1 - ")),
              QStringLiteral("T"))
        << Lines.join('\n').toStdString();
    // The first line is on disk; the second is not.
    EXPECT_EQ(ReadFile(QStringLiteral("away/") + QDate::currentDate().toString(Qt::ISODate) +
                       QStringLiteral(".jsonl"))
                  .count('\n'),
              1);
}

TEST_F(AidsTest, AidsOffKeepsNoJournal) {
    TMainForm& W = Start(Server.Url(), "[operator]\r\naids=0\r\n");
    Offer(W, QStringLiteral("1"));
    Click(Part<TText>(W, "AcceptText"));
    EXPECT_EQ(Server.Bodies().size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(Dir.filePath(QStringLiteral("journal"))));
}

} // namespace
