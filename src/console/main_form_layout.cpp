// The window's controls, the layout rule for any window size, and the title strip's handlers.
#include "console/main_form.h"

#include "console/operator_input.h"

#include "console/title_strip.h"
#include "console/widgets/callout_rectangle.h"
#include "console/widgets/circle.h"
#include "console/widgets/image.h"
#include "console/widgets/layout.h"
#include "console/widgets/media_player.h"
#include "console/widgets/rectangle.h"
#include "console/widgets/text.h"
#include "kiosk/kiosk.h"
#include "kiosk/kiosk_list.h"
#include "platform/http_client.h"

#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace {

// The centre band's share of the window's height, and a photo frame's width to its height.
constexpr double CENTER_BAND = 0.7;
constexpr double PHOTO_WIDTH_PER_HEIGHT = 0.75;

} // namespace

void TMainForm::CreateControls() {
    setObjectName(QStringLiteral("MainForm"));
    setMouseTracking(true);
    resize(732, 512);

    auto Named = [](auto* Control, const char* Name) {
        Control->setObjectName(QString::fromLatin1(Name));
        return Control;
    };
    const QString Caption = TText::CaptionFontFamily();

    ScreenUpdateText = Named(new TText(this), "ScreenUpdateText");

    BottomLayout = Named(new TLayout(this), "BottomLayout");
    BottomLayout->SetAlign(TAlignLayout::Bottom);
    AcceptRect = Named(new TRectangle(BottomLayout), "AcceptRect");
    AcceptRect->SetAlign(TAlignLayout::Left);
    AcceptRect->SetFillColor(0xFF20B2AA);
    AcceptRect->SetStrokeThickness(0);
    AcceptRect->SetRadii(5, 5);
    AcceptRect->SetCorners(TRectangle::TopRight);
    AcceptText = Named(new TText(AcceptRect), "AcceptText");
    AcceptText->SetAlign(TAlignLayout::Client);
    AcceptText->SetText(QStringLiteral("Подтвердить"));
    AcceptText->SetFontFamily(Caption);
    AcceptText->SetBold(true);
    AcceptText->SetFontColor(0xFFFFFFFF);
    RejectRect = Named(new TRectangle(BottomLayout), "RejectRect");
    RejectRect->SetAlign(TAlignLayout::Right);
    RejectRect->SetFillColor(0xFFCD5C5C);
    RejectRect->SetStrokeThickness(0);
    RejectRect->SetRadii(5, 5);
    RejectRect->SetCorners(TRectangle::TopLeft);
    RejectText = Named(new TText(RejectRect), "RejectText");
    RejectText->SetAlign(TAlignLayout::Client);
    RejectText->SetText(QStringLiteral("Отклонить"));
    RejectText->SetFontFamily(Caption);
    RejectText->SetBold(true);
    RejectText->SetFontColor(0xFFFFFFFF);
    // A click decides only when its press was a fresh action on the task on display.
    OperatorInput = new TOperatorInput(RejectRect, this);
    AcceptRect->SetOnClick(OperatorInput->Guarded([this](QObject* S) { AcceptRectClick(S); }));
    AcceptText->SetOnClick(OperatorInput->Guarded([this](QObject* S) { AcceptRectClick(S); }));
    RejectRect->SetOnClick(OperatorInput->Guarded([this](QObject* S) { RejectRectClick(S); }));
    RejectText->SetOnClick(OperatorInput->Guarded([this](QObject* S) { RejectRectClick(S); }));

    CenterLayout = Named(new TLayout(this), "CenterLayout");
    CenterLayout->SetAlign(TAlignLayout::Center);
    CameraRectangle = Named(new TRectangle(CenterLayout), "CameraRectangle");
    CameraRectangle->SetAlign(TAlignLayout::Left);
    CameraRectangle->SetRadii(5, 5);
    CameraImage = Named(new TImage(CameraRectangle), "CameraImage");
    CameraImage->SetAlign(TAlignLayout::Client);
    PassportRectangle = Named(new TRectangle(CenterLayout), "PassportRectangle");
    PassportRectangle->SetAlign(TAlignLayout::Right);
    PassportRectangle->SetRadii(5, 5);
    PassportImage = Named(new TImage(PassportRectangle), "PassportImage");
    PassportImage->SetAlign(TAlignLayout::Client);

    TopLayout = Named(new TLayout(this), "TopLayout");
    TopLayout->SetAlign(TAlignLayout::Top);
    TopRectangle = Named(new TTitleStrip(TopLayout), "TopRectangle");
    IconRect1 = TopRectangle->IconRect1;
    IconRect2 = TopRectangle->IconRect2;
    IconRect3 = TopRectangle->IconRect3;
    IconImage1 = TopRectangle->IconImage1;
    IconImage2 = TopRectangle->IconImage2;
    IconImage3 = TopRectangle->IconImage3;
    NameText = Named(new TText(TopLayout), "NameText");
    NameText->SetAlign(TAlignLayout::Client);
    NameText->SetFontFamily(Caption);
    NameText->SetBold(true);
    NameText->SetFontColor(0xFFFFFFFF);
    NameText->SetVertTextAlign(TText::TTextAlign::Trailing);
    NameText->SetOnMouseMove([this](QObject* S, Qt::KeyboardModifiers Shift, float X, float Y) {
        FormMouseMove(S, Shift, X, Y);
    });

    LeftLayout = Named(new TLayout(this), "LeftLayout");
    LeftLayout->SetAlign(TAlignLayout::Left);

    CalloutRect = Named(new TCalloutRectangle(this), "CalloutRect");
    CalloutRect->SetFillColor(0xFFF0FFF0);
    CalloutRect->SetRadii(5, 5);
    CalloutRect->SetPadding(QMarginsF(0, 10, 0, 0));
    CalloutRect->SetCallout(20, 10, 9);
    CalloutRect->SetShadow(3, 45, 0.3f, 0.6f);
    CalloutRect->SetSize(200, 50);
    CalloutText = Named(new TText(CalloutRect), "CalloutText");
    CalloutText->SetAlign(TAlignLayout::Client);

    FormStateTimer = new QTimer(this);
    FormStateTimer->setObjectName(QStringLiteral("FormStateTimer"));
    FormStateTimer->setInterval(1);
    connect(FormStateTimer, &QTimer::timeout, this,
            [this] { FormStateTimerTimer(FormStateTimer); });
    ScreenUpdateTimer = new QTimer(this);
    ScreenUpdateTimer->setObjectName(QStringLiteral("ScreenUpdateTimer"));
    ScreenUpdateTimer->setInterval(1000);
    connect(ScreenUpdateTimer, &QTimer::timeout, this,
            [this] { ScreenUpdateTimerTimer(ScreenUpdateTimer); });
    ScreenUpdateTimer->start();

    MediaPlayer = new TMediaPlayer(this);
    MediaPlayer->setObjectName(QStringLiteral("MediaPlayer"));

    ButtonPopupMenu = new QMenu(this);
    ButtonPopupMenu->setObjectName(QStringLiteral("ButtonPopupMenu"));
    ClearMenuItem = ButtonPopupMenu->addAction(QStringLiteral("Очистить"));
    ClearMenuItem->setObjectName(QStringLiteral("ClearMenuItem"));
    connect(ClearMenuItem, &QAction::triggered, this,
            [this] { ClearMenuItemClick(ClearMenuItem); });
    SeparatorMenuItem = ButtonPopupMenu->addSeparator();
    SeparatorMenuItem->setObjectName(QStringLiteral("SeparatorMenuItem"));

    NetHTTPClient = new Platform::THttpClient(Platform::THttpKind::KioskDecision);
}

