#pragma once

#include "kiosk/task.h"

#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// The pending tasks in arrival order and the one on display. Each line holds the task's id and
// the task, which the queue owns; ids may repeat, within a kiosk and across kiosks. Widget-free:
// the window shows what it says.
class TTaskQueue {
public:
    using TLine = std::pair<QString, std::unique_ptr<TTask>>;

    // What FollowOldest or Follow did to the active task.
    enum class TChange {
        Emptied,   // no task is pending (or none may be shown); none is active
        Unchanged, // the task was already active
        NewOldest, // another task became active: it is to be put on display
    };

    // Appends a line for the task under its id; the queue owns the task from now on.
    void Add(std::unique_ptr<TTask> Task);
    // Removes the first task the key names (its kiosk's, with an id equal but for letter case);
    // false when there is none. Another kiosk's task with an equal id stays. The active task is
    // forgotten when it is the one removed, so that a later task at the same address counts as
    // new.
    bool Remove(const TTaskKey& Task);
    // Makes the oldest task the active one (none when the queue is empty).
    TChange FollowOldest();
    // Makes Task the active one: a task of the queue, or null for none. A console of a desk
    // chooses which task it shows (not always the oldest: others may hold that one).
    TChange Follow(TTask* Task);
    // The line of Task in the queue; -1 when it is not there.
    int IndexOf(const TTask* Task) const;

    // The task on display: the task made active last, or null. Not owned.
    TTask* const& ActiveTask() const { return Active; }

    // Called with a task that Remove takes out of the queue, just before it is destroyed (not
    // when the queue itself is destroyed); it may take what it wants of the task (its data, to
    // let go of it elsewhere).
    std::function<void(TTask& Task)> Leaving;

    // When the task at Index arrived at the console, in milliseconds of Clock.
    qint64 ArrivedAt(size_t Index) const { return Arrivals[Index]; }
    // When Task (a task of the queue) arrived; Clock() when it is not queued.
    qint64 ArrivedAt(const TTask* Task) const;
    // The clock arrivals are taken from: a steady clock in milliseconds (tests set their own).
    std::function<qint64()> Clock = SteadyMs;
    static qint64 SteadyMs();

    size_t size() const { return Lines.size(); }
    bool empty() const { return Lines.empty(); }
    const TLine& front() const { return Lines.front(); }
    const TLine& operator[](size_t Index) const { return Lines[Index]; }

private:
    std::vector<TLine> Lines;
    // Arrival times, one per line.
    std::vector<qint64> Arrivals;
    TTask* Active = nullptr;
};
