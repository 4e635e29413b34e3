/*
 * Builds a strip with three icon buttons and switches the surrounding window between normal and
 * borderless full screen. SetUpLooks has to run before the window-state ticks start, because it
 * clears the remembered bounds. From then on FollowWindowState notes the window's bounds at each
 * tick and turns a maximised window into full screen, while FollowMouse shows or hides the strip.
 * Minimise and Restore undo the full screen and put the remembered bounds back.
 */
#include "console/title_strip.h"

#include "console/widgets/image.h"

#include <QImage>
#include <QPainter>
#include <QWindow>

namespace {

// The strip's symbols: minimise (a bar), restore (two squares), close (a cross), drawn at the
// sizes of their pictures and scaled down by the image controls.
QImage StripSymbol(int Kind) {
    const int Size = Kind == 3 ? 94 : 100;
    QImage Image(Size, Size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared before anything is drawn.
    Image.fill(Qt::transparent);
    QPainter Painter(&Image);
    Painter.setRenderHint(QPainter::Antialiasing);
    Painter.setPen(QPen(QColor(0x20, 0x20, 0x20), 7));
    if (Kind == 1) {
        Painter.drawLine(QPointF(5, Size / 2.0), QPointF(Size - 5, Size / 2.0));
    } else if (Kind == 2) {
        Painter.drawRect(QRectF(8, 22, 70, 70));
        // Only the part of the rear square that the front one leaves visible: the line starts on
        // the front square's top edge (y = 22) and ends on its right edge (x = 78).
        Painter.drawPolyline(QList<QPointF>{{25, 22}, {25, 8}, {92, 8}, {92, 75}, {78, 75}});
    } else {
        Painter.drawLine(QPointF(6, 6), QPointF(Size - 6, Size - 6));
        Painter.drawLine(QPointF(Size - 6, 6), QPointF(6, Size - 6));
    }
    return Image;
}

// Compares the exact class name, so the climb goes past the strip itself, which is a TRectangle by
// inheritance but reports its own class. A qobject_cast would stop at the strip too. Gives null
// when no plain rectangle is found.
TRectangle* FirstRectangleUp(QObject* Sender) {
    for (QObject* O = Sender; O != nullptr; O = O->parent()) {
        if (qstrcmp(O->metaObject()->className(), "TRectangle") == 0) {
            return static_cast<TRectangle*>(O);
        }
    }
    return nullptr;
}

} // namespace

TTitleStrip::TTitleStrip(QWidget* Parent) : TRectangle(Parent) {
    SetHeight(HEIGHT);
    SetAlign(TAlignLayout::MostTop);
    SetOnDblClick([this](QObject*) { Restore(); });
    // Docked right one after the other: the last made stands leftmost.
    TRectangle* Icons[3] = {};
    TImage* Images[3] = {};
    for (int I = 2; I >= 0; --I) {
        Icons[I] = new TRectangle(this);
        // SetUpLooks finds the rectangles by these names, so the two places must agree.
        Icons[I]->setObjectName(QStringLiteral("IconRect%1").arg(I + 1));
        Icons[I]->SetSize(46, HEIGHT);
        Icons[I]->SetAlign(TAlignLayout::Right);
        Icons[I]->SetOnMouseEnter(IconMouseEnter);
        Icons[I]->SetOnMouseLeave(IconMouseLeave);
        Images[I] = new TImage(Icons[I]);
        Images[I]->setObjectName(QStringLiteral("IconImage%1").arg(I + 1));
        Images[I]->SetSize(12, 12);
        Images[I]->SetAlign(TAlignLayout::Center);
        Images[I]->SetPicture(StripSymbol(I + 1));
    }
    IconRect1 = Icons[0];
    IconRect2 = Icons[1];
    IconRect3 = Icons[2];
    IconImage1 = Images[0];
    IconImage2 = Images[1];
    IconImage3 = Images[2];
    // Rectangle and picture get the same handler, because a control that has a handler keeps the
    // click instead of passing it to its parent.
    for (TControl* C : std::initializer_list<TControl*>{IconRect1, IconImage1}) {
        C->SetOnClick([this](QObject*) { Minimise(); });
    }
    for (TControl* C : std::initializer_list<TControl*>{IconRect2, IconImage2}) {
        C->SetOnClick([this](QObject*) { Restore(); });
    }
    for (TControl* C : std::initializer_list<TControl*>{IconRect3, IconImage3}) {
        C->SetOnClick([this](QObject*) { window()->close(); });
    }
}

void TTitleStrip::SetUpLooks() {
    Saved = QRect(0, 0, 0, 0);
    SetVisible(false);
    Prev = QRect(0, 0, 0, 0);
    SetFillColor(STRIP_FILL);
    SetStrokeColor(STRIP_FILL);
    SetStrokeThickness(1);
    SetVisible(false);
    for (int I = 1; I <= 3; ++I) {
        auto* Icon = findChild<TRectangle*>(QStringLiteral("IconRect%1").arg(I));
        Icon->SetFillColor(STRIP_FILL);
        Icon->SetStrokeThickness(0);
        // IconMouseEnter reads the hover colour from Tag, so one handler serves all three icons.
        Icon->Tag = I == 3 ? CLOSE_HOVER : ICON_HOVER;
    }
}

void TTitleStrip::FollowMouse(float Y) {
    SetVisible(Y <= Height() && WindowIsMaximized());
}

void TTitleStrip::IconMouseEnter(QObject* Sender) {
    if (TRectangle* Rect = FirstRectangleUp(Sender)) {
        Rect->SetFillColor(static_cast<quint32>(Rect->Tag));
    }
}

void TTitleStrip::IconMouseLeave(QObject* Sender) {
    if (TRectangle* Rect = FirstRectangleUp(Sender)) {
        Rect->SetFillColor(STRIP_FILL);
    }
}

// Leaves full screen while minimising, so that the window later comes back as a normal one at the
// saved bounds. Updates are off in between to keep the intermediate steps from being painted.
void TTitleStrip::Minimise() {
    QWidget* Window = window();
    Window->showMinimized();
    Window->raise();
    Window->setUpdatesEnabled(false);
    SetVisible(false);
    SetFullScreen(false);
    ApplySavedBounds();
    // Sets the whole state anew, so the window ends up minimised with no maximised or full-screen
    // flag left beside it.
    Window->setWindowState(Qt::WindowMinimized);
    Window->setUpdatesEnabled(true);
}

void TTitleStrip::Restore() {
    QWidget* Window = window();
    Window->setUpdatesEnabled(false);
    SetVisible(false);
    SetFullScreen(false);
    // The window is made normal before the bounds are applied, so that they go to a normal window
    // and not to a maximised one.
    Window->setWindowState(Qt::WindowNoState);
    ApplySavedBounds();
    Window->setUpdatesEnabled(true);
}

void TTitleStrip::FollowWindowState() {
    // Prev is refreshed at the end of a tick, so here it still holds the bounds of the tick
    // before. Example: one tick sees a normal window of 800 x 600 and stores it in Prev; the next
    // finds it maximised and copies that to Saved. Later maximised ticks find StateTickActive
    // false and leave Saved alone.
    if (WindowIsMaximized()) {
        if (StateTickActive) {
            Saved = Prev;
        } else {
            StateTickActive = true;
        }
        SetFullScreen(true);
        StateTickActive = false;
    }
    const QRect G = window()->geometry();
    Prev = QRect(G.x(), G.y(), G.width(), G.height());
}

bool TTitleStrip::WindowIsMaximized() const {
    // A minimised window keeps its maximised and full-screen flags beside the minimised one; it is
    // not maximised for all that.
    const Qt::WindowStates State = window()->windowState();
    return (State & Qt::WindowMinimized) == 0 &&
           (State & (Qt::WindowMaximized | Qt::WindowFullScreen)) != 0;
}

void TTitleStrip::ApplySavedBounds() {
    // Empty bounds mean that no normal size was noted before the first full screen; the window
    // then stays where it is.
    if (Saved.width() > 0 && Saved.height() > 0) {
        window()->setGeometry(Saved);
    }
}

void TTitleStrip::SetFullScreen(bool On) {
    QWidget* Window = window();
    const bool Frameless = (Window->windowFlags() & Qt::FramelessWindowHint) != 0;
    const bool FullScreen = (Window->windowState() & Qt::WindowFullScreen) != 0;
    // Both the state and the border must already match. This makes the call free of effect on the
    // repeated ticks of a window that is in full screen.
    if (On == FullScreen && On == Frameless) {
        return;
    }
    const bool WasVisible = Window->isVisible();
    // Read before the flags change, because setWindowFlags can hide the window.
    Qt::WindowStates State = Window->windowState();
    // Border style none in full screen, sizeable otherwise. A shown window is told so through its
    // native window: changing the widget's flags would unmap and map it again, and a window
    // manager that sees the state change meanwhile may drop it (the window came back normal).
    Qt::WindowFlags Flags = Window->windowFlags();
    Flags.setFlag(Qt::FramelessWindowHint, On);
    if (WasVisible && Window->windowHandle() != nullptr) {
        // Updates only the widget's own record of its flags, which the test at the top reads next
        // time; the following line tells the native window.
        Window->overrideWindowFlags(Flags);
        Window->windowHandle()->setFlags(Flags);
    } else {
        Window->setWindowFlags(Flags);
    }
    // Only these two flags change; others, such as minimised, are carried over.
    if (On) {
        State |= Qt::WindowFullScreen | Qt::WindowMaximized;
    } else {
        State &= ~(Qt::WindowFullScreen | Qt::WindowMaximized);
    }
    Window->setWindowState(State);
    // setWindowFlags hides a window that was shown, so it has to be shown again.
    if (WasVisible && !Window->isVisible()) {
        Window->show();
    }
}
