/*
 * TInt64List is a growable array of 64-bit integers: FList holds FCapacity slots, of which the
 * first FCount are items, and every indexed access is checked against FCount, with a list error
 * raised outside it. Insertion grows the capacity in steps, removal never shrinks it, and Assign
 * combines lists as sets through ApplyAssign.
 */
#include "common/Int64List.h"

#include <algorithm>

void TInt64List::CheckIndex(int AIndex, int ALimit) const {
    if (AIndex < 0 || AIndex >= ALimit)
        RaiseListError(SListIndexError, AIndex);
}

void TInt64List::SetCapacity(int ANewCapacity) {
    if (ANewCapacity < FCount || ANewCapacity > MaxListSize)
        RaiseListError(SListCapacityError, ANewCapacity);
    if (ANewCapacity == FCapacity)
        return;
    // Resizing to exactly the capacity keeps FList.size() equal to FCapacity, so the shifting in
    // Insert always has a free slot past the last item.
    FList.resize(ANewCapacity);
    FList.shrink_to_fit();
    FCapacity = ANewCapacity;
}

void TInt64List::SetCount(int ANewCount) {
    if (ANewCount < 0 || ANewCount > MaxListSize)
        RaiseListError(SListCountError, ANewCount);
    if (ANewCount > FCapacity)
        SetCapacity(ANewCount);
    // Slots gained by a larger count read as 0.
    if (ANewCount > FCount)
        std::fill(FList.begin() + FCount, FList.begin() + ANewCount, 0);
    FCount = ANewCount;
}

void TInt64List::Grow() {
    // Small lists grow by 4, middle ones by 16, large ones by a quarter: capacity 8 becomes 12, 12
    // becomes 28, 100 becomes 125.
    const int delta = FCapacity > 64 ? FCapacity / 4 : FCapacity > 8 ? 16 : 4;
    SetCapacity(std::min(FCapacity + delta, MaxListSize));
}

qint64 TInt64List::Get(int AIndex) const {
    CheckIndex(AIndex, FCount);
    return FList[AIndex];
}

void TInt64List::Put(int AIndex, qint64 AItem) {
    CheckIndex(AIndex, FCount);
    if (FList[AIndex] != AItem)
        FList[AIndex] = AItem;
}

int TInt64List::Add(qint64 AItem) {
    Insert(FCount, AItem);
    return FCount - 1;
}

void TInt64List::Insert(int AIndex, qint64 AItem) {
    CheckIndex(AIndex, FCount + 1);
    if (FCount == FCapacity) {
        if (FCount == MaxListSize)
            RaiseListError(SListCountError, FCount + 1);
        Grow();
    }
    // Items from AIndex on move one slot right, copied from the end so that none is overwritten.
    std::copy_backward(FList.begin() + AIndex, FList.begin() + FCount, FList.begin() + FCount + 1);
    FList[AIndex] = AItem;
    ++FCount;
}

void TInt64List::Delete(int AIndex) {
    CheckIndex(AIndex, FCount);
    // Capacity stays as it was.
    std::copy(FList.begin() + AIndex + 1, FList.begin() + FCount, FList.begin() + AIndex);
    --FCount;
}

int TInt64List::IndexOf(qint64 AItem, int AFromIdx) const {
    // A negative start counts from 0.
    for (int i = std::max(AFromIdx, 0); i < FCount; ++i)
        if (FList[i] == AItem)
            return i;
    return -1;
}

int TInt64List::Remove(qint64 AItem) {
    const int index = IndexOf(AItem);
    if (index >= 0)
        Delete(index);
    return index;
}

qint64 TInt64List::Extract(qint64 AItem) {
    return Remove(AItem) >= 0 ? AItem : 0;
}

void TInt64List::Exchange(int AIndex1, int AIndex2) {
    CheckIndex(AIndex1, FCount);
    CheckIndex(AIndex2, FCount);
    std::swap(FList[AIndex1], FList[AIndex2]);
}

