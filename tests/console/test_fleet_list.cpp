// The fleet list's rows: trouble first, the longest in it first, filtered by part of a name, each
// row's hover text the kiosk's.

#include "console_test_support.h"

#include "console/fleet_list.h"

#include <QStringList>

namespace {

// Drives a TFleetModel through a TFleetOrder set on top of it. Rows go in by SetRows on the model
// and are read back through the order, whose row numbers are the sorted and filtered ones. Names
// flattens the Name column from top to bottom, so a test can compare a whole ordering with one
// string list.
QStringList Names(const QAbstractItemModel& Model) {
    QStringList Result;
    for (int R = 0; R < Model.rowCount(); ++R) {
        Result << Model.data(Model.index(R, TFleetModel::Name)).toString();
    }
    return Result;
}

std::vector<TFleetRow> Fleet() {
    const QDateTime T0(QDate(2026, 12, 15), QTime(9, 0));
    auto Row = [&](const QString& Name, TKioskState State, int MinutesAfter) {
        TFleetRow R;
        R.Name = Name;
        R.State = State;
        R.Since = T0.addSecs(60 * MinutesAfter);
        R.Hover = Name + QStringLiteral("\nсостояние");
        return R;
    };
    return {Row(QStringLiteral("Вокзал 1"), TKioskState::Healthy, 0),
            Row(QStringLiteral("Вокзал 2"), TKioskState::Failure, 30),
            Row(QStringLiteral("Аэропорт"), TKioskState::TaskReceived, 5),
            Row(QStringLiteral("Рынок"), TKioskState::Failure, 10),
            Row(QStringLiteral("Почта"), TKioskState::NotContacted, 1)};
}

TEST(FleetList, TroubleFirstLongestFirst) {
    TFleetModel Model;
    Model.SetRows(Fleet());
    TFleetOrder Order;
    Order.setSourceModel(&Model);
    // State outranks time: the failures come at minutes 10 and 30, and the healthy row is last
    // despite its minute 0.
    EXPECT_EQ(Names(Order), (QStringList{QStringLiteral("Рынок"), QStringLiteral("Вокзал 2"),
                                         QStringLiteral("Почта"), QStringLiteral("Аэропорт"),
                                         QStringLiteral("Вокзал 1")}));
    EXPECT_EQ(Order.data(Order.index(0, TFleetModel::State)).toString(), QStringLiteral("сбой"));
    EXPECT_EQ(Order.data(Order.index(0, TFleetModel::Since)).toString(),
              QStringLiteral("15.12.2026 09:10:00"));
    EXPECT_EQ(Order.data(Order.index(0, TFleetModel::Name), Qt::ToolTipRole).toString(),
              QStringLiteral("Рынок\nсостояние"));
}

TEST(FleetList, TypingPartOfANameFilters) {
    TFleetModel Model;
    Model.SetRows(Fleet());
    TFleetOrder Order;
    Order.setSourceModel(&Model);
    struct TCase {
        QString Typed;
        QStringList Shown;
    };
    // Names(Order) runs while the array is built, before any filter is set, so the last case
    // expects an empty filter to bring back all five rows in order.
    const TCase Cases[] = {
        {QStringLiteral("вокз"), {QStringLiteral("Вокзал 2"), QStringLiteral("Вокзал 1")}},
        {QStringLiteral("РЫН"), {QStringLiteral("Рынок")}},
        {QStringLiteral("нет такого"), {}},
        {QString(), Names(Order)},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Typed.toStdString());
        Order.SetNameFilter(Case.Typed);
        EXPECT_EQ(Names(Order), Case.Shown);
    }
}

TEST(FleetList, ALongErrorIsCutAndTheRowsFollowANewFleet) {
    TFleetModel Model;
    TFleetOrder Order;
    Order.setSourceModel(&Model);
    std::vector<TFleetRow> Rows = Fleet();
    Rows[0].LastError = QString(200, QLatin1Char('x'));
    Rows[0].TasksToday = 12;
    Model.SetRows(Rows);
    const QModelIndex Healthy = Order.index(4, 0);
    const QString Shown = Order.data(Healthy.siblingAtColumn(TFleetModel::LastError)).toString();
    EXPECT_EQ(Shown.size(), TFleetModel::ERROR_CHARS);
    EXPECT_TRUE(Shown.endsWith(QStringLiteral("…")));
    EXPECT_EQ(Order.data(Healthy.siblingAtColumn(TFleetModel::TasksToday)).toInt(), 12);
    // The healthy kiosk fails: it moves up among the failures, by its time.
    Rows[0].State = TKioskState::Failure;
    Model.SetRows(Rows);
    EXPECT_EQ(Names(Order).first(), QStringLiteral("Вокзал 1"));
}

} // namespace
