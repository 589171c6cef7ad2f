/*
 * Adapts a TRowTableBase to a Qt table model. FRows keeps a serial and a row pointer for each
 * table row, in the table's order. Column 0 shows the row's caption, with a check box when the
 * model is checkable, and later columns show the row's cells. On LayoutChanged, SyncWithTable
 * reconciles FRows in three passes (remove, reorder, insert) using serials as identity, so views
 * keep their selection. RowChanged emits dataChanged for a single row only while FRows still
 * matches the table at that index.
 */
#include "remoteclient/ui/RowTableModel.h"

#include <QHash>
#include <QSet>

TRowTableModel::TRowTableModel(TRowTableBase& ATable, QStringList AHeaders, bool ACheckable,
                               QObject* AParent)
    : QAbstractTableModel(AParent), FTable(ATable), FHeaders(std::move(AHeaders)),
      FCheckable(ACheckable) {
    // Takes a snapshot of the table's rows as they are at construction.
    FRows.reserve(size_t(FTable.Count()));
    for (int i = 0; i < FTable.Count(); ++i)
        FRows.push_back({FTable.RowAt(i)->Serial(), FTable.RowAt(i)});
    connect(&FTable, &TRowTableBase::LayoutChanged, this, &TRowTableModel::SyncWithTable);
    connect(&FTable, &TRowTableBase::RowChanged, this, &TRowTableModel::TableRowChanged);
}

TTableRowBase* TRowTableModel::RowOf(const QModelIndex& AIndex) const {
    // An out-of-range or invalid index gives null, which data, setData and flags all treat as no
    // row.
    if (!AIndex.isValid() || AIndex.row() >= int(FRows.size()))
        return nullptr;
    return FRows[size_t(AIndex.row())].Row;
}

// A linear search by pointer; it returns an invalid index when the row is not in the model.
QModelIndex TRowTableModel::IndexOfRow(const TTableRowBase* ARow, int AColumn) const {
    for (size_t i = 0; i < FRows.size(); ++i)
        if (FRows[i].Row == ARow)
            return index(int(i), AColumn);
    return {};
}

int TRowTableModel::rowCount(const QModelIndex& AParent) const {
    return AParent.isValid() ? 0 : int(FRows.size());
}

int TRowTableModel::columnCount(const QModelIndex& AParent) const {
    return AParent.isValid() ? 0 : int(FHeaders.size());
}

QVariant TRowTableModel::data(const QModelIndex& AIndex, int ARole) const {
    const TTableRowBase* row = RowOf(AIndex);
    if (row == nullptr)
        return {};
    switch (ARole) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        // The display text and the tool tip are the same; column c from 1 on shows the row's
        // Cell(c - 1).
        return AIndex.column() == 0 ? row->Caption() : row->Cell(AIndex.column() - 1);
    case Qt::CheckStateRole:
        if (FCheckable && AIndex.column() == 0)
            return row->Checked() ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::BackgroundRole:
        // Without a background callback, rows get the view's own background.
        return FBackground ? FBackground(*row) : QVariant();
    default:
        return {};
    }
}

// Only the checked flag can be changed in a list; it goes to the row alone (an editor takes it
// over into the settings).
bool TRowTableModel::setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole) {
    TTableRowBase* row = RowOf(AIndex);
    if (row == nullptr || !FCheckable || AIndex.column() != 0 || ARole != Qt::CheckStateRole)
        return false;
    row->SetChecked(AValue.value<Qt::CheckState>() == Qt::Checked);
    return true;
}

Qt::ItemFlags TRowTableModel::flags(const QModelIndex& AIndex) const {
    if (!AIndex.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (FCheckable && AIndex.column() == 0)
        result |= Qt::ItemIsUserCheckable;
    return result;
}

QVariant TRowTableModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
    if (AOrientation == Qt::Horizontal && ARole == Qt::DisplayRole && ASection >= 0 &&
        ASection < FHeaders.size())
        return FHeaders[ASection];
    return {};
}

