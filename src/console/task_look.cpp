#include "console/task_look.h"

#include "kiosk/kiosk.h"
#include "kiosk/task.h"

TTaskLook TTaskLook::Empty(const QString& BaseTitle, int Buttons) {
    TTaskLook Look;
    Look.Title = BaseTitle;
    Look.LitButtons.assign(static_cast<size_t>(std::max(0, Buttons)), false);
    return Look;
}

TTaskLook TTaskLook::Waiting(const QString& BaseTitle, const TTask& Task, int Buttons) {
    TTaskLook Look = Empty(BaseTitle, Buttons);
    const QString KioskName = Task.Kiosk != nullptr ? Task.Kiosk->Name : QString();
    Look.Title =
        BaseTitle + QStringLiteral(": ") + KioskName + QStringLiteral(" задание ") + Task.Id;
    Look.Name = Task.Name;
    Look.Fill = Task.Matched ? FILL_MATCHED : FILL_NOT_MATCHED;
    return Look;
}

TTaskLook TTaskLook::WithPhotos(TTaskLook Look, bool UsesButtons, const std::vector<bool>& Active) {
    Look.Decidable = true;
    Look.Reject = true;
    Look.Accept = !UsesButtons;
    if (UsesButtons) {
        for (size_t I = 0; I < Look.LitButtons.size(); ++I) {
            Look.LitButtons[I] = I < Active.size() && Active[I];
        }
    }
    return Look;
}

quint32 TTaskLook::ButtonText(int Button) const {
    const bool Lit = Button >= 0 && static_cast<size_t>(Button) < LitButtons.size() &&
                     LitButtons[static_cast<size_t>(Button)];
    return Lit ? BUTTON_ACTIVE_TEXT : BUTTON_IDLE_TEXT;
}

quint32 TTaskLook::ButtonFill(int Button) const {
    const bool Lit = Button >= 0 && static_cast<size_t>(Button) < LitButtons.size() &&
                     LitButtons[static_cast<size_t>(Button)];
    return Lit ? BUTTON_ACTIVE_FILL : BUTTON_IDLE_FILL;
}
