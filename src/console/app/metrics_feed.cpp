#include "console/app/metrics_feed.h"

#include "console/decision_flow.h"
#include "console/fleet.h"
#include "console/form_aids.h"
#include "console/form_presence.h"
#include "console/main_form.h"
#include "console/widgets/text.h"
#include "console/metrics.h"
#include "desk/desk_link.h"
#include "kiosk/decision.h"

#include <QTimer>

TMetricsFeed::TMetricsFeed(TMainForm& AForm, TConsoleMetrics& AMetrics)
    : Form(AForm), Metrics(AMetrics) {
    TDecisionFlow::TWatch Watch;
    Watch.Made = [this](const QString& Action, const std::optional<QString>& Reason) {
        if (Action == QString::fromLatin1(KioskDecision::REJECT)) {
            Metrics.Rejected(Reason);
        }
    };
    Watch.Ended = [this](TDecisionOutcome Outcome) { Metrics.Decided(Outcome); };
    Form.Decisions().Watch(std::move(Watch));

    connect(&Form.Fleet(), &TFleet::Changed, this,
            [this](int) { Metrics.SetFleet(Form.Fleet().Counts()); });
    if (TDeskLink* Desk = Form.Desk()) {
        Metrics.SetDeskReachable(false);
        connect(Desk, &TDeskLink::Reach, this,
                [this](bool Reached) { Metrics.SetDeskReachable(Reached); });
    }

    Timer = new QTimer(this);
    connect(Timer, &QTimer::timeout, this, &TMetricsFeed::Tick);
    Timer->start(TICK_MS);
    Tick();
}

void TMetricsFeed::Tick() {
    const TTaskQueue& Queue = Form.Tasks;
    Metrics.SetQueue(static_cast<int>(Queue.size()),
                     Queue.empty() ? std::nullopt
                                   : std::optional<qint64>(Queue.ArrivedAt(size_t{0})));
    Metrics.SetFleet(Form.Fleet().Counts());
    const bool Away = Form.FormAids != nullptr && Form.FormAids->Presence != nullptr &&
                      Form.FormAids->Presence->IsAway();
    Metrics.SetOperatorPresent(!Away);
}