// The table has changed rows, their order or their contents at once. Gone rows are removed,
// the remaining ones moved into the table's order (persistent indexes, and with them the
// views' selection and current row, go along), new rows inserted, and every row's data is
// announced as changed.
void TRowTableModel::SyncWithTable() {
    FSyncing = true;
    // Maps each serial to its new index in the table; RemoveGoneRows uses it only to test whether
    // a serial is still present.
    QHash<quint64, int> newPositions;
    newPositions.reserve(FTable.Count());
    for (int i = 0; i < FTable.Count(); ++i)
        newPositions.insert(FTable.RowAt(i)->Serial(), i);
    RemoveGoneRows(newPositions);
    ReorderRows();
    InsertNewRows();
    FSyncing = false;
    // The whole range is announced as changed, because cell contents may change even when no row
    // was added, moved or removed.
    if (!FRows.empty())
        emit dataChanged(index(0, 0), index(int(FRows.size()) - 1, columnCount() - 1));
}

void TRowTableModel::RemoveGoneRows(const QHash<quint64, int>& ANewPositions) {
    // The walk runs from the end, so indices below each removal stay valid, and each run of gone
    // rows is removed in one call. With serials [1,2,3,4,5] and a table holding 1 and 4, it
    // removes position 4, then positions 1 to 2, leaving [1,4].
    for (int last = int(FRows.size()) - 1; last >= 0;) {
        if (ANewPositions.contains(FRows[size_t(last)].Serial)) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && !ANewPositions.contains(FRows[size_t(first - 1)].Serial))
            --first;
        beginRemoveRows(QModelIndex(), first, last);
        FRows.erase(FRows.begin() + first, FRows.begin() + last + 1);
        endRemoveRows();
        last = first - 1;
    }
}

// After the removal pass, FRows holds exactly the rows still in the table. The pass rebuilds them
// in table order and returns early, with no layout signals, when the order is unchanged.
void TRowTableModel::ReorderRows() {
    QHash<quint64, TTableRowBase*> kept;
    kept.reserve(qsizetype(FRows.size()));
    for (const TEntry& entry : FRows)
        kept.insert(entry.Serial, entry.Row);
    std::vector<TEntry> ordered;
    ordered.reserve(FRows.size());
    for (int i = 0; i < FTable.Count(); ++i)
        if (kept.contains(FTable.RowAt(i)->Serial()))
            ordered.push_back({FTable.RowAt(i)->Serial(), FTable.RowAt(i)});
    const bool sameOrder =
        std::equal(ordered.begin(), ordered.end(), FRows.begin(), FRows.end(),
                   [](const TEntry& a, const TEntry& b) { return a.Serial == b.Serial; });
    if (sameOrder)
        return;

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    QHash<quint64, int> orderedPositions;
    orderedPositions.reserve(qsizetype(ordered.size()));
    for (size_t i = 0; i < ordered.size(); ++i)
        orderedPositions.insert(ordered[i].Serial, int(i));
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& old : from)
        to << index(orderedPositions.value(FRows[size_t(old.row())].Serial), old.column());
    FRows = std::move(ordered);
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TRowTableModel::InsertNewRows() {
    QSet<quint64> known;
    known.reserve(qsizetype(FRows.size()));
    for (const TEntry& entry : FRows)
        known.insert(entry.Serial);
    // FRows now matches the table's order for the known rows, so the table index of a new run is
    // also where it goes in FRows. With FRows [1,4] and a table [1,2,3,4,5], 2 and 3 are inserted
    // at 1, then 5 at 4.
    for (int first = 0; first < FTable.Count();) {
        if (known.contains(FTable.RowAt(first)->Serial())) {
            ++first;
            continue;
        }
        int last = first;
        while (last + 1 < FTable.Count() && !known.contains(FTable.RowAt(last + 1)->Serial()))
            ++last;
        beginInsertRows(QModelIndex(), first, last);
        std::vector<TEntry> added;
        added.reserve(size_t(last - first + 1));
        for (int i = first; i <= last; ++i)
            added.push_back({FTable.RowAt(i)->Serial(), FTable.RowAt(i)});
        FRows.insert(FRows.begin() + first, added.begin(), added.end());
        endInsertRows();
        first = last + 1;
    }
}

void TRowTableModel::TableRowChanged(int AIndex) {
    // An index out of range, or a row that no longer matches the table at that index, means the
    // model is out of step with the table, so a full sync is run instead.
    if (AIndex < 0 || AIndex >= int(FRows.size()) ||
        FRows[size_t(AIndex)].Row != FTable.RowAt(AIndex)) {
        SyncWithTable();
        return;
    }
    emit dataChanged(index(AIndex, 0), index(AIndex, columnCount() - 1));
}
