#pragma once

#include "kiosk/kiosk_host.h"

#include <QPointer>

#include <atomic>

class TMainForm;

// The main window as the kiosk records reach it. Every call is handed to the UI thread and
// carried out there in call order; the caller never waits. Once the window is closed or gone,
// what still arrives is dropped.
class TMainFormHost : public TKioskHost {
public:
    explicit TMainFormHost(TMainForm* Form);

    int CreateCircle(quint32 FillColor) override;
    void SetCircleColor(int Circle, quint32 Color) override;
    void PlaceCalloutUnder(int Circle) override;
    void AddTask(std::unique_ptr<TTask> Task) override;
    void ClearTask(const QString& TaskId) override;

private:
    template <class F> void Post(F Effect);

    QPointer<TMainForm> Form;
    std::atomic<int> NextCircle{0};
};
