#pragma once

#include "console/fleet.h"
#include "console/widgets/control.h"

#include <QFont>
#include <QList>
#include <QString>

#include <array>

// The fleet at a glance, in place of the kiosks' status circles when the row of circles does not
// fit in the band left of the customer's name: one small circle per state in the circles'
// colours, each with how many kiosks are in it, the worst state first ("● 7  ● 12  ● 981").
// States with no kiosk are left out. The counts and their hover text (the states in words) carry
// the meaning without the colours.
class TFleetSummary : public TControl {
    Q_OBJECT
public:
    // Kiosks per state, worst first (FleetStates::WORST_FIRST).
    using TCounts = TFleet::TCounts;

    static constexpr quint32 TEXT = 0xFF1A1A1A;

    explicit TFleetSummary(QWidget* Parent = nullptr);

    // Redraws only when the counts changed.
    void SetCounts(const TCounts& Value);
    const TCounts& Counts() const { return Values; }
    // The summary as it reads, e.g. "● 7  ● 12  ● 981".
    QString Text() const;
    void SetFontSize(float Value);
    // The smallest font the summary shrinks to when its band is too narrow for it.
    static constexpr int MIN_FONT_PIXELS = 7;
    // How wide the summary is drawn in Font.
    qreal DrawnWidth(const QFont& Font) const;

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    TCounts Values{};
    float Size = 12;
};
