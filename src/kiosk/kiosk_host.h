#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <memory>

class TTask;
struct TTaskKey;

// A kiosk's state as the operator sees it: its status circle shows it in a colour.
enum class TKioskState {
    NotContacted, // not yet contacted
    Healthy,      // status "ok", no task on the console
    TaskReceived, // a task was received
    Failure,      // no answer, a wrong answer, a failed decision
};

// Status circle colours (32-bit ARGB).
namespace KioskColors {
constexpr quint32 NOT_CONTACTED = 0xFF696969; // grey
constexpr quint32 HEALTHY = 0xFF008000;       // green
constexpr quint32 TASK_RECEIVED = 0xFFFFFF00; // yellow
constexpr quint32 FAILURE = 0xFFFF0000;       // red

// The circle's colour for a state.
constexpr quint32 Of(TKioskState State) {
    switch (State) {
    case TKioskState::NotContacted:
        return NOT_CONTACTED;
    case TKioskState::Healthy:
        return HEALTHY;
    case TKioskState::TaskReceived:
        return TASK_RECEIVED;
    case TKioskState::Failure:
        break;
    }
    return FAILURE;
}
} // namespace KioskColors

// Whether a kiosk answers, as the operator aids show it (TKioskReach keeps it).
struct TKioskReachView {
    bool Contacted = false;
    // Since when its requests fail without an answer; invalid while it answers.
    QDateTime FailingSince;
    // Its last request error and since when it has had it; empty when none.
    QString LastError;
    QDateTime LastErrorSince;

    friend bool operator==(const TKioskReachView&, const TKioskReachView&) = default;
};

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

    // Makes a new kiosk's status circle as a child of the window, in the state given (its
    // colour, KioskColors::Of), without an outline, and returns its handle at once (handles are
    // the window's own choice, for example 0, 1, 2, ... in creation order; the layout places
    // circles in the kiosk list's order).
    virtual int CreateCircle(TKioskState State) = 0;

    // The kiosk of a circle made by CreateCircle is in a new state (its circle takes the
    // state's colour).
    virtual void SetKioskState(int Circle, TKioskState State) = 0;

    // Brings the callout shape to the front and moves it under the circle: left = the circle's
    // left, top = the circle's top + its height + 1. The callout's visibility does not change.
    virtual void PlaceCalloutUnder(int Circle) = 0;

    // Whether the kiosk answers changed (kiosks watched for the operator only: the circle's
    // hover text and the fleet list show it). A host that shows none ignores it.
    virtual void SetKioskReach(int Circle, const TKioskReachView& Reach) {
        Q_UNUSED(Circle);
        Q_UNUSED(Reach);
    }

    // Appends a task to the window's task queue and shows the queue (the window's AddTask).
    // Ownership of the task passes to the window.
    virtual void AddTask(std::unique_ptr<TTask> Task) = 0;

    // Removes the first queued task this key names (the kiosk's own task with that id, letter
    // case ignored; another kiosk's task with an equal id is never touched) and shows the queue;
    // with no such task it only refreshes the display (the window's ClearTask).
    virtual void ClearTask(const TTaskKey& Task) = 0;
};
