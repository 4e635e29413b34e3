/*
 * Gives widgets fractional bounds, docking inside their parent and mouse handlers that can be set
 * from outside. A change of bounds is stored, rounded to pixels and, for a docked control,
 * reported to the parent, whose AlignChildren places all its docked children again. Placing goes
 * back through ChangeBounds without a further report, and a set of parents being aligned stops
 * re-entry. Mouse events are kept only by controls that have a handler or a popup menu; the others
 * let them through to the parent.
 */
#include "console/widgets/control.h"

#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QHash>
#include <QMouseEvent>
#include <QPointer>
#include <QSet>

#include <cmath>

namespace {

// Parents whose children are being placed right now; a size change made by the placing
// itself must not start another round for the same parent.
QSet<QWidget*>& ParentsAligning() {
    static QSet<QWidget*> Set;
    return Set;
}

// Remembers for each menu the control that opened it last. The QPointer turns null when that
// control is deleted, so a lookup cannot return a dangling pointer.
QHash<const QMenu*, QPointer<QObject>>& PopupComponents() {
    static QHash<const QMenu*, QPointer<QObject>> Map;
    return Map;
}

// The area children may fill, in the parent's own coordinates: a control of 100 x 50 with a
// padding of 5 on each side gives (5, 5, 90, 40). A plain widget has no padding.
QRectF ClientArea(QWidget* Parent) {
    if (auto* Control = qobject_cast<TControl*>(Parent)) {
        return QRectF(0, 0, Control->Width(), Control->Height()) - Control->Padding();
    }
    return QRectF(0, 0, Parent->width(), Parent->height());
}

} // namespace

QColor AlphaColor(quint32 Argb) {
    // fromRgba keeps the alpha byte, which the QColor constructor taking a QRgb would ignore.
    return QColor::fromRgba(Argb);
}

TControl::TControl(QWidget* Parent) : QWidget(Parent) {
    UpdateHitTest();
}

// This and the other handler setters must refresh HitTest, since it depends on which handlers are
// set. An empty handler takes the old one away.
void TControl::SetOnClick(TNotifyEvent Handler) {
    OnClick = std::move(Handler);
    UpdateHitTest();
}

void TControl::SetOnDblClick(TNotifyEvent Handler) {
    OnDblClick = std::move(Handler);
    UpdateHitTest();
}

void TControl::SetOnMouseEnter(TNotifyEvent Handler) {
    OnMouseEnter = std::move(Handler);
    UpdateHitTest();
}

void TControl::SetOnMouseLeave(TNotifyEvent Handler) {
    OnMouseLeave = std::move(Handler);
    UpdateHitTest();
}

void TControl::SetOnMouseMove(TMouseMoveEvent Handler) {
    OnMouseMove = std::move(Handler);
    UpdateHitTest();
}

QObject* TControl::PopupComponent(const QMenu* Menu) {
    return PopupComponents().value(Menu).data();
}

void TControl::UpdateHitTest() {
    // A control that takes the mouse keeps its events (moves included); the others pass them on
    // to their parent, up to the window.
    HitTest = OnClick || OnDblClick || OnMouseEnter || OnMouseLeave || OnMouseMove ||
              PopupMenu != nullptr;
    // Without tracking, Qt reports moves only while a button is held down.
    setMouseTracking(HitTest);
}

void TControl::SetAlign(TAlignLayout Value) {
    AlignValue = Value;
    // Reported even when the new value is None, so that the siblings can take up the room this
    // control gave back.
    NotifyParent();
}

// The single setters keep the other three values and go through SetBounds. On a docked control the
// parent's layout then overrules what the docking decides: a control docked to the top keeps its
// height but not its position or width.
void TControl::SetLeft(float Value) {
    SetBounds(QRectF(Value, Top(), Width(), Height()));
}

void TControl::SetTop(float Value) {
    SetBounds(QRectF(Left(), Value, Width(), Height()));
}

void TControl::SetWidth(float Value) {
    SetBounds(QRectF(Left(), Top(), Value, Height()));
}

void TControl::SetHeight(float Value) {
    SetBounds(QRectF(Left(), Top(), Width(), Value));
}

void TControl::SetSize(float W, float H) {
    SetBounds(QRectF(Left(), Top(), W, H));
}

