// The operator aids' fleet band: the kiosks' circles left of the customer's name, or the fleet
// summary in their place when the row does not fit, and the fleet list (key F, or a click on the
// summary), all read from the live fleet (TFleet).
#include "console/form_aids.h"

#include "console/fleet_list.h"
#include "console/fleet_summary.h"
#include "console/main_form.h"
#include "console/widgets/circle.h"
#include "console/widgets/layout.h"
#include "console/widgets/text.h"
#include "kiosk/kiosk.h"
#include "kiosk/kiosk_list.h"
#include "kiosk/task.h"
#include "platform/text_utils.h"

#include <QFontMetricsF>

#include <algorithm>

void TFormAids::LayOutFleet() {
    if (FleetSummary == nullptr) {
        return;
    }
    // The band left of the name's text (centred in the top band), a gap before the name.
    const QFontMetricsF NameMetrics(Form.NameText->DrawFont());
    const double Gap = NameMetrics.horizontalAdvance(QLatin1Char(' ')) * 2;
    const double BandWidth = Form.TopLayout->Width();
    const double NameWidth = NameMetrics.horizontalAdvance(Form.NameText->Text());
    const double BandRight = std::max(0.0, (BandWidth - NameWidth) / 2 - Gap);
    // The row as the window's layout places it: circle I at Size * (1.25 * I + 0.5).
    const double Size = 0.04 * Form.frameGeometry().height();
    const qsizetype Count = Form.Circles.size();
    const double RowRight = Count == 0 ? 0 : Size * (1.25 * static_cast<double>(Count - 1) + 1.5);
    const bool Fits = RowRight <= BandRight;
    // Hidden circles are not placed by the window's layout: they are placed here as the row
    // comes back.
    if (Fits && std::any_of(Form.Circles.cbegin(), Form.Circles.cend(),
                            [](const TCircle* Circle) { return Circle->isHidden(); })) {
        Form.PlaceCircles(true);
    }
    for (TCircle* Circle : std::as_const(Form.Circles)) {
        if (Circle->isVisibleTo(&Form) != Fits) {
            Circle->setVisible(Fits);
        }
    }
    if (Fits) {
        FleetSummary->SetVisible(false);
        return;
    }
    const double Height = std::min(1.5 * Size, static_cast<double>(Form.TopLayout->Height()));
    FleetSummary->SetFontSize(0.75 * Height);
    FleetSummary->SetBounds(QRectF(0.5 * Size, Form.TopLayout->Height() - Height,
                                   std::max(0.0, BandRight - 0.5 * Size), Height));
    FleetSummary->SetVisible(true);
    FleetSummary->BringToFront();
    UpdateFleetSummary();
}

void TFormAids::UpdateFleetSummary() {
    if (FleetSummary != nullptr && FleetSummary->isVisibleTo(&Form)) {
        FleetSummary->SetCounts(Form.Fleet().Counts());
    }
    // The list follows the fleet while it is open.
    if (FleetListStale && FleetList != nullptr && FleetList->isVisible()) {
        FleetListStale = false;
        FleetList->Refresh(FleetRows());
    }
}

std::vector<TFleetRow> TFormAids::FleetRows() const {
    std::vector<TFleetRow> Rows;
    if (Form.Kiosks == nullptr) {
        return Rows;
    }
    // Tasks hidden here because another console of the desk holds them: their kiosk's row says
    // who holds them and since when.
    QHash<const TKiosk*, QStringList> HeldHere;
    for (size_t Index = 0; Index < Form.Tasks.size(); ++Index) {
        const TTask* Task = Form.Tasks[Index].second.get();
        if (const std::optional<TDeskHold> Hold = Form.HolderOf(*Task)) {
            HeldHere[Task->Kiosk].append(HeldLine(*Task, *Hold));
        }
    }
    const TFleet& Fleet = Form.Fleet();
    const auto Items = Form.Kiosks->Items();
    Rows.reserve(Items.size());
    for (const auto& Kiosk : Items) {
        const TKioskLook& Look = Fleet.At(Kiosk->Circle);
        TFleetRow Row;
        Row.Name = Kiosk->Name;
        Row.State = Look.State;
        Row.Since = Look.Since;
        // Known once the kiosk was polled: whether it answers, its last error.
        if (!(Look.Reach == TKioskReachView())) {
            Row.Hover = TFleet::Hover(Kiosk->Name, Look);
        }
        // A failing kiosk's last connection error; one that failed by answering with an error
        // page has none.
        if (Look.State == TKioskState::Failure) {
            Row.LastError = Look.Reach.LastError.simplified();
        }
        for (const QString& Line : HeldHere.value(Kiosk.get())) {
            Row.Hover += (Row.Hover.isEmpty() ? QString() : QStringLiteral("\n")) + Line;
        }
        Row.TasksToday = Fleet.TasksToday(Kiosk->Circle);
        Rows.push_back(std::move(Row));
    }
    return Rows;
}

void TFormAids::OpenFleetList() {
    if (FleetList == nullptr || Form.Kiosks == nullptr) {
        return;
    }
    FleetListStale = false;
    FleetList->setGeometry(FleetListBounds());
    FleetList->Open(FleetRows());
}

QString TFormAids::HeldLine(const TTask& Task, const TDeskHold& Hold) {
    QString Line = QStringLiteral("Задание ") + Platform::LogExcerpt(Task.Id) +
                   QStringLiteral(" у другого пульта");
    if (!Hold.ConsoleName.isEmpty()) {
        Line = QStringLiteral("Задание ") + Platform::LogExcerpt(Task.Id) +
               QStringLiteral(" у пульта «") + Hold.ConsoleName + QStringLiteral("»");
    }
    if (Hold.Since.isValid()) {
        Line += QStringLiteral(" с ") +
                Hold.Since.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    }
    return Line;
}

QRect TFormAids::FleetListBounds() const {
    // In a narrow window the photos run past its edges; the list does not.
    return Form.CenterLayout->geometry().intersected(Form.rect());
}
