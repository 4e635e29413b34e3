#pragma once

#include "kiosk/kiosk_host.h"

#include <QString>
#include <QStringList>

#include <memory>

// Stands in for the main window in fuzz targets: keeps the task queue as the window does and
// checks what the kiosk code asks of it (known circles, known colours, tasks with their kiosk).
// A broken expectation aborts, so that the fuzzer keeps the input.
class TFuzzHost : public TKioskHost {
public:
    int CreateCircle(TKioskState State) override;
    void SetKioskState(int Circle, TKioskState State) override;
    void PlaceCalloutUnder(int Circle) override;
    void AddTask(std::unique_ptr<TTask> Task) override;
    void ClearTask(const TTaskKey& Task) override;

    int Circles() const { return CircleCount; }
    quint32 LastColor() const { return Color; }
    const QStringList& Queue() const { return TaskIds; }
    // The last task handed over, as it was handed over.
    const QString& LastTaskId() const { return LastId; }
    const QString& LastTaskName() const { return LastName; }
    const QString& LastTaskValue() const { return LastValue; }
    int Added() const { return AddedCount; }
    void Reset();

private:
    int CircleCount = 0;
    quint32 Color = 0;
    QStringList TaskIds;
    QString LastId;
    QString LastName;
    QString LastValue;
    int AddedCount = 0;
};
