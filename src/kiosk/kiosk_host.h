#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

class TTask;
struct TTaskKey;

// Status circle colours (32-bit ARGB).
namespace KioskColors {
constexpr quint32 NOT_CONTACTED = 0xFF696969; // grey: not yet contacted
constexpr quint32 HEALTHY = 0xFF008000;       // green: status "ok", no task on the console
constexpr quint32 TASK_RECEIVED = 0xFFFFFF00; // yellow: a task was received
constexpr quint32 FAILURE = 0xFFFF0000;       // red: no answer, a wrong answer, a failed decision
} // namespace KioskColors

// What kiosk code needs from the main window. The window implements it; tests replace it with
// a recorder.
//
// THREADS: every method is called from the polling thread (CreateCircle, while the kiosk list
// loads) or from a kiosk's request thread (the others), never from the UI thread. An
// implementation must not touch widgets on the calling thread: it hands each call over to the
// UI thread (for example QMetaObject::invokeMethod with Qt::QueuedConnection) and returns at
// once without waiting. Calls must be carried out on the UI thread in the order in which they
// were made, across all methods and all kiosks, because a task added and then withdrawn must
// never be seen the other way round.
//
// LIFETIME: kiosk records keep the host through a std::shared_ptr, and a request that is
// abandoned at shutdown keeps its kiosk record alive until it ends (up to the HTTP time-outs).
// So the host object may outlive the window: once the window is gone, its methods must drop
// what arrives (for example by holding a QPointer to the window) instead of touching it.
class TKioskHost {
public:
    virtual ~TKioskHost() = default;

    // Creates a new status circle as a child of the window, filled with FillColor, without an
    // outline, and returns its handle at once (handles are the window's own choice, for example
    // 0, 1, 2, ... in creation order; the layout places circles in the kiosk list's order).
    virtual int CreateCircle(quint32 FillColor) = 0;

    // Sets the fill colour of a circle made by CreateCircle.
    virtual void SetCircleColor(int Circle, quint32 Color) = 0;

    // Brings the callout shape to the front and moves it under the circle: left = the circle's
    // left, top = the circle's top + its height + 1. The callout's visibility does not change.
    virtual void PlaceCalloutUnder(int Circle) = 0;

    // Sets the text shown while the mouse rests on a circle (kiosks watched for the operator
    // only). A host that shows none ignores it.
    virtual void SetCircleHint(int Circle, const QString& Text) {
        Q_UNUSED(Circle);
        Q_UNUSED(Text);
    }

    // Appends a task to the window's task queue and shows the queue (the window's AddTask).
    // Ownership of the task passes to the window.
    virtual void AddTask(std::unique_ptr<TTask> Task) = 0;

    // Removes the first queued task this key names (the kiosk's own task with that id, letter
    // case ignored; another kiosk's task with an equal id is never touched) and shows the queue;
    // with no such task it only refreshes the display (the window's ClearTask).
    virtual void ClearTask(const TTaskKey& Task) = 0;
};
