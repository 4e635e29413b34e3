#pragma once

#include <QString>

#include <memory>

class TKiosk;
class TTask;

// Which task: the kiosk that offered it and the id it gave. Kiosks number their tasks each on
// their own, so two kiosks may hold a task "17" at once and an id alone names no task. Within one
// kiosk, ids that differ only in letter case name the same task (a kiosk has one task on the
// console at a time).
struct TTaskKey {
    const TKiosk* Kiosk = nullptr;
    QString Id;

    // The task is this one: the same kiosk record, and the id equal but for letter case.
    bool Names(const TTask& Task) const;
};

// One confirmation task as a kiosk sent it. From the moment it is handed to the window
// (TKioskHost::AddTask) the window's task queue owns it.
class TTask {
public:
    // The task's id as sent by the kiosk (member "id"; a number is kept as its exact text).
    QString Id;
    // The customer's full name (member "name").
    QString Name;
    // The kiosk's task data (member "data"): a JSON text whose object has a member "images",
    // an array of two Base64 strings, camera photo first and passport photo second.
    QString Value;
    // The kiosk's own face-comparison verdict (member "matched"); false when absent.
    bool Matched = false;
    // The kiosk that offered the task; not owned. Kiosk records live until the process ends.
    TKiosk* Kiosk = nullptr;
    // Lives as long as the task (and its copies): the kiosk record keeps a weak reference to
    // know whether the window still holds the task it handed over.
    std::shared_ptr<void> Queued = std::make_shared<char>();

    TTaskKey Key() const { return {Kiosk, Id}; }
};

inline bool TTaskKey::Names(const TTask& Task) const {
    return Task.Kiosk == Kiosk && Task.Id.compare(Id, Qt::CaseInsensitive) == 0;
}
