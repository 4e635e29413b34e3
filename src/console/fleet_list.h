#pragma once

#include "console/fleet.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QSortFilterProxyModel>
#include <QString>
#include <QWidget>

#include <vector>

// One kiosk as the fleet list shows it.
struct TFleetRow {
    QString Name;
    TKioskState State = TKioskState::NotContacted;
    // Since when the kiosk is in its state.
    QDateTime Since;
    QString LastError;
    int TasksToday = 0;
    // The same text as hovering the kiosk's circle.
    QString Hover;
};

// Every kiosk of the fleet, one row each: name, state, since when, last error (cut), tasks
// received today. A table model, so that a view draws only the rows on screen and a hidden list
// costs nothing but its rows.
class TFleetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn { Name, State, Since, LastError, TasksToday, COLUMNS };
    // The error is cut to this many characters in the table (the hover text has it whole).
    static constexpr int ERROR_CHARS = 80;
    // Sorting key: the state's rank, then the time in it.
    static constexpr int ORDER_ROLE = Qt::UserRole + 1;

    explicit TFleetModel(QObject* Parent = nullptr);

    void SetRows(std::vector<TFleetRow> Value);
    // New rows for the same kiosks, changed in place (a whole reset when the kiosks differ).
    void Update(std::vector<TFleetRow> Value);
    const std::vector<TFleetRow>& Rows() const { return Items; }

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation,
                        int Role = Qt::DisplayRole) const override;

private:
    std::vector<TFleetRow> Items;
};

// The fleet list's order and filter: trouble first (failure, then never contacted, then a task,
// then healthy), within a state the longest in it first; only the kiosks whose name contains the
// typed text, whatever its case.
class QLineEdit;
class QTableView;

class TFleetOrder : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit TFleetOrder(QObject* Parent = nullptr);
    void SetNameFilter(const QString& Text);

protected:
    bool lessThan(const QModelIndex& Left, const QModelIndex& Right) const override;
};

// The fleet list on the window: a filter line (part of a name) over the table, trouble first.
// Esc closes it. Hidden, it holds its rows and draws nothing; shown, the view draws only the rows
// on screen.
class TFleetList : public QWidget {
    Q_OBJECT
public:
    explicit TFleetList(QWidget* Parent = nullptr);

    // Shows the list with these rows, the filter empty and taking the keys.
    void Open(std::vector<TFleetRow> Rows);
    // The rows anew while it is open; the filter and the order stay.
    void Refresh(std::vector<TFleetRow> Rows);
    void Close();

    TFleetModel* Model = nullptr;
    TFleetOrder* Order = nullptr;
    QLineEdit* Filter = nullptr;
    QTableView* View = nullptr;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
};
