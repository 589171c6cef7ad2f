// Row tables behind the monitor's three lists: each row is a caption, ordered text cells, a
// checked flag, a selected flag and a reference to one object it does not own. A table keeps its
// rows sorted by caption (locale-aware, case-sensitive) so that it runs, and is tested, without
// any window; a view shows it through the change signals.
#pragma once

#include "common/LiteTools.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class TRowTableBase;

class TTableRowBase {
public:
    virtual ~TTableRowBase() = default;
    TTableRowBase(const TTableRowBase&) = delete;
    TTableRowBase& operator=(const TTableRowBase&) = delete;

    const QString& Caption() const { return FCaption; }
    // Moves the row to its sorted place when the caption really changes.
    void SetCaption(const QString& caption);

    const QStringList& Cells() const { return FCells; }
    QString Cell(int index) const { return FCells.value(index); }
    void SetCells(const QStringList& cells);
    // Replaces one existing cell; an index past the end is a programming error.
    void SetCell(int index, const QString& text);

    bool Checked() const { return FChecked; }
    void SetChecked(bool checked);

    bool Selected() const { return FSelected; }
    void SetSelected(bool selected);

    TRowTableBase* Table() const { return FTable; }
    int Index() const;
    // A number no other row of the process ever had: a view tells a row from a new one that
    // took its place (and perhaps its address) by it.
    quint64 Serial() const { return FSerial; }

protected:
    explicit TTableRowBase(TRowTableBase* table);
    void* ObjectPointer() const { return FObject; }
    void SetObjectPointer(void* object);

private:
    friend class TRowTableBase;
    TRowTableBase* FTable;
    quint64 FSerial;
    QString FCaption;
    QStringList FCells;
    bool FChecked = false;
    bool FSelected = false;
    void* FObject = nullptr;
};

class TRowTableBase : public QObject {
    Q_OBJECT
public:
    enum class TSelectionMode { Single, Multiple };

    explicit TRowTableBase(TSelectionMode selectionMode, QObject* parent = nullptr);
    ~TRowTableBase() override;

    int Count() const { return int(FRows.size()); }
    bool IsEmpty() const { return FRows.empty(); }
    // The row at that index, whatever its object (a view shows any table alike).
    TTableRowBase* RowAt(int index) const { return RowBase(index); }
    int IndexOf(const TTableRowBase* row) const;
    bool Contains(const TTableRowBase* row) const { return IndexOf(row) >= 0; }

    void DeleteRow(TTableRowBase* row);
    void Clear();

    // Suspends sorting and change signals; the outermost EndUpdate sorts once and signals once.
    void BeginUpdate();
    void EndUpdate();

    TTableRowBase* FocusedRowBase() const { return FFocused; }
    void SetFocusedRow(TTableRowBase* row);
    void ClearSelection();
    int SelectedCount() const;

    // The comparison that orders the rows.
    static int CompareCaptions(const QString& left, const QString& right);

signals:
    // Rows were added, removed or reordered: a view re-reads the whole table.
    void LayoutChanged();
    // Cells, checked or selected flag of the row at that index changed.
    void RowChanged(int index);

protected:
    TTableRowBase* RowBase(int index) const { return FRows.at(size_t(index)).get(); }
    TTableRowBase* InsertRow(std::unique_ptr<TTableRowBase> row);

private:
    friend class TTableRowBase;
    void RowCaptionChanged(TTableRowBase* row);
    void RowContentChanged(TTableRowBase* row);
    void RowSelectionChanged(TTableRowBase* row);
    void PlaceSorted(size_t from);
    void SignalLayout();

    TSelectionMode FSelectionMode;
    std::vector<std::unique_ptr<TTableRowBase>> FRows;
    TTableRowBase* FFocused = nullptr;
    int FUpdateDepth = 0;
    bool FNeedsSort = false;
    bool FLayoutPending = false;
};

// A row whose object is a TObject.
template <class TObject> class TTableRow : public TTableRowBase {
public:
    TObject* Object() const { return static_cast<TObject*>(ObjectPointer()); }
    void SetObject(TObject* object) { SetObjectPointer(object); }

private:
    template <class> friend class TRowTable;
    explicit TTableRow(TRowTableBase* table) : TTableRowBase(table) {}
};

template <class TObject> class TRowTable : public TRowTableBase {
public:
    using Row = TTableRow<TObject>;
    using TRowTableBase::TRowTableBase;

    // A new row with an empty caption, no cells, unchecked and without an object.
    Row* AddRow() { return static_cast<Row*>(InsertRow(std::unique_ptr<Row>(new Row(this)))); }
    Row* At(int index) const { return static_cast<Row*>(RowBase(index)); }
    Row* FocusedRow() const { return static_cast<Row*>(FocusedRowBase()); }

    // Selected rows in table order.
    std::vector<Row*> SelectedRows() const {
        std::vector<Row*> result;
        for (int i = 0; i < Count(); ++i)
            if (At(i)->Selected())
                result.push_back(At(i));
        return result;
    }

    // The row whose object is the given one, or none.
    Row* FindByObject(const TObject* object) const {
        for (int i = 0; i < Count(); ++i)
            if (At(i)->Object() == object)
                return At(i);
        return nullptr;
    }

    // Whether the row is still one of this table's rows and still refers to that object.
    bool HoldsRowFor(const TTableRowBase* row, const TObject* object) const {
        const int index = IndexOf(row);
        return index >= 0 && At(index)->Object() == object;
    }
};

// Suspends a table's sorting and signals for a scope.
using TRowTableUpdate = TUpdateScope<TRowTableBase>;
