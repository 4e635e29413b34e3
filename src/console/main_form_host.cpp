#include "console/main_form_host.h"

#include "kiosk/task.h"
#include "console/main_form.h"

#include <QCoreApplication>
#include <QMetaObject>

TMainFormHost::TMainFormHost(TMainForm* AForm) : Form(AForm) {}

template <class F> void TMainFormHost::Post(F Effect) {
    QCoreApplication* App = QCoreApplication::instance();
    if (App == nullptr) {
        return;
    }
    // Queued calls to one object of the UI thread run in the order they were posted.
    QPointer<TMainForm> Target = Form;
    QMetaObject::invokeMethod(
        App,
        [Target, Effect = std::move(Effect)]() mutable {
            if (Target != nullptr && !Target->IsClosed()) {
                Effect(*Target);
            }
        },
        Qt::QueuedConnection);
}

int TMainFormHost::CreateCircle(quint32 FillColor) {
    // Handles are given out here, in call order, and the circles are made on the UI thread in
    // the same order, so a handle is the circle's position in the window's list.
    const int Handle = NextCircle.fetch_add(1);
    Post([FillColor](TMainForm& W) { W.CreateCircle(FillColor); });
    return Handle;
}

void TMainFormHost::SetCircleColor(int Circle, quint32 Color) {
    Post([Circle, Color](TMainForm& W) { W.SetCircleColor(Circle, Color); });
}

void TMainFormHost::PlaceCalloutUnder(int Circle) {
    Post([Circle](TMainForm& W) { W.PlaceCalloutUnder(Circle); });
}

void TMainFormHost::AddTask(std::unique_ptr<TTask> Task) {
    // The queued call may copy its callable, and a task has one owner: hand it over through a
    // shared holder.
    auto Holder = std::make_shared<std::unique_ptr<TTask>>(std::move(Task));
    Post([Holder](TMainForm& W) { W.AddTask(std::move(*Holder)); });
}

void TMainFormHost::ClearTask(const QString& TaskId) {
    Post([TaskId](TMainForm& W) { W.ClearTask(TaskId); });
}