// The result is in physical pixels. With a window no taller than its 1080-high screen and a pixel
// ratio of 1, the frame is 0.7 * 1080 = 756 high and 0.75 * 756 = 567 wide.
QSize TMainForm::LargestPhotoSize() const {
    // The frames follow the window's height, and the window may still become full screen (the
    // operator maximises it, the title strip makes that full screen): the frame at the screen's
    // height, or at the window's if that is taller.
    const QScreen* Screen = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    // Without any screen the 0 leaves the window's own height to decide.
    const int Height = std::max(height(), Screen != nullptr ? Screen->geometry().height() : 0);
    const qreal FrameHeight = CENTER_BAND * Height * devicePixelRatioF();
    return QSize(std::max(1, qCeil(PHOTO_WIDTH_PER_HEIGHT * FrameHeight)),
                 std::max(1, qCeil(FrameHeight)));
}

// Measured on the window with its system frame, unlike the layout heights, which use the client
// area. A frame 1000 high gives circles of 40.
double TMainForm::CircleSize() const {
    return 0.04 * frameGeometry().height();
}

// Circles stand 1.25 sizes apart, starting half a size in, with their lower edge at BottomLayout's
// height. With size 40, row 0 starts at 20 and row 2 at 40 * 3 = 120, which leaves gaps of 10.
QRectF TMainForm::CirclePlace(qsizetype Row, double Size) const {
    // Sizes are kept in single precision: the circle's place is reckoned from its size as
    // kept, and given in one step (each step moves a widget, and a fleet has thousands).
    const float Kept = static_cast<float>(Size);
    const float Top = BottomLayout->Height() - Kept;
    return QRectF(Kept * (1.25 * static_cast<double>(Row) + 0.5), Top, Size, Size);
}

