#pragma once

#include <QString>

#include <memory>

class TKiosk;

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
};
