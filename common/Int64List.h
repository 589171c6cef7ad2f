// A growable list of signed 64-bit integers.
#pragma once

#include "common/ListError.h"

#include <functional>
#include <vector>

// The list-assign operators of TInt64List::Assign.
enum class TListAssignOp { laCopy, laAnd, laOr, laXor, laSrcUnique, laDestUnique };

// Negative when A sorts before B, 0 when equal, positive after.
using TInt64ListSortCompare = std::function<int(qint64 A, qint64 B)>;

class TInt64List : public TObject {
public:
    TInt64List() = default;
    TInt64List(const TInt64List&) = default;
    TInt64List& operator=(const TInt64List&) = default;

    int Count() const { return FCount; }
    // A larger count appends zeros, a smaller one drops items from the end.
    void SetCount(int ANewCount);
    int Capacity() const { return FCapacity; }
    void SetCapacity(int ANewCapacity);
    // The items themselves, Count() of them.
    const qint64* List() const { return FList.data(); }

    qint64 Get(int AIndex) const;
    // Writes only when the value differs.
    void Put(int AIndex, qint64 AItem);
    qint64 operator[](int AIndex) const { return Get(AIndex); }
    qint64 First() const { return Get(0); }
    qint64 Last() const { return Get(FCount - 1); }

    // Returns the new item's index.
    int Add(qint64 AItem);
    // AIndex from 0 to Count(); Count() appends.
    void Insert(int AIndex, qint64 AItem);
    void Delete(int AIndex);
    // First position from AFromIdx upwards holding AItem, or -1.
    int IndexOf(qint64 AItem, int AFromIdx = 0) const;
    // Deletes the first AItem; returns its former index, or -1 when absent.
    int Remove(qint64 AItem);
    // Deletes the first AItem; returns it, or 0 when absent.
    qint64 Extract(qint64 AItem);
    void Exchange(int AIndex1, int AIndex2);
    void Move(int ACurIndex, int ANewIndex);
    // Deletes every zero item.
    void Pack();
    // Count and capacity become 0.
    void Clear();
    // Grows when full.
    void Expand();
    void Sort(const TInt64ListSortCompare& ACompare);
    // With AListB: this list becomes AListA combined with AListB by AOperator. Without it:
    // this list combined with AListA.
    void Assign(const TInt64List& AListA, TListAssignOp AOperator = TListAssignOp::laCopy,
                const TInt64List* AListB = nullptr);

private:
    void CheckIndex(int AIndex, int ALimit) const;
    void Grow();
    void ApplyAssign(const TInt64List& ASource, TListAssignOp AOperator);

    // Holds Capacity() slots; the items are the first Count() of them.
    std::vector<qint64> FList;
    int FCount = 0;
    int FCapacity = 0;
};