void TInt64List::Move(int ACurIndex, int ANewIndex) {
    if (ACurIndex == ANewIndex)
        return;
    CheckIndex(ACurIndex, FCount);
    CheckIndex(ANewIndex, FCount);
    const qint64 item = FList[ACurIndex];
    // ANewIndex was checked against the count before the removal, and the insert accepts up to the
    // reduced count plus one, so the item lands at ANewIndex.
    Delete(ACurIndex);
    Insert(ANewIndex, item);
}

void TInt64List::Pack() {
    // Drops every 0 item and keeps the order of the rest; capacity is unchanged.
    FCount =
        static_cast<int>(std::remove(FList.begin(), FList.begin() + FCount, 0) - FList.begin());
}

void TInt64List::Clear() {
    FCount = 0;
    SetCapacity(0);
}

void TInt64List::Expand() {
    if (FCount == FCapacity)
        Grow();
}

void TInt64List::Sort(const TInt64ListSortCompare& ACompare) {
    // ACompare returns a three-way result, and a negative value orders a before b.
    std::sort(FList.begin(), FList.begin() + FCount,
              [&ACompare](qint64 a, qint64 b) { return ACompare(a, b) < 0; });
}

void TInt64List::Assign(const TInt64List& AListA, TListAssignOp AOperator,
                        const TInt64List* AListB) {
    if (!AListB) {
        // Copies first: AListA may be this very list.
        ApplyAssign(TInt64List(AListA), AOperator);
        return;
    }
    // With a second list the result is AListA combined with AListB; both are copied first in case
    // either is this list.
    const TInt64List second(*AListB);
    ApplyAssign(TInt64List(AListA), TListAssignOp::laCopy);
    ApplyAssign(second, AOperator);
}

void TInt64List::ApplyAssign(const TInt64List& ASource, TListAssignOp AOperator) {
    const auto inSource = [&ASource](qint64 item) { return ASource.IndexOf(item) >= 0; };
    switch (AOperator) {
    case TListAssignOp::laCopy:
        Clear();
        SetCapacity(ASource.Count());
        for (int i = 0; i < ASource.Count(); ++i)
            Add(ASource.FList[i]);
        break;
    case TListAssignOp::laAnd:
        // Walks backwards, so deleting does not shift items still to be visited.
        for (int i = FCount - 1; i >= 0; --i)
            if (!inSource(FList[i]))
                Delete(i);
        break;
    case TListAssignOp::laOr:
        for (int i = 0; i < ASource.Count(); ++i)
            if (IndexOf(ASource.FList[i]) < 0)
                Add(ASource.FList[i]);
        break;
    case TListAssignOp::laXor: {
        // The items to add are gathered before the shared ones are removed: for this {1, 2, 3} and
        // source {2, 4} that gives {4}, the shared 2 is deleted, and the result is {1, 3, 4}.
        TInt64List onlyInSource;
        for (int i = 0; i < ASource.Count(); ++i)
            if (IndexOf(ASource.FList[i]) < 0)
                onlyInSource.Add(ASource.FList[i]);
        ApplyAssign(ASource, TListAssignOp::laSrcUnique);
        for (int i = 0; i < onlyInSource.Count(); ++i)
            Add(onlyInSource.FList[i]);
        break;
    }
    case TListAssignOp::laSrcUnique:
        for (int i = FCount - 1; i >= 0; --i)
            if (inSource(FList[i]))
                Delete(i);
        break;
    case TListAssignOp::laDestUnique: {
        // The list becomes the source's items it lacked: this {1, 2} with source {2, 5} becomes
        // {5}.
        TInt64List onlyInSource;
        for (int i = 0; i < ASource.Count(); ++i)
            if (IndexOf(ASource.FList[i]) < 0)
                onlyInSource.Add(ASource.FList[i]);
        ApplyAssign(onlyInSource, TListAssignOp::laCopy);
        break;
    }
    }
}
