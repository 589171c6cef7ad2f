/*
 * Sets up a report-style table view over a TRowTableModel and passes the view's selection and
 * current row on to the row table, so the core reads what the operator picked. SetRowModel
 * connects the selection model's signals after setModel, because setModel gives the view a new
 * selection model. While the model is syncing, the hand-over is skipped, because rows it signals
 * as removed may be gone from the table. Viewport mouse and hover events track the hot row. The
 * status delegate reads the hot row together with selection and focus to choose a white
 * background.
 */
#include "remoteclient/ui/RowTableView.h"

#include "remoteclient/ui/RowTableModel.h"

#include <QHeaderView>
#include <QMouseEvent>

TRowTableView::TRowTableView(QWidget* AParent) : QTableView(AParent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    setMouseTracking(true);
    setTabKeyNavigation(false);
    verticalHeader()->hide();
    // Rows of one height: the view never measures 10,000 rows.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(1);
    horizontalHeader()->setHighlightSections(false);
    // Titles are not clickable, so a click on a column header neither sorts nor selects a column.
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setMinimumSectionSize(24);
}

void TRowTableView::SetRowModel(TRowTableModel* AModel, bool AMultiple) {
    FModel = AModel;
    setModel(AModel);
    setSelectionMode(AMultiple ? QAbstractItemView::ExtendedSelection
                               : QAbstractItemView::SingleSelection);
    // Row height follows the font: a font 13 pixels high gives rows of 18 pixels.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 5);
    // Connected only after setModel; connecting earlier would listen to the selection model that
    // setModel replaces.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TRowTableView::HandOverSelection);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TRowTableView::HandOverCurrent);
}

void TRowTableView::HandOverSelection(const QItemSelection& ASelected,
                                      const QItemSelection& ADeselected) {
    // Rows signalled as removed are already gone from the table, and the table forgot them.
    if (!FModel->Syncing()) {
        // Only column-0 indexes are passed on, so a whole-row selection across 4 columns sets each
        // row's flag once rather than four times; deselections are applied before selections.
        for (const QModelIndex& index : ADeselected.indexes())
            if (index.column() == 0)
                FModel->RowOf(index)->SetSelected(false);
        for (const QModelIndex& index : ASelected.indexes())
            if (index.column() == 0)
                FModel->RowOf(index)->SetSelected(true);
    }
    // Emitted even while syncing, because rows that went away change the selection too.
    emit SelectionChanged();
}

void TRowTableView::HandOverCurrent(const QModelIndex& ACurrent) {
    if (FModel->Syncing())
        return;
    // An invalid current index gives nullptr from RowOf, which clears the table's focused row.
    FModel->Table().SetFocusedRow(FModel->RowOf(ACurrent));
}

void TRowTableView::FitColumns() {
    // While no fixed column is set, FFixedColumn stays -1 and every column is fitted.
    for (int column = 0; column < horizontalHeader()->count(); ++column)
        if (column != FFixedColumn)
            resizeColumnToContents(column);
}

void TRowTableView::mouseReleaseEvent(QMouseEvent* AEvent) {
    QTableView::mouseReleaseEvent(AEvent);
    if (AEvent->button() == Qt::LeftButton)
        emit Clicked();
}

void TRowTableView::keyReleaseEvent(QKeyEvent* AEvent) {
    QTableView::keyReleaseEvent(AEvent);
    emit KeyUp();
}

bool TRowTableView::viewportEvent(QEvent* AEvent) {
    switch (AEvent->type()) {
    case QEvent::MouseMove:
    case QEvent::HoverMove:
    case QEvent::HoverEnter: {
        // Mouse-move and hover events carry their position in different event classes, so the cast
        // follows the event type.
        const QPoint position = AEvent->type() == QEvent::MouseMove
                                    ? static_cast<QMouseEvent*>(AEvent)->position().toPoint()
                                    : static_cast<QHoverEvent*>(AEvent)->position().toPoint();
        // rowAt gives -1 below the last row, which clears the hot row just as leaving the viewport
        // does.
        SetHotRow(rowAt(position.y()));
        break;
    }
    case QEvent::Leave:
    case QEvent::HoverLeave:
        SetHotRow(-1);
        break;
    default:
        break;
    }
    return QTableView::viewportEvent(AEvent);
}

void TRowTableView::SetHotRow(int ARow) {
    // Nothing repaints unless the hot row changes; then only the old and new row strips are
    // updated, each skipped when it is -1.
    if (ARow == FHotRow)
        return;
    const int previous = FHotRow;
    FHotRow = ARow;
    for (const int row : {previous, ARow})
        if (row >= 0)
            viewport()->update(
                QRect(0, rowViewportPosition(row), viewport()->width(), rowHeight(row)));
}

TStatusRowDelegate::TStatusRowDelegate(TRowTableView* AView)
    : QStyledItemDelegate(AView), FView(AView) {}

void TStatusRowDelegate::initStyleOption(QStyleOptionViewItem* AOption,
                                         const QModelIndex& AIndex) const {
    QStyledItemDelegate::initStyleOption(AOption, AIndex);
    const bool selected = AOption->state.testFlag(QStyle::State_Selected);
    // A current row counts as focused only while the view has keyboard focus, so it loses its
    // white background when focus moves away.
    const bool focused = FView->hasFocus() && FView->currentIndex().row() == AIndex.row();
    const bool hot = FView->HotRow() == AIndex.row();
    // Rows that are neither selected, focused nor hot keep the background from the model's data.
    if (selected || focused || hot) {
        AOption->backgroundBrush = QBrush(Qt::white);
        if (hot)
            AOption->state |= QStyle::State_MouseOver;
    }
}
