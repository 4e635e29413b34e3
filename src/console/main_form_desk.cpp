// The window as one console of a desk: its seat (TDeskSeat) decides which task it shows when
// other consoles share the fleet; the window follows the seat's word.
#include "console/main_form.h"

#include <QMetaObject>

void TMainForm::UseDesk(TDeskLink* Link) {
    Seat.Refresh = [this] { ShowTask(); };
    Seat.AfterDisplay = [this](std::function<void()> Step) { AfterDisplay(std::move(Step)); };
    Seat.HoldsChanged = [this] { emit HoldsChanged(); };
    Seat.Use(Link);
    if (Link == nullptr) {
        return;
    }
    emit DeskJoined(Link);
    ShowTask();
}

TDeskTask TMainForm::DeskTaskOf(const TTask& Task) {
    return TDeskSeat::KeyOf(Task);
}

std::optional<TDeskHold> TMainForm::HolderOf(const TTask& Task) const {
    return Seat.HolderOf(Task);
}

void TMainForm::SetOperatorAway(bool Away) {
    Seat.SetAway(Away);
}

bool TMainForm::HeldElsewhere(const TTask& Task) const {
    return Seat.HeldElsewhere(Task);
}

int TMainForm::HeldElsewhereCount() const {
    return Seat.HeldElsewhereCount(ActiveTask);
}

void TMainForm::AfterDisplay(std::function<void()> Step) {
    if (!Lock) {
        Step();
        return;
    }
    QMetaObject::invokeMethod(this, std::move(Step), Qt::QueuedConnection);
}
