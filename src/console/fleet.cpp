#include "console/fleet.h"

namespace FleetStates {

int Rank(TKioskState State) {
    for (int I = 0; I < COUNT; ++I) {
        if (WORST_FIRST[static_cast<size_t>(I)] == State) {
            return I;
        }
    }
    return 0;
}

QString Name(TKioskState State) {
    switch (State) {
    case TKioskState::Failure:
        return QStringLiteral("сбой");
    case TKioskState::NotContacted:
        return QStringLiteral("ещё не на связи");
    case TKioskState::TaskReceived:
        return QStringLiteral("задание");
    case TKioskState::Healthy:
        break;
    }
    return QStringLiteral("на связи");
}

} // namespace FleetStates

int TFleet::Add(TKioskState State) {
    TKioskLook Look;
    Look.State = State;
    Looks.push_back(Look);
    ++Count[static_cast<size_t>(FleetStates::Rank(State))];
    return static_cast<int>(Looks.size() - 1);
}

const TKioskLook& TFleet::At(int Kiosk) const {
    static const TKioskLook NONE;
    return Kiosk >= 0 && Kiosk < Size() ? Looks[static_cast<size_t>(Kiosk)] : NONE;
}

bool TFleet::SetState(int Kiosk, TKioskState State) {
    if (Kiosk < 0 || Kiosk >= Size()) {
        return false;
    }
    TKioskLook& Look = Looks[static_cast<size_t>(Kiosk)];
    if (Look.State == State) {
        return false;
    }
    --Count[static_cast<size_t>(FleetStates::Rank(Look.State))];
    ++Count[static_cast<size_t>(FleetStates::Rank(State))];
    Look.State = State;
    Look.Since = Now();
    emit Changed(Kiosk);
    return true;
}

bool TFleet::SetReach(int Kiosk, const TKioskReachView& Reach) {
    if (Kiosk < 0 || Kiosk >= Size()) {
        return false;
    }
    TKioskLook& Look = Looks[static_cast<size_t>(Kiosk)];
    if (Look.Reach == Reach) {
        return false;
    }
    Look.Reach = Reach;
    emit Changed(Kiosk);
    return true;
}

void TFleet::TaskReceived(int Kiosk) {
    if (Kiosk < 0 || Kiosk >= Size()) {
        return;
    }
    TKioskLook& Look = Looks[static_cast<size_t>(Kiosk)];
    const QDate Today = Now().date();
    if (Look.TasksDay != Today) {
        Look.TasksDay = Today;
        Look.TasksToday = 0;
    }
    ++Look.TasksToday;
    emit Changed(Kiosk);
}

int TFleet::TasksToday(int Kiosk) const {
    const TKioskLook& Look = At(Kiosk);
    return Look.TasksDay == Now().date() ? Look.TasksToday : 0;
}

QString TFleet::Hover(const QString& Name, const TKioskLook& Look) {
    const QString TimeFormat = QStringLiteral("dd.MM.yyyy HH:mm:ss");
    const TKioskReachView& Reach = Look.Reach;
    QString Text = Name + QLatin1Char('\n');
    if (Reach.FailingSince.isValid()) {
        Text += QStringLiteral("Нет связи с ") + Reach.FailingSince.toString(TimeFormat);
    } else if (Reach.Contacted) {
        Text += QStringLiteral("На связи");
    } else {
        Text += QStringLiteral("Ещё не опрошен");
    }
    if (!Reach.LastError.isEmpty()) {
        Text += QStringLiteral("\nПоследняя ошибка (с ") +
                Reach.LastErrorSince.toString(TimeFormat) + QStringLiteral("): ") + Reach.LastError;
    }
    return Text;
}