void TControl::SetBounds(const QRectF& Value) {
    ChangeBounds(Value, true);
}

void TControl::SetPadding(const QMarginsF& Value) {
    PaddingValue = Value;
    Realign();
}

void TControl::SetVisible(bool Value) {
    // Asks for the control's own hidden flag, because isVisible is also false when merely the
    // parent is hidden.
    if (Value == !isHidden()) {
        return;
    }
    QWidget::setVisible(Value);
    if (AlignValue != TAlignLayout::None) {
        // Hidden controls take no room in the layout, so the siblings have to be placed again.
        NotifyParent();
    }
}

// Notify is false when the parent is doing the placing. Negative sizes, which arise when docked
// siblings use up more than the room available, become 0.
void TControl::ChangeBounds(const QRectF& Value, bool Notify) {
    // Sizes are single precision, as the layout rule keeps them.
    const QRectF Stored(static_cast<float>(Value.x()), static_cast<float>(Value.y()),
                        std::max(0.0f, static_cast<float>(Value.width())),
                        std::max(0.0f, static_cast<float>(Value.height())));
    // Compared before BoundsValue is overwritten; a mere move does not call Realign.
    const bool SizeChanged = Stored.size() != BoundsValue.size();
    BoundsValue = Stored;
    ApplyGeometry();
    if (Notify && AlignValue != TAlignLayout::None) {
        NotifyParent();
    }
    if (SizeChanged) {
        Realign();
    }
}

void TControl::NotifyParent() {
    if (parentWidget() != nullptr) {
        AlignChildren(parentWidget());
    }
}

// Rounds the edges, not the sizes, so that neighbours meet without gap or overlap. Two controls
// 10.5 wide, at 0 and 10.5, cover the pixels 0 to 11 and 11 to 21; rounding each width would give
// 11 twice and end at 22.
void TControl::ApplyGeometry() {
    const int X1 = static_cast<int>(std::lround(BoundsValue.left()));
    const int Y1 = static_cast<int>(std::lround(BoundsValue.top()));
    const int X2 = static_cast<int>(std::lround(BoundsValue.left() + BoundsValue.width()));
    const int Y2 = static_cast<int>(std::lround(BoundsValue.top() + BoundsValue.height()));
    setGeometry(X1, Y1, X2 - X1, Y2 - Y1);
}

// Rest is the area still free and shrinks with each control docked to an edge; Full stays as it
// was. Within one kind the order of the parent's children decides, the first taking the outermost
// place: three controls 46 wide docked right in a width of 200 start at 154, 108 and 62.
void TControl::AlignChildren(QWidget* Parent) {
    if (Parent == nullptr || ParentsAligning().contains(Parent)) {
        return;
    }
    ParentsAligning().insert(Parent);
    const QRectF Full = ClientArea(Parent);
    QRectF Rest = Full;
    // Collected beforehand, so that placing does not run over the parent's live list of children.
    QList<TControl*> Children;
    for (QObject* Child : Parent->children()) {
        auto* Control = qobject_cast<TControl*>(Child);
        if (Control != nullptr && !Control->isHidden() &&
            Control->AlignValue != TAlignLayout::None) {
            Children.append(Control);
        }
    }
    auto Place = [](TControl* Control, const QRectF& R) { Control->ChangeBounds(R, false); };
    // Docked controls first, in the order the toolkit docks them; then the ones that take
    // what is left.
    const TAlignLayout Order[] = {
        TAlignLayout::MostTop,  TAlignLayout::Top,    TAlignLayout::Bottom,
        TAlignLayout::Left,     TAlignLayout::Right,  TAlignLayout::Client,
        TAlignLayout::Contents, TAlignLayout::Center, TAlignLayout::Horizontal};
    for (TAlignLayout Kind : Order) {
        for (TControl* C : Children) {
            if (C->AlignValue != Kind) {
                continue;
            }
            const float W = C->Width();
            const float H = C->Height();
            switch (Kind) {
            case TAlignLayout::MostTop:
            case TAlignLayout::Top:
                Place(C, QRectF(Rest.left(), Rest.top(), Rest.width(), H));
                Rest.setTop(Rest.top() + H);
                break;
            case TAlignLayout::Bottom:
                Place(C, QRectF(Rest.left(), Rest.bottom() - H, Rest.width(), H));
                Rest.setBottom(Rest.bottom() - H);
                break;
            case TAlignLayout::Left:
                Place(C, QRectF(Rest.left(), Rest.top(), W, Rest.height()));
                Rest.setLeft(Rest.left() + W);
                break;
            case TAlignLayout::Right:
                Place(C, QRectF(Rest.right() - W, Rest.top(), W, Rest.height()));
                Rest.setRight(Rest.right() - W);
                break;
            case TAlignLayout::Client:
                // Rest is not reduced here, so several Client controls lie on top of each other in
                // the same area.
                Place(C, Rest);
                break;
            case TAlignLayout::Contents:
                // Uses the full area, including what docked siblings already cover.
                Place(C, Full);
                break;
            case TAlignLayout::Center:
                // Keeps the control's size: 12 x 12 in a free area of 46 x 30 lands at (17, 9).
                Place(C, QRectF(Rest.left() + (Rest.width() - W) / 2,
                                Rest.top() + (Rest.height() - H) / 2, W, H));
                break;
            case TAlignLayout::Horizontal:
                // Only the left edge and the width follow the parent; top and height stay as set.
                Place(C, QRectF(Rest.left(), C->Top(), Rest.width(), H));
                break;
            case TAlignLayout::None:
                break;
            }
        }
    }
    // Without this the parent would count as being aligned for good and its children would never
    // be placed again.
    ParentsAligning().remove(Parent);
}