// Returns whether at least one kiosk has a circle. HiddenToo counts only with the aids on; with
// them off, the window's width alone decides what is placed and shown.
bool TMainForm::PlaceCircles(bool HiddenToo) {
    if (Kiosks == nullptr) {
        return false;
    }
    const auto Items = Kiosks->Items();
    const double Size = CircleSize();
    // With the aids off the row runs on past the window's right edge, where a circle shows
    // nothing: such a circle is hidden and left where it was, since a shown or moved widget
    // costs every resize its events (a fleet of thousands has but a few dozen circles inside
    // the window). It is placed when it comes inside, or when the callout goes under it.
    const bool OnlyInside = FormAids == nullptr;
    // With a width of 800 and size 40, row 15 starts at 770 and is shown, while row 16 would start
    // at 820 and is hidden.
    const int Right = width();
    // Rebuilt on each call, so a circle that no longer belongs to a listed kiosk falls back to -1.
    CircleRow.fill(-1, Circles.size());
    bool AnyCircle = false;
    for (size_t I = 0; I < Items.size(); ++I) {
        TCircle* Circle = Circles.value(Items[I]->Circle, nullptr);
        if (Circle == nullptr) {
            continue;
        }
        AnyCircle = true;
        // The row is the kiosk's position in the list, so a kiosk without a circle still takes up
        // a place and leaves a gap.
        CircleRow[Items[I]->Circle] = static_cast<qsizetype>(I);
        const QRectF Place = CirclePlace(static_cast<qsizetype>(I), Size);
        if (OnlyInside) {
            // The left edge as the control rounds it.
            if (std::lround(static_cast<float>(Place.left())) < Right) {
                // Placed before it is shown, so that it does not appear for a moment at its old
                // position.
                Circle->SetBounds(Place);
                if (Circle->isHidden()) {
                    Circle->setVisible(true);
                }
            } else if (!Circle->isHidden()) {
                Circle->setVisible(false);
            }
        } else if (HiddenToo || !Circle->isHidden()) {
            // Only the place changes here; visibility stays as it was.
            Circle->SetBounds(Place);
        }
    }
    return AnyCircle;
}

