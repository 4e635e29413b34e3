#pragma once

#include <QMarginsF>
#include <QMenu>
#include <QRectF>
#include <QWidget>

#include <functional>

// How a control places itself inside its parent's client area.
enum class TAlignLayout {
    None,       // placed by its own position and size
    MostTop,    // docked at the top, above every other top-docked control
    Top,        // docked at the top, across the remaining width
    Bottom,     // docked at the bottom, across the remaining width
    Left,       // docked at the left, over the remaining height
    Right,      // docked at the right, over the remaining height
    Client,     // fills what the docked controls leave
    Contents,   // fills the whole client area, whatever is docked
    Center,     // keeps its size, centred in what the docked controls leave
    Horizontal, // stretched across the remaining width, keeps its height and vertical position
};

// Base of the window's controls. A control keeps its bounds in floating point (the layout rule
// works with fractions of the window) and shows them rounded to whole pixels. It carries the
// small state the window's handlers need: Tag, TagString and TagObject.
class TControl : public QWidget {
    Q_OBJECT
public:
    using TNotifyEvent = std::function<void(QObject* Sender)>;
    using TMouseMoveEvent =
        std::function<void(QObject* Sender, Qt::KeyboardModifiers Shift, float X, float Y)>;

    explicit TControl(QWidget* Parent = nullptr);

    qint64 Tag = 0;
    QString TagString;
    QObject* TagObject = nullptr;

    // Event handlers; a control with a click, double click, mouse handler or context menu takes
    // the mouse, the others pass its events on to their parent.
    void SetOnClick(TNotifyEvent Handler);
    void SetOnDblClick(TNotifyEvent Handler);
    void SetOnMouseEnter(TNotifyEvent Handler);
    void SetOnMouseLeave(TNotifyEvent Handler);
    void SetOnMouseMove(TMouseMoveEvent Handler);
    // The context menu opened on this control with the platform's usual gesture (right click).
    void SetPopupMenu(QMenu* Menu) {
        PopupMenu = Menu;
        UpdateHitTest();
    }
    QMenu* GetPopupMenu() const { return PopupMenu; }
    // The control on which a context menu was opened last.
    static QObject* PopupComponent(const QMenu* Menu);

    TAlignLayout Align() const { return AlignValue; }
    void SetAlign(TAlignLayout Value);

    // Position and size inside the parent, in pixels, as set (not rounded).
    float Left() const { return BoundsValue.x(); }
    float Top() const { return BoundsValue.y(); }
    float Width() const { return BoundsValue.width(); }
    float Height() const { return BoundsValue.height(); }
    QRectF Bounds() const { return BoundsValue; }
    void SetLeft(float Value);
    void SetTop(float Value);
    void SetWidth(float Value);
    void SetHeight(float Value);
    void SetBounds(const QRectF& Value);
    void SetSize(float W, float H);

    // Space kept free inside the control for its aligned children.
    QMarginsF Padding() const { return PaddingValue; }
    void SetPadding(const QMarginsF& Value);

    // Shows or hides the control; docked siblings take up the space it leaves.
    void SetVisible(bool Value);

    // Places the aligned children of any parent (a control or the window itself) inside its
    // client area. Called whenever a size or an alignment changes.
    static void AlignChildren(QWidget* Parent);
    void Realign() { AlignChildren(this); }

    void BringToFront();
    void SendToBack();

protected:
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void enterEvent(QEnterEvent* Event) override;
    void leaveEvent(QEvent* Event) override;
    void contextMenuEvent(QContextMenuEvent* Event) override;

private:
    void ChangeBounds(const QRectF& Value, bool NotifyParent);
    void ApplyGeometry();
    void UpdateHitTest();
    void NotifyParent();

    TAlignLayout AlignValue = TAlignLayout::None;
    QRectF BoundsValue;
    QMarginsF PaddingValue;
    bool Pressed = false;
    bool HitTest = false;
    QMenu* PopupMenu = nullptr;
    TNotifyEvent OnClick, OnDblClick, OnMouseEnter, OnMouseLeave;
    TMouseMoveEvent OnMouseMove;
};

// An ARGB colour written as eight hexadecimal digits (0xFF808080) as a QColor.
QColor AlphaColor(quint32 Argb);
