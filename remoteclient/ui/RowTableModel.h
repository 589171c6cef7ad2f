// A row table of the monitor core shown through Qt's model/view: column 0 is the row's caption,
// the further columns its first cells. The model follows the table's change signals with the
// finest signals that describe them (rows removed, moved, inserted, data changed), so that a
// view keeps its selection and current row across a re-sort and never starts over.
#pragma once

#include "remoteclient/core/RowTable.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <functional>
#include <vector>

class TRowTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The background of a row, or an invalid variant for the view's own.
    using TRowBackground = std::function<QVariant(const TTableRowBase&)>;

    // AHeaders: the column titles; ACheckable: column 0 carries the row's checked flag.
    TRowTableModel(TRowTableBase& ATable, QStringList AHeaders, bool ACheckable,
                   QObject* AParent = nullptr);

    void SetRowBackground(TRowBackground ABackground) { FBackground = std::move(ABackground); }

    TRowTableBase& Table() const { return FTable; }
    // The row an index shows; nullptr for an invalid index.
    TTableRowBase* RowOf(const QModelIndex& AIndex) const;
    QModelIndex IndexOfRow(const TTableRowBase* ARow, int AColumn = 0) const;
    // True while the model brings its rows in line with the table: rows signalled as removed
    // then may already be gone from the table.
    bool Syncing() const { return FSyncing; }

    int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
    int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
    QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole) override;
    Qt::ItemFlags flags(const QModelIndex& AIndex) const override;
    QVariant headerData(int ASection, Qt::Orientation AOrientation,
                        int ARole = Qt::DisplayRole) const override;

private:
    struct TEntry {
        quint64 Serial;
        TTableRowBase* Row;
    };

    void SyncWithTable();
    void RemoveGoneRows(const QHash<quint64, int>& ANewPositions);
    void ReorderRows();
    void InsertNewRows();
    void TableRowChanged(int AIndex);

    TRowTableBase& FTable;
    QStringList FHeaders;
    bool FCheckable;
    TRowBackground FBackground;
    // The rows as the views know them, in table order once in line.
    std::vector<TEntry> FRows;
    bool FSyncing = false;
};