void TMainForm::FormResize(QObject*) {
    try {
        FormStateTimer->start();
        const int ClientWidth = width();
        const int ClientHeight = height();
        TopLayout->SetHeight(0.1 * ClientHeight);
        CenterLayout->SetHeight(CENTER_BAND * ClientHeight);
        BottomLayout->SetHeight(0.1 * ClientHeight);
        CameraRectangle->SetWidth(PHOTO_WIDTH_PER_HEIGHT * CameraRectangle->Height());
        PassportRectangle->SetWidth(CameraRectangle->Width());
        const double FontSize = 0.25 * BottomLayout->Height();
        const double PhotoWidth = CameraRectangle->Width();
        if (UseOperatorButtons) {
            const double Space = 0.1 * PhotoWidth;
            CenterLayout->SetWidth(2.1 * PhotoWidth);
            CenterLayout->SetLeft(ClientWidth - CenterLayout->Width() - Space);
            CenterLayout->SetTop((ClientHeight - CenterLayout->Height()) / 2.0);
            LeftLayout->SetWidth(CenterLayout->Left() - Space);
            RejectRect->SetWidth(1.1 * PhotoWidth);
            const double Yo = CenterLayout->Top() - LeftLayout->Top();
            const double H = (CenterLayout->Height() + Space) / Buttons.size();
            for (qsizetype I = 0; I < Buttons.size(); ++I) {
                TText* Caption = Buttons.at(I);
                Caption->SetFontSize(FontSize);
                if (auto* Rect = qobject_cast<TRectangle*>(Caption->parentWidget())) {
                    Rect->SetHeight(H - Space);
                    Rect->SetTop(Yo + I * H);
                }
            }
        } else {
            CenterLayout->SetWidth(2.1 * PhotoWidth);
            RejectRect->SetWidth((ClientWidth / 2) - 0.05 * PhotoWidth);
        }
        AcceptRect->SetWidth((ClientWidth / 2) - 0.05 * PhotoWidth);
        AcceptText->SetFontSize(FontSize);
        RejectText->SetFontSize(FontSize);
        NameText->SetFontSize(1.4 * FontSize);
        // With the aids on, circles hidden behind the fleet summary are placed when the
        // fleet's layout shows them again.
        if (PlaceCircles(FormAids == nullptr)) {
            CalloutText->SetText(QStringLiteral("Заканчиваются карточки в киоске"));
        }
        // The callout follows its circle to the circle's new place.
        if (CalloutCircle >= 0) {
            PlaceCalloutUnder(CalloutCircle);
        }
        emit LaidOut();
    } catch (const std::exception& E) {
        Log(QStringLiteral("Ошибка при изменении размеров формы - ") + QString::fromUtf8(E.what()),
            true);
    }
}

void TMainForm::FormMouseMove(QObject*, Qt::KeyboardModifiers, float, float Y) {
    TopRectangle->FollowMouse(Y);
}

void TMainForm::IconRect1MouseEnter(QObject* Sender) {
    TTitleStrip::IconMouseEnter(Sender);
}

void TMainForm::IconRect1MouseLeave(QObject* Sender) {
    TTitleStrip::IconMouseLeave(Sender);
}

void TMainForm::IconRect1Click(QObject*) {
    TopRectangle->Minimise();
}

void TMainForm::IconRect2Click(QObject*) {
    TopRectangle->Restore();
}

void TMainForm::IconRect3Click(QObject*) {
    // Goes through Qt's close event, which can still refuse to close the window.
    close();
}

void TMainForm::FormStateTimerTimer(QObject*) {
    // The timer repeats by nature; stopping it here limits it to one run per resize.
    FormStateTimer->stop();
    TopRectangle->FollowWindowState();
}

QRect TMainForm::SavedBounds() const {
    return TopRectangle->SavedBounds();
}

bool TMainForm::IsMaximized() const {
    return TopRectangle->WindowIsMaximized();
}

void TMainForm::BringBack() {
    if (isMinimized()) {
        // Back to what it was before: full screen after a decision made there, normal otherwise.
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        show();
    } else {
        showNormal();
    }
    raise();
}
