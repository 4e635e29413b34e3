#pragma once

#include "console/task_queue.h"

#include <QDateTime>

// What is on the window's display: the queue's active task (or none) and whether it can be
// decided, that is whether its photos and decision controls are shown. The one record that
// whatever decides, journals or draws asks; no control is asked whether it is hidden.
struct TTaskDisplay {
    explicit TTaskDisplay(const TTaskQueue& Tasks) : Queue(Tasks) {}

    // The task on display; not owned (it belongs to the window's queue).
    TTask* Task() const { return Queue.ActiveTask(); }
    bool CanDecide() const { return Task() != nullptr && Decidable; }

    // The task's photos and decision controls are shown, since Since.
    bool Decidable = false;
    QDateTime Since;

private:
    const TTaskQueue& Queue;
};
