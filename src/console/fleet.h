#pragma once

#include "kiosk/kiosk_host.h"

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <vector>

// The states worst first, as the fleet summary counts them and the fleet list orders them: a
// failure, never contacted, a task received, healthy.
namespace FleetStates {
constexpr int COUNT = 4;
constexpr std::array<TKioskState, COUNT> WORST_FIRST = {
    TKioskState::Failure, TKioskState::NotContacted, TKioskState::TaskReceived,
    TKioskState::Healthy};
// The state's place in WORST_FIRST.
int Rank(TKioskState State);
// The state in words ("сбой", "ещё не на связи", "задание", "на связи").
QString Name(TKioskState State);
} // namespace FleetStates

// One kiosk as the fleet knows it: what its circle, the fleet summary, the fleet list and the
// hover text show.
struct TKioskLook {
    TKioskState State = TKioskState::NotContacted;
    // Since when it is in its state; invalid while it has been so since the start.
    QDateTime Since;
    // Whether it answers (kept only when the operator aids watch kiosks).
    TKioskReachView Reach;
    // Tasks it handed to the console on TasksDay.
    int TasksToday = 0;
    QDate TasksDay;
};

// The live fleet: one look per kiosk, by its circle's handle (0, 1, 2, ... in the order the
// kiosks were made). The kiosks report their states and reach as data (TKioskHost); the window
// keeps them here, and everything that shows a kiosk reads them from here. Nothing is taken
// back out of a widget or a text.
//
// THREADS: the window's thread only.
class TFleet : public QObject {
    Q_OBJECT
public:
    using TCounts = std::array<int, FleetStates::COUNT>;

    // The local time used for "since" (tests set their own).
    std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };

    // A new kiosk in State; its handle.
    int Add(TKioskState State);
    int Size() const { return static_cast<int>(Looks.size()); }
    // The look of a kiosk; a handle out of range gives a kiosk never contacted.
    const TKioskLook& At(int Kiosk) const;

    // True when the state changed (and with it since when).
    bool SetState(int Kiosk, TKioskState State);
    // True when the reach changed.
    bool SetReach(int Kiosk, const TKioskReachView& Reach);
    // The kiosk handed a task to the console now.
    void TaskReceived(int Kiosk);
    // Tasks received today (0 when the last ones came on another day).
    int TasksToday(int Kiosk) const;

    // How many kiosks are in each state, worst first (FleetStates::WORST_FIRST).
    const TCounts& Counts() const { return Count; }

    // The text shown while the mouse rests on a kiosk's circle: its name, whether it answers
    // (and since when not), its last error and since when.
    static QString Hover(const QString& Name, const TKioskLook& Look);

signals:
    // A kiosk's look changed.
    void Changed(int Kiosk);

private:
    std::vector<TKioskLook> Looks;
    TCounts Count{};
};
