// A string list that finds items and names through 64-bit hashes, and a list of named
// interface references built on it.
#pragma once

#include "common/Int64List.h"
#include "common/StringList.h"

#include <memory>

// Keeps two indexes beside the items: the hash of every item's whole text and the hash of its
// name (0 for an item without a name). Lookups compare 64-bit hashes and compare texts only
// where the hashes agree. Both indexes are rebuilt lazily and maintained incrementally, so that
// filling the list does not rehash it per item. A case-insensitive list (the default) hashes
// and compares locale-upper-cased texts.
// Lookups rebuild indexes, so even concurrent readers need an exclusive lock.
class TUTF8RTHashedStringList : public TStringList {
public:
    explicit TUTF8RTHashedStringList(bool AOwnObjects = false);

    // The hash of ASrc exactly as given (no upper-casing); 0 for the empty text.
    static qint64 MakeHash(const QString& ASrc);

    void SetCapacity(int ANewCapacity) override;
    void Put(int AIndex, const QString& AText) override;
    void PutObject(int AIndex, TObject* AObject) override;
    void Clear() override;
    void Delete(int AIndex) override;
    void Exchange(int AIndex1, int AIndex2) override;
    int IndexOf(const QString& AText) const override;
    // Only items that have a name are found.
    int IndexOfName(const QString& AName) const override;
    // True when an item equals AText (under the case rule), AIndex its first position. When
    // absent, AIndex is the insertion place in a sorted list and -1 otherwise.
    bool Find(const QString& AText, int& AIndex) const override;
    void CustomSort(const TStringListSortCompare& ACompare) override;
    void SetCaseSensitive(bool AValue) override;
    void SetNameValueSeparator(QChar AValue) override;

    // When the list is full, capacity becomes count * 2 + 1.
    void EnsureCapacity();

    // When set, the next change notification drops both indexes.
    bool HashRebuildNeeded() const { return FHashRebuildNeeded; }
    void SetHashRebuildNeeded(bool AValue) { FHashRebuildNeeded = AValue; }

    // What the indexes hold, for inspection.
    const TInt64List& ValueHashes() const { return FValueHash; }
    const TInt64List& NameHashes() const { return FNameHash; }
    bool ValueHashValid() const { return FValueHashValid; }
    bool NameHashValid() const { return FNameHashValid; }
    // Hash hits confirmed and rejected by text comparison in case-insensitive IndexOf.
    int SuccessCount() const { return FSuccessCount; }
    int FailCount() const { return FFailCount; }

protected:
    void InsertItem(int AIndex, const QString& AText, TObject* AObject) override;
    void Changed() override;

private:
    // The text as hashed and compared: upper-cased unless the list is case-sensitive.
    QString KeyOf(const QString& AText) const;
    qint64 ValueHashOf(const QString& AItem) const;
    qint64 NameHashOf(const QString& AItem) const;
    void RebuildValueHash() const;
    void RebuildNameHash() const;
    void InvalidateHashes();
    // Brings both indexes up to date at AIndex after its text changed.
    void RefreshHashesAt(int AIndex);
    void CheckInvariant() const;

    bool FHashRebuildNeeded = false;
    mutable TInt64List FValueHash;
    mutable TInt64List FNameHash;
    mutable bool FValueHashValid = false;
    mutable bool FNameHashValid = false;
    mutable int FSuccessCount = 0;
    mutable int FFailCount = 0;
};

// Names with an interface reference each. The list holds one counted reference (a
// std::shared_ptr copy) to every interface stored in it and drops it when the entry is
// deleted, its interface replaced or the list cleared. Names are found without regard to case.
class TUTF8NamedInterfaceList {
public:
    TUTF8NamedInterfaceList();
    virtual ~TUTF8NamedInterfaceList();
    TUTF8NamedInterfaceList(const TUTF8NamedInterfaceList&) = delete;
    TUTF8NamedInterfaceList& operator=(const TUTF8NamedInterfaceList&) = delete;

    // Appends; returns the index.
    virtual int Add(const QString& S, IInterfacePtr AObject);
    virtual void AddStrings(const TUTF8NamedInterfaceList& AStrings);
    virtual void Clear();
    virtual void Delete(int AIndex);
    virtual void Exchange(int AIndex1, int AIndex2);
    virtual int IndexOf(const QString& S) const;
    virtual int IndexOfName(const QString& AName) const;
    // The first entry holding this very interface (nullptr finds an empty entry), or -1.
    virtual int IndexOfInterface(const IInterfacePtr& AInterface) const;
    virtual void Insert(int AIndex, const QString& S, IInterfacePtr AInterface);

    // Hands the stored interface over and empties the entry; the name stays.
    IInterfacePtr Extract(int AIndex);
    // Deletes the first entry holding AInterface, if any.
    void Remove(const IInterfacePtr& AInterface);
    QString GetItem(int AIndex) const;
    void SetItem(int AIndex, const QString& AValue);
    // nullptr for an empty entry.
    IInterfacePtr GetInterface(int AIndex) const;
    void SetInterface(int AIndex, IInterfacePtr AValue);
    void Sort();
    void EnsureCapacity();

    int Count() const { return FItems->Count(); }
    int Capacity() const { return FItems->Capacity(); }
    QChar Delimiter() const { return FItems->Delimiter(); }
    void SetDelimiter(QChar AValue) { FItems->SetDelimiter(AValue); }
    // The names. Their objects carry the references and belong to this list: change entries
    // through this list, not through the objects of AsStrings.
    const TUTF8RTHashedStringList& AsStrings() const { return *FItems; }

private:
    std::unique_ptr<TUTF8RTHashedStringList> FItems;
};