void TControl::BringToFront() {
    // Qt also moves a raised widget to the end of its parent's list of children, and a lowered one
    // to the front. AlignChildren walks that list, so the next layout may dock controls of the
    // same kind in a different order.
    raise();
}

void TControl::SendToBack() {
    lower();
}

void TControl::mousePressEvent(QMouseEvent* Event) {
    if (!HitTest) {
        // An ignored mouse event is passed on by Qt to the parent widget.
        Event->ignore();
        return;
    }
    if (Event->button() == Qt::LeftButton) {
        Pressed = true;
    }
    Event->accept();
}

// A click is a left press and release that both fall on this control. Qt sends the release to the
// pressed widget even when the mouse has left it, hence the test against the rectangle.
void TControl::mouseReleaseEvent(QMouseEvent* Event) {
    if (!HitTest) {
        Event->ignore();
        return;
    }
    Event->accept();
    const bool WasPressed = Pressed;
    Pressed = false;
    if (Event->button() == Qt::LeftButton && WasPressed &&
        rect().contains(Event->position().toPoint()) && OnClick) {
        // The handler may hide this control or block for a while; keep the call last.
        OnClick(this);
    }
}

// Qt sends press, release, double-click, release. Pressed is not set here, so the last release
// does not run OnClick a second time.
void TControl::mouseDoubleClickEvent(QMouseEvent* Event) {
    if (!HitTest) {
        Event->ignore();
        return;
    }
    Event->accept();
    if (Event->button() == Qt::LeftButton && OnDblClick) {
        OnDblClick(this);
    }
}

void TControl::mouseMoveEvent(QMouseEvent* Event) {
    if (!HitTest) {
        Event->ignore();
        return;
    }
    Event->accept();
    if (OnMouseMove) {
        const QPointF P = Event->position();
        OnMouseMove(this, Event->modifiers(), static_cast<float>(P.x()), static_cast<float>(P.y()));
    }
}

void TControl::enterEvent(QEnterEvent* Event) {
    if (OnMouseEnter) {
        OnMouseEnter(this);
    }
    QWidget::enterEvent(Event);
}

void TControl::leaveEvent(QEvent* Event) {
    if (OnMouseLeave) {
        OnMouseLeave(this);
    }
    QWidget::leaveEvent(Event);
}

void TControl::contextMenuEvent(QContextMenuEvent* Event) {
    if (PopupMenu == nullptr) {
        // Lets the parent offer its own menu instead.
        Event->ignore();
        return;
    }
    Event->accept();
    // Recorded before the menu opens, so that PopupComponent already names this control when a
    // menu action runs. A menu shared by several controls keeps the latest one.
    PopupComponents().insert(PopupMenu, QPointer<QObject>(this));
    PopupMenu->popup(Event->globalPos());
}
