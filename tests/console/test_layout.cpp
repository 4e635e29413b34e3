// The layout rule, the title strip and the window-state follow-up.

#include "console_test_support.h"

#include "console/widgets/callout_rectangle.h"
#include "console/widgets/circle.h"
#include "console/widgets/image.h"
#include "console/widgets/layout.h"
#include "console/widgets/rectangle.h"
#include "console/widgets/text.h"
#include "kiosk/kiosk.h"
#include "kiosk/kiosk_list.h"

#include <QEnterEvent>
#include <QTimer>

namespace {

// Checks where the main window puts its bands, photos, buttons, kiosk circles and title strip, and
// how it moves between normal, full-screen and minimised states. A test makes the window with
// MakeForm, changes its size, tasks or kiosks, lets the layout run through FormResize or the event
// loop, and then reads the controls' positions. Positions are floats worked out from the window's
// size, so they are compared within EPS, while colours and whole-pixel rectangles must match
// exactly. Kiosk and callout changes go through the window's host and may need the event loop, or
// a screen tick, before they show.
constexpr float EPS = 1e-3f;

// Adds nothing to ConsoleTest; it gives these tests their own suite name.
class LayoutTest : public ConsoleTest {};

TEST_F(LayoutTest, DesignSizeFigures) {
    TMainForm& W = MakeForm();
    W.AddTask(MakeTask(QStringLiteral("1")));
    ASSERT_TRUE(PhotosSettled(W));
    ASSERT_EQ(W.size(), QSize(732, 512));
    EXPECT_NEAR(Part<TLayout>(W, "TopLayout")->Height(), 51.2f, EPS);
    EXPECT_NEAR(Part<TLayout>(W, "CenterLayout")->Height(), 358.4f, EPS);
    EXPECT_NEAR(Part<TLayout>(W, "BottomLayout")->Height(), 51.2f, EPS);
    EXPECT_NEAR(Part<TRectangle>(W, "CameraRectangle")->Width(), 268.8f, EPS);
    EXPECT_NEAR(Part<TRectangle>(W, "CameraRectangle")->Height(), 358.4f, EPS);
    EXPECT_NEAR(Part<TRectangle>(W, "PassportRectangle")->Width(), 268.8f, EPS);
    EXPECT_NEAR(Part<TLayout>(W, "CenterLayout")->Width(), 564.48f, EPS);
    // Centred.
    EXPECT_NEAR(Part<TLayout>(W, "CenterLayout")->Left(), (732 - 564.48f) / 2, EPS);
    EXPECT_NEAR(Part<TLayout>(W, "CenterLayout")->Top(), 76.8f, EPS);
    EXPECT_NEAR(Part<TRectangle>(W, "AcceptRect")->Width(), 352.56f, EPS);
    EXPECT_NEAR(Part<TRectangle>(W, "RejectRect")->Width(), 352.56f, EPS);
    EXPECT_NEAR(Part<TRectangle>(W, "AcceptRect")->Left(), 0.0f, EPS);
    EXPECT_NEAR(Part<TRectangle>(W, "RejectRect")->Left() -
                    (Part<TRectangle>(W, "AcceptRect")->Left() +
                     Part<TRectangle>(W, "AcceptRect")->Width()),
                26.88f, EPS);
    EXPECT_NEAR(Part<TText>(W, "AcceptText")->FontSize(), 12.8f, EPS);
    EXPECT_NEAR(Part<TText>(W, "RejectText")->FontSize(), 12.8f, EPS);
    EXPECT_NEAR(Part<TText>(W, "NameText")->FontSize(), 17.92f, EPS);
    // The passport frame stands at the right of the centre band.
    EXPECT_NEAR(Part<TRectangle>(W, "PassportRectangle")->Left(), 564.48f - 268.8f, EPS);
    // The photos fill their frames.
    EXPECT_EQ(Part<TImage>(W, "CameraImage")->geometry(),
              Part<TRectangle>(W, "CameraRectangle")->rect());
}

TEST_F(LayoutTest, AnySizeKeepsTheBands) {
    TMainForm& W = MakeForm();
    for (QSize Size :
         {QSize(800, 600), QSize(1024, 768), QSize(333, 517), QSize(1920, 1080), QSize(200, 101)}) {
        W.resize(Size);
        W.FormResize(&W);
        const float H = Size.height();
        EXPECT_NEAR(Part<TLayout>(W, "TopLayout")->Height(), 0.1f * H, EPS)
            << Size.width() << "x" << H;
        EXPECT_NEAR(Part<TLayout>(W, "CenterLayout")->Height(), 0.7f * H, EPS);
        EXPECT_NEAR(Part<TLayout>(W, "BottomLayout")->Height(), 0.1f * H, EPS);
        EXPECT_NEAR(Part<TLayout>(W, "BottomLayout")->Top(), 0.9f * H, EPS);
        EXPECT_NEAR(Part<TRectangle>(W, "CameraRectangle")->Width(), 0.75f * 0.7f * H, 2 * EPS);
        EXPECT_NEAR(Part<TRectangle>(W, "AcceptRect")->Width(),
                    (Size.width() / 2) - 0.05f * Part<TRectangle>(W, "CameraRectangle")->Width(),
                    EPS);
    }
}

// Circles made in a batch (a fleet's list read at start) are placed by the window itself, each
// at its place in the row, without a layout asked from outside.
TEST_F(LayoutTest, CirclesMadeTogetherAreEachPlacedInTheRow) {
    TMainForm& W = MakeForm();
    constexpr int COUNT = 40;
    std::vector<std::shared_ptr<TKiosk>> Kiosks;
    for (int I = 0; I < COUNT; ++I) {
        Kiosks.push_back(std::make_shared<TKiosk>(W.Host()));
        W.Kiosks->Add(Kiosks.back());
    }
    ASSERT_TRUE(WaitFor([&] { return CirclesOf(W).size() == COUNT; }));
    QCoreApplication::processEvents();
    const float Size = 0.04f * W.frameGeometry().height();
    for (int I : {0, 1, COUNT / 2, COUNT - 1}) {
        SCOPED_TRACE(I);
        TCircle* C = CirclesOf(W).at(Kiosks[I]->Circle);
        EXPECT_NEAR(C->Width(), Size, EPS);
        EXPECT_NEAR(C->Left(), (1.25f * I + 0.5f) * Size, EPS);
        EXPECT_NEAR(C->Top() + C->Height(), Part<TLayout>(W, "BottomLayout")->Height(), EPS);
    }
    // One more kiosk later on takes the next place.
    Kiosks.push_back(std::make_shared<TKiosk>(W.Host()));
    W.Kiosks->Add(Kiosks.back());
    ASSERT_TRUE(WaitFor([&] { return CirclesOf(W).size() == COUNT + 1; }));
    QCoreApplication::processEvents();
    EXPECT_NEAR(CirclesOf(W).at(Kiosks.back()->Circle)->Left(), (1.25f * COUNT + 0.5f) * Size, EPS);
}

TEST_F(LayoutTest, ThreeKioskCirclesInARow) {
    TMainForm& W = MakeForm();
    std::vector<std::shared_ptr<TKiosk>> Kiosks;
    for (int I = 0; I < 3; ++I) {
        Kiosks.push_back(std::make_shared<TKiosk>(W.Host()));
        W.Kiosks->Add(Kiosks.back());
    }
    ASSERT_TRUE(WaitFor([&] { return CirclesOf(W).size() == 3; }));
    W.FormResize(&W);
    const float Size = 0.04f * W.frameGeometry().height();
    const float Lefts[] = {0.5f, 1.75f, 3.0f};
    for (int I = 0; I < 3; ++I) {
        TCircle* C = CirclesOf(W).at(Kiosks[I]->Circle);
        EXPECT_NEAR(C->Width(), Size, EPS);
        EXPECT_NEAR(C->Height(), Size, EPS);
        EXPECT_NEAR(C->Left(), Lefts[I] * Size, EPS);
        EXPECT_NEAR(C->Top() + C->Height(), Part<TLayout>(W, "BottomLayout")->Height(), EPS);
        EXPECT_EQ(C->FillColor(), 0xFF696969u);
        EXPECT_EQ(C->StrokeThickness(), 0.0f);
    }
    EXPECT_EQ(Part<TText>(W, "CalloutText")->Text(),
              QStringLiteral("Заканчиваются карточки в киоске"));
    // Colours and the callout arrive through the host.
    W.Host()->SetKioskState(Kiosks[1]->Circle, TKioskState::TaskReceived);
    W.Host()->PlaceCalloutUnder(Kiosks[2]->Circle);
    QCoreApplication::processEvents();
    EXPECT_EQ(CirclesOf(W).at(Kiosks[1]->Circle)->FillColor(), 0xFFFFFF00u);
    TCircle* Third = CirclesOf(W).at(Kiosks[2]->Circle);
    EXPECT_NEAR(Part<TCalloutRectangle>(W, "CalloutRect")->Left(), Third->Left(), EPS);
    EXPECT_NEAR(Part<TCalloutRectangle>(W, "CalloutRect")->Top(),
                Third->Top() + Third->Height() + 1, EPS);
    EXPECT_FALSE(Part<TCalloutRectangle>(W, "CalloutRect")->isVisibleTo(&W));
    // Asked again under the same circle, the host lets the window be; a new layout takes the
    // callout along to the circle's new place.
    W.Host()->PlaceCalloutUnder(Kiosks[2]->Circle);
    W.resize(W.width() + 300, W.height() + 200);
    W.FormResize(&W);
    QCoreApplication::processEvents();
    EXPECT_NEAR(Part<TCalloutRectangle>(W, "CalloutRect")->Left(), Third->Left(), EPS);
    EXPECT_NEAR(Part<TCalloutRectangle>(W, "CalloutRect")->Top(),
                Third->Top() + Third->Height() + 1, EPS);
    // A move with no colour beside it is carried out at the window's next screen tick.
    W.Host()->PlaceCalloutUnder(Kiosks[0]->Circle);
    W.ScreenUpdateTimerTimer(Part<QTimer>(W, "ScreenUpdateTimer"));
    TCircle* First = CirclesOf(W).at(Kiosks[0]->Circle);
    EXPECT_NEAR(Part<TCalloutRectangle>(W, "CalloutRect")->Left(), First->Left(), EPS);
    EXPECT_NEAR(Part<TCalloutRectangle>(W, "CalloutRect")->Top(),
                First->Top() + First->Height() + 1, EPS);
}

TEST_F(LayoutTest, TwoOperatorButtonsShareTheCentreBand) {
    WriteFile(QStringLiteral("windows.json"),
              "{\"windows\":[{\"id\":0,\"active\":true,\"operator_id\":\"1\",\"operator_name\":"
              "\"A\"},{\"id\":1,\"active\":false}]}");
    TMainForm& W = MakeForm();
    ASSERT_TRUE(W.UsesOperatorButtons());
    ASSERT_EQ(ButtonCaptions(W).size(), 2);
    W.AddTask(MakeTask(QStringLiteral("1")));
    ASSERT_TRUE(PhotosSettled(W));
    EXPECT_NEAR(Part<TLayout>(W, "CenterLayout")->Height(), 358.4f, EPS);
    EXPECT_NEAR(Part<TRectangle>(W, "CameraRectangle")->Width(), 268.8f, EPS);
    auto* First = static_cast<TRectangle*>(ButtonCaptions(W)[0]->parentWidget());
    auto* Second = static_cast<TRectangle*>(ButtonCaptions(W)[1]->parentWidget());
    EXPECT_NEAR(First->Height(), 165.76f, EPS);
    EXPECT_NEAR(Second->Height(), 165.76f, EPS);
    EXPECT_NEAR(Second->Top() - First->Top(), 192.64f, EPS);
    EXPECT_NEAR(Part<TLayout>(W, "CenterLayout")->Left(), 732 - 564.48f - 26.88f, EPS);
    EXPECT_NEAR(Part<TLayout>(W, "CenterLayout")->Top(), 76.8f, EPS);
    EXPECT_NEAR(Part<TLayout>(W, "LeftLayout")->Width(), 732 - 564.48f - 2 * 26.88f, EPS);
    // The buttons start at the centre band's top and end at its bottom.
    EXPECT_NEAR(Part<TLayout>(W, "LeftLayout")->Top() + First->Top(),
                Part<TLayout>(W, "CenterLayout")->Top(), EPS);
    EXPECT_NEAR(
        Part<TLayout>(W, "LeftLayout")->Top() + Second->Top() + Second->Height(),
        Part<TLayout>(W, "CenterLayout")->Top() + Part<TLayout>(W, "CenterLayout")->Height(), EPS);
    EXPECT_NEAR(First->Width(), Part<TLayout>(W, "LeftLayout")->Width(), EPS);
    EXPECT_NEAR(ButtonCaptions(W)[0]->FontSize(), 12.8f, EPS);
    // The caption fills its button inside a padding of 5.
    EXPECT_NEAR(ButtonCaptions(W)[0]->Left(), 5.0f, EPS);
    EXPECT_NEAR(ButtonCaptions(W)[0]->Top(), 5.0f, EPS);
    EXPECT_NEAR(ButtonCaptions(W)[0]->Width(), First->Width() - 10, EPS);
    EXPECT_NEAR(ButtonCaptions(W)[0]->Height(), First->Height() - 10, EPS);
    // The accept button is never shown; the reject button is 1.1 photo widths at the right.
    EXPECT_FALSE(Part<TRectangle>(W, "AcceptRect")->isVisibleTo(&W));
    EXPECT_TRUE(Part<TRectangle>(W, "RejectRect")->isVisibleTo(&W));
    EXPECT_NEAR(Part<TRectangle>(W, "RejectRect")->Width(), 295.68f, EPS);
    EXPECT_NEAR(Part<TRectangle>(W, "RejectRect")->Left() +
                    Part<TRectangle>(W, "RejectRect")->Width(),
                732.0f, EPS);
    // Active: white on light sea green; empty: light grey on dim grey.
    EXPECT_EQ(ButtonCaptions(W)[0]->FontColor(), TMainForm::BUTTON_ACTIVE_TEXT);
    EXPECT_EQ(First->FillColor(), TMainForm::BUTTON_ACTIVE_FILL);
    EXPECT_EQ(ButtonCaptions(W)[1]->FontColor(), TMainForm::BUTTON_IDLE_TEXT);
    EXPECT_EQ(Second->FillColor(), TMainForm::BUTTON_IDLE_FILL);
    W.ClearTask({nullptr, QStringLiteral("1")});
    EXPECT_EQ(ButtonCaptions(W)[0]->FontColor(), TMainForm::BUTTON_IDLE_TEXT);
    EXPECT_EQ(First->FillColor(), TMainForm::BUTTON_IDLE_FILL);
}

TEST_F(LayoutTest, TitleStripIconsAndHoverColours) {
    TMainForm& W = MakeForm();
    Part<TTitleStrip>(W, "TopRectangle")->SetVisible(true);
    EXPECT_EQ(Part<TTitleStrip>(W, "TopRectangle")->FillColor(), TMainForm::STRIP_FILL);
    EXPECT_EQ(Part<TTitleStrip>(W, "TopRectangle")->StrokeColor(), TMainForm::STRIP_FILL);
    EXPECT_NEAR(Part<TTitleStrip>(W, "TopRectangle")->Height(), 30.0f, EPS);
    EXPECT_NEAR(Part<TTitleStrip>(W, "TopRectangle")->Width(), 732.0f, EPS);
    // Left to right: minimise, restore, close; close at the right edge.
    EXPECT_NEAR(Part<TRectangle>(W, "IconRect3")->Left() + 46, 732.0f, EPS);
    EXPECT_NEAR(Part<TRectangle>(W, "IconRect2")->Left() + 46,
                Part<TRectangle>(W, "IconRect3")->Left(), EPS);
    EXPECT_NEAR(Part<TRectangle>(W, "IconRect1")->Left() + 46,
                Part<TRectangle>(W, "IconRect2")->Left(), EPS);
    EXPECT_EQ(Part<TImage>(W, "IconImage1")->geometry(), QRect(17, 9, 12, 12));
    // The name moves below the strip.
    EXPECT_NEAR(Part<TText>(W, "NameText")->Top(), 30.0f, EPS);

    struct THover {
        TControl* Sender;
        TRectangle* Rect;
        quint32 Colour;
    } Cases[] = {
        {Part<TRectangle>(W, "IconRect1"), Part<TRectangle>(W, "IconRect1"), TMainForm::ICON_HOVER},
        {Part<TImage>(W, "IconImage2"), Part<TRectangle>(W, "IconRect2"), TMainForm::ICON_HOVER},
        {Part<TRectangle>(W, "IconRect3"), Part<TRectangle>(W, "IconRect3"),
         TMainForm::CLOSE_HOVER}};
    for (const THover& C : Cases) {
        QEnterEvent Enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QCoreApplication::sendEvent(C.Sender, &Enter);
        if (C.Sender != C.Rect) {
            W.IconRect1MouseEnter(C.Sender);
        }
        EXPECT_EQ(C.Rect->FillColor(), C.Colour) << C.Rect->objectName().toStdString();
        QEvent Leave(QEvent::Leave);
        QCoreApplication::sendEvent(C.Rect, &Leave);
        EXPECT_EQ(C.Rect->FillColor(), TMainForm::STRIP_FILL);
    }
}

TEST_F(LayoutTest, MaximisedBecomesFullScreenAndTheStripFollowsTheMouse) {
    TMainForm& W = MakeForm();
    W.setGeometry(100, 120, 700, 500);
    W.show();
    ASSERT_TRUE(WaitFor([&] { return W.isVisible(); }));
    W.FormResize(&W);
    ASSERT_TRUE(WaitFor([&] { return !Part<QTimer>(W, "FormStateTimer")->isActive(); }));
    // Not maximised: the strip stays hidden at the top edge.
    W.FormMouseMove(&W, Qt::NoModifier, 5, 0);
    EXPECT_FALSE(Part<TTitleStrip>(W, "TopRectangle")->isVisibleTo(&W));
    EXPECT_EQ(W.SavedBounds(), QRect(0, 0, 0, 0));

    W.showMaximized();
    EXPECT_TRUE(WaitFor([&] {
        return (W.windowState() & Qt::WindowFullScreen) &&
               (W.windowFlags() & Qt::FramelessWindowHint);
    }));
    EXPECT_EQ(W.SavedBounds(), QRect(100, 120, 700, 500));
    W.FormMouseMove(&W, Qt::NoModifier, 5, 30);
    EXPECT_TRUE(Part<TTitleStrip>(W, "TopRectangle")->isVisibleTo(&W));
    W.FormMouseMove(&W, Qt::NoModifier, 5, 31);
    EXPECT_FALSE(Part<TTitleStrip>(W, "TopRectangle")->isVisibleTo(&W));

    // A double click on the strip restores, as the restore button does.
    W.FormMouseMove(&W, Qt::NoModifier, 5, 0);
    ASSERT_TRUE(Part<TTitleStrip>(W, "TopRectangle")->isVisibleTo(&W));
    QMouseEvent Double(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                       Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Part<TTitleStrip>(W, "TopRectangle"), &Double);
    EXPECT_FALSE(Part<TTitleStrip>(W, "TopRectangle")->isVisibleTo(&W));
    EXPECT_TRUE(WaitFor([&] { return !W.IsMaximized(); }));
    EXPECT_FALSE(W.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(WaitFor([&] { return W.geometry() == QRect(100, 120, 700, 500); }));

    // Moved and maximised again: restore still returns to the bounds of the first time.
    W.setGeometry(40, 50, 600, 400);
    ASSERT_TRUE(WaitFor([&] { return W.geometry() == QRect(40, 50, 600, 400); }));
    W.FormResize(&W);
    ASSERT_TRUE(WaitFor([&] { return !Part<QTimer>(W, "FormStateTimer")->isActive(); }));
    W.showMaximized();
    ASSERT_TRUE(WaitFor([&] { return (W.windowState() & Qt::WindowFullScreen) != 0; }));
    W.IconRect2Click(Part<TRectangle>(W, "IconRect2"));
    EXPECT_TRUE(WaitFor([&] { return W.geometry() == QRect(100, 120, 700, 500); }));

    // Minimise from the strip.
    W.showMaximized();
    ASSERT_TRUE(WaitFor([&] { return (W.windowState() & Qt::WindowFullScreen) != 0; }));
    W.IconRect1Click(Part<TImage>(W, "IconImage1"));
    EXPECT_TRUE(WaitFor([&] { return W.isMinimized(); }));
    EXPECT_FALSE(W.windowFlags() & Qt::FramelessWindowHint);
}

TEST_F(LayoutTest, CloseFromTheStripClosesTheWindow) {
    TMainForm& W = MakeForm();
    W.show();
    QMouseEvent Press(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent Release(QEvent::MouseButtonRelease, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Part<TImage>(W, "IconImage3"), &Press);
    QCoreApplication::sendEvent(Part<TImage>(W, "IconImage3"), &Release);
    EXPECT_TRUE(W.IsClosed());
    EXPECT_FALSE(W.isVisible());
    EXPECT_TRUE(WaitFor([] { return ExecuteThread == nullptr || ExecuteThread->Terminated(); }));
}

} // namespace
