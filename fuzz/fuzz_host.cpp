#include "fuzz_host.h"

#include "kiosk/task.h"

#include <cstdlib>

namespace {
void Expect(bool Condition) {
    if (!Condition)
        std::abort();
}

bool KnownColor(quint32 Color) {
    return Color == KioskColors::NOT_CONTACTED || Color == KioskColors::HEALTHY ||
           Color == KioskColors::TASK_RECEIVED || Color == KioskColors::FAILURE;
}
} // namespace

int TFuzzHost::CreateCircle(TKioskState State) {
    const quint32 FillColor = KioskColors::Of(State);
    Expect(FillColor == KioskColors::NOT_CONTACTED);
    Color = FillColor;
    return CircleCount++;
}

void TFuzzHost::SetKioskState(int Circle, TKioskState State) {
    const quint32 AColor = KioskColors::Of(State);
    Expect(Circle >= 0 && Circle < CircleCount);
    Expect(KnownColor(AColor));
    Color = AColor;
}

void TFuzzHost::PlaceCalloutUnder(int Circle) {
    Expect(Circle >= 0 && Circle < CircleCount);
}

void TFuzzHost::AddTask(std::unique_ptr<TTask> Task) {
    Expect(Task != nullptr);
    Expect(Task->Kiosk != nullptr);
    LastId = Task->Id;
    LastName = Task->Name;
    LastValue = Task->Value;
    TaskIds.append(Task->Id);
    ++AddedCount;
    // The window owns the task from here; it goes when it leaves the queue.
}

void TFuzzHost::ClearTask(const TTaskKey& Task) {
    // One kiosk feeds this host: the id alone tells its tasks apart.
    for (qsizetype I = 0; I < TaskIds.size(); ++I)
        if (TaskIds[I].compare(Task.Id, Qt::CaseInsensitive) == 0) {
            TaskIds.removeAt(I);
            break;
        }
}

void TFuzzHost::Reset() {
    // Circles outlive a reset, so the colour returns to the one CreateCircle demands.
    Color = CircleCount > 0 ? KioskColors::NOT_CONTACTED : 0;
    TaskIds.clear();
    LastId.clear();
    LastName.clear();
    LastValue.clear();
    AddedCount = 0;
}
