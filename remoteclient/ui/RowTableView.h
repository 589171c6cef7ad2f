// The list view of the monitor's windows: a report-style table with grid lines and whole-row
// selection over a TRowTableModel. The view's selection and current row are handed to the row
// table (the core reads the selected and the focused row there), and the row under the mouse is
// kept for the row colouring.
#pragma once

#include <QStyledItemDelegate>
#include <QTableView>

class TRowTableModel;

class TRowTableView : public QTableView {
    Q_OBJECT
public:
    explicit TRowTableView(QWidget* AParent = nullptr);

    // Shows the model; AMultiple: several rows can be selected at once.
    void SetRowModel(TRowTableModel* AModel, bool AMultiple);
    TRowTableModel* RowModel() const { return FModel; }

    // The row under the mouse, or -1.
    int HotRow() const { return FHotRow; }
    // Fits the columns to their contents, except those given a fixed width.
    void FitColumns();
    void SetFixedWidthColumn(int AColumn) { FFixedColumn = AColumn; }

signals:
    // The selection changed (by the operator, or rows went away).
    void SelectionChanged();
    void Clicked();
    void KeyUp();

protected:
    void mouseReleaseEvent(QMouseEvent* AEvent) override;
    void keyReleaseEvent(QKeyEvent* AEvent) override;
    bool viewportEvent(QEvent* AEvent) override;

private:
    void HandOverSelection(const QItemSelection& ASelected, const QItemSelection& ADeselected);
    void HandOverCurrent(const QModelIndex& ACurrent);
    void SetHotRow(int ARow);

    TRowTableModel* FModel = nullptr;
    int FHotRow = -1;
    int FFixedColumn = -1;
};

// Draws the rows of the status table: a row that is selected, focused or under the mouse is
// white with the highlight; any other row shows the model's colour.
class TStatusRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TStatusRowDelegate(TRowTableView* AView);

protected:
    void initStyleOption(QStyleOptionViewItem* AOption, const QModelIndex& AIndex) const override;

private:
    TRowTableView* FView;
};
