#include "remoteclient/core/RowTable.h"

#include "common/Errors.h"

#include <algorithm>
#include <atomic>

namespace {
std::atomic<quint64> NextRowSerial{1};
}

TTableRowBase::TTableRowBase(TRowTableBase* table)
    : FTable(table), FSerial(NextRowSerial.fetch_add(1, std::memory_order_relaxed)) {}

void TTableRowBase::SetCaption(const QString& caption) {
    if (caption == FCaption)
        return;
    FCaption = caption;
    FTable->RowCaptionChanged(this);
}

void TTableRowBase::SetCells(const QStringList& cells) {
    if (cells == FCells)
        return;
    FCells = cells;
    FTable->RowContentChanged(this);
}

void TTableRowBase::SetCell(int index, const QString& text) {
    VIGILON_ASSERT(index >= 0 && index < FCells.size(), QStringLiteral("Cell index out of range"));
    if (FCells[index] == text)
        return;
    FCells[index] = text;
    FTable->RowContentChanged(this);
}

void TTableRowBase::SetChecked(bool checked) {
    if (checked == FChecked)
        return;
    FChecked = checked;
    FTable->RowContentChanged(this);
}

void TTableRowBase::SetSelected(bool selected) {
    if (selected == FSelected)
        return;
    FSelected = selected;
    FTable->RowSelectionChanged(this);
}

int TTableRowBase::Index() const {
    return FTable->IndexOf(this);
}

// Setting the object re-sorts the table too; the sort is stable, so on a table that is already
// in order that changes nothing, and only the change is signalled.
void TTableRowBase::SetObjectPointer(void* object) {
    if (object == FObject)
        return;
    FObject = object;
    FTable->RowContentChanged(this);
}

TRowTableBase::TRowTableBase(TSelectionMode selectionMode, QObject* parent)
    : QObject(parent), FSelectionMode(selectionMode) {}

TRowTableBase::~TRowTableBase() = default;

// Equal captions need no collation: the status table sorts thousands of rows that all read
// "Server" or "Site".
int TRowTableBase::CompareCaptions(const QString& left, const QString& right) {
    if (left == right)
        return 0;
    return QString::localeAwareCompare(left, right);
}

int TRowTableBase::IndexOf(const TTableRowBase* row) const {
    const auto found = std::find_if(FRows.begin(), FRows.end(), [row](const auto& candidate) {
        return candidate.get() == row;
    });
    return found == FRows.end() ? -1 : int(found - FRows.begin());
}

TTableRowBase* TRowTableBase::InsertRow(std::unique_ptr<TTableRowBase> row) {
    FRows.push_back(std::move(row));
    TTableRowBase* inserted = FRows.back().get();
    if (FUpdateDepth > 0)
        FNeedsSort = true;
    else
        PlaceSorted(FRows.size() - 1);
    SignalLayout();
    return inserted;
}

void TRowTableBase::DeleteRow(TTableRowBase* row) {
    const int index = IndexOf(row);
    VIGILON_ASSERT(index >= 0, QStringLiteral("Row is not in the table"));
    if (FFocused == row)
        FFocused = nullptr;
    FRows.erase(FRows.begin() + index);
    SignalLayout();
}

void TRowTableBase::Clear() {
    if (FRows.empty())
        return;
    FFocused = nullptr;
    FRows.clear();
    FNeedsSort = false;
    SignalLayout();
}

void TRowTableBase::BeginUpdate() {
    ++FUpdateDepth;
}

void TRowTableBase::EndUpdate() {
    VIGILON_ASSERT(FUpdateDepth > 0, QStringLiteral("EndUpdate without BeginUpdate"));
    if (--FUpdateDepth > 0)
        return;
    if (FNeedsSort) {
        FNeedsSort = false;
        // Rows often come in order already: the lists as the settings file keeps them, the
        // status table's rows under two captions. A check of the order costs one comparison a
        // row, the sort about fourteen for ten thousand rows.
        const auto ordered = [](const auto& left, const auto& right) {
            return CompareCaptions(left->FCaption, right->FCaption) < 0;
        };
        if (!std::is_sorted(FRows.begin(), FRows.end(), ordered))
            std::stable_sort(FRows.begin(), FRows.end(), ordered);
    }
    if (FLayoutPending) {
        FLayoutPending = false;
        emit LayoutChanged();
    }
}

void TRowTableBase::SetFocusedRow(TTableRowBase* row) {
    VIGILON_ASSERT(row == nullptr || Contains(row), QStringLiteral("Row is not in the table"));
    FFocused = row;
}

void TRowTableBase::ClearSelection() {
    for (const auto& row : FRows)
        row->SetSelected(false);
}

int TRowTableBase::SelectedCount() const {
    return int(
        std::count_if(FRows.begin(), FRows.end(), [](const auto& row) { return row->FSelected; }));
}

// Moves the row at `from` to the end of the run of rows with an equal caption, so that rows
// keep the order in which they got their captions.
void TRowTableBase::PlaceSorted(size_t from) {
    std::unique_ptr<TTableRowBase> row = std::move(FRows[from]);
    FRows.erase(FRows.begin() + ptrdiff_t(from));
    const auto place = std::upper_bound(
        FRows.begin(), FRows.end(), row, [](const auto& value, const auto& element) {
            return CompareCaptions(value->FCaption, element->FCaption) < 0;
        });
    FRows.insert(place, std::move(row));
}

void TRowTableBase::RowCaptionChanged(TTableRowBase* row) {
    if (FUpdateDepth > 0)
        FNeedsSort = true;
    else
        PlaceSorted(size_t(IndexOf(row)));
    SignalLayout();
}

void TRowTableBase::RowContentChanged(TTableRowBase* row) {
    if (FUpdateDepth > 0) {
        FLayoutPending = true;
        return;
    }
    emit RowChanged(IndexOf(row));
}

void TRowTableBase::RowSelectionChanged(TTableRowBase* row) {
    if (row->FSelected && FSelectionMode == TSelectionMode::Single) {
        for (const auto& other : FRows)
            if (other.get() != row && other->FSelected) {
                other->FSelected = false;
                RowContentChanged(other.get());
            }
    }
    RowContentChanged(row);
}

void TRowTableBase::SignalLayout() {
    if (FUpdateDepth > 0) {
        FLayoutPending = true;
        return;
    }
    emit LayoutChanged();
}
