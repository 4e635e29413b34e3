#pragma once

#include "console/widgets/rectangle.h"

#include <QRect>

class TImage;

// The window's own title strip for borderless full screen: minimise, restore and close icons
// that light up under the mouse, the bounds that minimise and restore return the window to, and
// the switch between a normal window and full screen. It acts on the window it lies in.
class TTitleStrip : public TRectangle {
    Q_OBJECT
public:
    // Colours (ARGB).
    static constexpr quint32 STRIP_FILL = 0xFFF0F3F9;
    static constexpr quint32 ICON_HOVER = 0xFFE7E9EF;
    static constexpr quint32 CLOSE_HOVER = 0xFFC42B1C;
    static constexpr int HEIGHT = 30;

    explicit TTitleStrip(QWidget* Parent);

    // Docked right in this order from the left: minimise, restore, close.
    TRectangle* IconRect1;
    TRectangle* IconRect2;
    TRectangle* IconRect3;
    TImage* IconImage1;
    TImage* IconImage2;
    TImage* IconImage3;

    // The looks of the start-up: strip and icons at rest, each icon's hover colour in its Tag,
    // the strip hidden.
    void SetUpLooks();
    // Shown exactly while the mouse is within the strip's height from the top of a maximised
    // window (Y in the reporting control's own coordinates).
    void FollowMouse(float Y);
    // Hover: the first rectangle from Sender up takes its Tag colour, and back on leaving.
    static void IconMouseEnter(QObject* Sender);
    static void IconMouseLeave(QObject* Sender);
    void Minimise();
    void Restore();
    // The window-state tick: a maximised window goes borderless full screen, and the bounds of
    // the tick before its first switch become the saved bounds for the rest of the run.
    void FollowWindowState();

    // Where minimise and restore put the window; (0, 0, 0, 0) until the first full screen.
    QRect SavedBounds() const { return Saved; }
    // Maximised, including the borderless full screen it turns into, and not minimised.
    bool WindowIsMaximized() const;

private:
    void SetFullScreen(bool On);
    void ApplySavedBounds();

    QRect Saved;
    QRect Prev;
    bool StateTickActive = true;
};
