#include "console/operator_input.h"

#include <QCoreApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>

#include <chrono>

TOperatorInput::TOperatorInput(QWidget* AControls, QObject* Parent)
    : QObject(Parent), Controls(AControls), MovedTo(QCursor::pos()) {
    // Mouse presses reach the control under the mouse, keys the focused widget, paints each
    // widget: only the application sees them all.
    QCoreApplication::instance()->installEventFilter(this);
}

TOperatorInput::~TOperatorInput() {
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->removeEventFilter(this);
    }
}

qint64 TOperatorInput::Now() {
    // The monotonic clock; the X server counts in the same milliseconds on a local display,
    // though the guard assumes nothing of the kind.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

quint32 TOperatorInput::KeyOf(quint32 ScanCode, int Key) {
    return ScanCode != 0 ? ScanCode : (static_cast<quint32>(Key) | 0x80000000u);
}

TDecisionGuard::TKeyPress TOperatorInput::KeyPress(quint32 ScanCode, int Key, quint64 Timestamp,
                                                   bool AutoRepeat) {
    return Guard.KeyPress(KeyOf(ScanCode, Key), Timestamp, AutoRepeat, Now());
}

TControl::TNotifyEvent TOperatorInput::Guarded(TControl::TNotifyEvent Handler) {
    return [this, Handler = std::move(Handler)](QObject* Sender) {
        if (ClickDecides()) {
            Handler(Sender);
        }
    };
}

bool TOperatorInput::eventFilter(QObject* Watched, QEvent* Event) {
    // An event reaches the filter once for the window and again for each widget it is handed
    // to; what is learnt from it is the same each time.
    bool Touch = false;
    switch (Event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        // A key held down repeats by itself (something resting on the keyboard): only its
        // press and its final release are the operator's.
        Touch = !static_cast<QKeyEvent*>(Event)->isAutoRepeat();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
        Touch = true;
        break;
    case QEvent::MouseMove: {
        // A move Qt makes up (a widget shown under a still mouse) stands where the mouse stood;
        // a mouse trembling on a shaking desk stays within a pixel or two of it.
        const QPointF At = static_cast<QMouseEvent*>(Event)->globalPosition();
        if ((At - MovedTo).manhattanLength() >= MOVE_PX) {
            MovedTo = At;
            Touch = true;
        }
        break;
    }
    default:
        break;
    }
    switch (Event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const auto* Mouse = static_cast<QMouseEvent*>(Event);
        if (Mouse->button() == Qt::LeftButton) {
            Guard.ButtonPress(Mouse->timestamp(), Now());
        } else {
            Guard.Arrived(Mouse->timestamp(), Now());
        }
        break;
    }
    case QEvent::KeyRelease: {
        const auto* Key = static_cast<QKeyEvent*>(Event);
        Guard.KeyRelease(KeyOf(Key->nativeScanCode(), Key->key()), Key->timestamp(), Now());
        break;
    }
    case QEvent::Paint:
        if (Watched == Controls) {
            Guard.Painted(Now());
        }
        break;
    default:
        if (Event->isInputEvent()) {
            Guard.Arrived(static_cast<QInputEvent*>(Event)->timestamp(), Now());
        }
        break;
    }
    if (Touch) {
        Touched = Now();
        if (OnTouch) {
            OnTouch();
        }
    }
    return false;
}
