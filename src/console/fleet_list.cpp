#include "console/fleet_list.h"

#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

TFleetModel::TFleetModel(QObject* Parent) : QAbstractTableModel(Parent) {}

void TFleetModel::SetRows(std::vector<TFleetRow> Value) {
    // The reset pair makes the proxy and the view drop their old indexes; changing Items outside
    // it would leave them pointing at rows that are gone.
    beginResetModel();
    Items = std::move(Value);
    endResetModel();
}

void TFleetModel::Update(std::vector<TFleetRow> Value) {
    // The same kiosks: their rows change in place, and the view keeps its place and selection.
    if (Value.size() != Items.size()) {
        SetRows(std::move(Value));
        return;
    }
    Items = std::move(Value);
    if (!Items.empty()) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, COLUMNS - 1));
    }
}

int TFleetModel::rowCount(const QModelIndex& Parent) const {
    // Cells have no children in a table, so a valid parent has no rows.
    return Parent.isValid() ? 0 : static_cast<int>(Items.size());
}

int TFleetModel::columnCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : COLUMNS;
}

QVariant TFleetModel::data(const QModelIndex& Index, int Role) const {
    if (!Index.isValid() || Index.row() < 0 || Index.row() >= rowCount()) {
        return {};
    }
    const TFleetRow& Row = Items[static_cast<size_t>(Index.row())];
    if (Role == Qt::ToolTipRole) {
        return Row.Hover;
    }
    if (Role == ORDER_ROLE) {
        // Rank first; within a rank the earlier "since" (longer in the state) first.
        const qint64 Since = Row.Since.isValid() ? Row.Since.toMSecsSinceEpoch() : 0;
        return static_cast<qint64>(FleetStates::Rank(Row.State)) * (qint64(1) << 50) + Since;
    }
    if (Role != Qt::DisplayRole) {
        return {};
    }
    switch (Index.column()) {
    case Name:
        return Row.Name;
    case State:
        return FleetStates::Name(Row.State);
    case Since:
        return Row.Since.isValid() ? Row.Since.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"))
                                   : QString();
    case LastError:
        return Row.LastError.size() > ERROR_CHARS
                   ? Row.LastError.left(ERROR_CHARS - 1) + QStringLiteral("…")
                   : Row.LastError;
    case TasksToday:
        return Row.TasksToday;
    default:
        break;
    }
    return {};
}

QVariant TFleetModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole) {
        return {};
    }
    switch (Section) {
    case Name:
        return QStringLiteral("Киоск");
    case State:
        return QStringLiteral("Состояние");
    case Since:
        return QStringLiteral("С");
    case LastError:
        return QStringLiteral("Последняя ошибка");
    case TasksToday:
        return QStringLiteral("Заданий сегодня");
    default:
        break;
    }
    return {};
}

TFleetOrder::TFleetOrder(QObject* Parent) : QSortFilterProxyModel(Parent) {
    setFilterKeyColumn(TFleetModel::Name);
    setFilterCaseSensitivity(Qt::CaseInsensitive);
    setSortRole(TFleetModel::ORDER_ROLE);
    // A proxy keeps the source order until it is given a column to sort by. Which column it is
    // does not matter, because lessThan reads the key from column 0.
    sort(0, Qt::AscendingOrder);
    setDynamicSortFilter(true);
}

void TFleetOrder::SetNameFilter(const QString& Text) {
    // The text is matched literally, so a typed dot or bracket is no pattern.
    setFilterFixedString(Text);
}

bool TFleetOrder::lessThan(const QModelIndex& Left, const QModelIndex& Right) const {
    const qint64 L =
        sourceModel()->data(Left.siblingAtColumn(0), TFleetModel::ORDER_ROLE).toLongLong();
    const qint64 R =
        sourceModel()->data(Right.siblingAtColumn(0), TFleetModel::ORDER_ROLE).toLongLong();
    return L < R;
}

TFleetList::TFleetList(QWidget* Parent) : QWidget(Parent) {
    setAutoFillBackground(true);
    // The model, proxy and widgets are children of this list, so Qt deletes them with it.
    Model = new TFleetModel(this);
    Order = new TFleetOrder(this);
    Order->setSourceModel(Model);
    Filter = new QLineEdit(this);
    Filter->setObjectName(QStringLiteral("FleetListFilter"));
    Filter->setPlaceholderText(QStringLiteral("Часть названия киоска"));
    View = new QTableView(this);
    View->setObjectName(QStringLiteral("FleetListView"));
    View->setModel(Order);
    View->setSelectionBehavior(QAbstractItemView::SelectRows);
    View->setEditTriggers(QAbstractItemView::NoEditTriggers);
    View->verticalHeader()->hide();
    // Rows of one height: the view need not measure 10,000 rows to scroll.
    View->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    View->horizontalHeader()->setStretchLastSection(true);
    auto* Box = new QVBoxLayout(this);
    Box->addWidget(Filter);
    Box->addWidget(View);
    QObject::connect(Filter, &QLineEdit::textChanged, Order, &TFleetOrder::SetNameFilter);
    // Esc closes the list whichever of its parts has the keys.
    Filter->installEventFilter(this);
    View->installEventFilter(this);
    hide();
}

void TFleetList::Open(std::vector<TFleetRow> Rows) {
    Model->SetRows(std::move(Rows));
    // Clearing leftover text emits textChanged, which also resets the proxy's filter, so every row
    // is back.
    Filter->clear();
    // Every heading whole (the columns are not measured against 10,000 rows: the headings
    // alone set their least width).
    QHeaderView* Header = View->horizontalHeader();
    for (int Column = 0; Column < Order->columnCount(); ++Column) {
        // Widths only grow here: a column at 100 whose heading needs 140 becomes 140, and one
        // dragged to 300 stays at 300.
        Header->resizeSection(
            Column, std::max(Header->sectionSize(Column), Header->sectionSizeHint(Column)));
    }
    show();
    raise();
    Filter->setFocus();
}

void TFleetList::Refresh(std::vector<TFleetRow> Rows) {
    Model->Update(std::move(Rows));
}

void TFleetList::Close() {
    hide();
    if (parentWidget() != nullptr) {
        // Gives the keys back to the window, since the widget that had them is now hidden.
        parentWidget()->setFocus();
    }
}

bool TFleetList::eventFilter(QObject*, QEvent* Event) {
    if (Event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Escape) {
        Close();
        // True stops the event, so neither the filter line nor the table handles Esc itself.
        return true;
    }
    return false;
}

// Covers Esc when the list itself has the focus, where the filters on its children see nothing.
void TFleetList::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_Escape) {
        Close();
        return;
    }
    QWidget::keyPressEvent(Event);
}
