// A list of texts with an object per item, name=value access and optional sorting.
#pragma once

#include "common/ListError.h"

#include <QChar>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// What a sorted list does with a text it already holds.
enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList;
// Negative when the item at AIndex1 sorts before the one at AIndex2, 0 when equal.
using TStringListSortCompare =
    std::function<int(const TStringList& AList, int AIndex1, int AIndex2)>;

// Texts compare with the locale's collation, ignoring case unless CaseSensitive is set. An item
// "name=value" has a name when it contains the NameValueSeparator; its name is the text before
// the first separator. With OwnObjects set the list frees the objects attached to its items
// when they are deleted, replaced or cleared, and when the list is destroyed.
// Not safe for use by several threads at once, not even for lookups.
class TStringList : public TObject {
public:
    explicit TStringList(bool AOwnObjects = false);
    ~TStringList() override;
    TStringList(const TStringList&) = delete;
    TStringList& operator=(const TStringList&) = delete;

    int Count() const { return static_cast<int>(FItems.size()); }
    int Capacity() const { return FCapacity; }
    virtual void SetCapacity(int ANewCapacity);

    QString Get(int AIndex) const;
    QString operator[](int AIndex) const { return Get(AIndex); }
    virtual void Put(int AIndex, const QString& AText);
    TObject* GetObject(int AIndex) const;
    virtual void PutObject(int AIndex, TObject* AObject);

    // Appends, or inserts at its sorted place in a sorted list; returns the item's index.
    int Add(const QString& AText) { return AddObject(AText, nullptr); }
    virtual int AddObject(const QString& AText, TObject* AObject);
    void Insert(int AIndex, const QString& AText) { InsertObject(AIndex, AText, nullptr); }
    virtual void InsertObject(int AIndex, const QString& AText, TObject* AObject);
    virtual void Delete(int AIndex);
    virtual void Clear();
    virtual void Exchange(int AIndex1, int AIndex2);
    void Move(int ACurIndex, int ANewIndex);
    void AddStrings(const QStringList& ATexts);
    // Copies texts, and objects unless this list owns its objects (two owners would free them
    // twice).
    void AddStrings(const TStringList& AOther);
    QStringList ToStringList() const;

    virtual int IndexOf(const QString& AText) const;
    virtual int IndexOfName(const QString& AName) const;
    int IndexOfObject(const TObject* AObject) const;
    // Sorted list: true when AText is present, AIndex its first position, or where it would be
    // inserted. Unsorted list: as IndexOf, AIndex -1 when absent.
    virtual bool Find(const QString& AText, int& AIndex) const;

    // The name of the item ("" when it has none), its value, and value access by name.
    QString Names(int AIndex) const;
    QString ValueFromIndex(int AIndex) const;
    QString Values(const QString& AName) const;
    // Replaces the value of the named item, adds "name=value" when absent; an empty value
    // deletes the item.
    void SetValues(const QString& AName, const QString& AValue);

    void Sort();
    virtual void CustomSort(const TStringListSortCompare& ACompare);

    bool Sorted() const { return FSorted; }
    void SetSorted(bool AValue);
    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates AValue) { FDuplicates = AValue; }
    bool CaseSensitive() const { return FCaseSensitive; }
    virtual void SetCaseSensitive(bool AValue);
    QChar NameValueSeparator() const { return FNameValueSeparator; }
    virtual void SetNameValueSeparator(QChar AValue);
    bool OwnObjects() const { return FOwnObjects; }
    void SetOwnObjects(bool AValue) { FOwnObjects = AValue; }

    // Lines, each followed by "\n"; reading splits at CR, LF or CR LF.
    QString Text() const;
    void SetText(const QString& AText);
    QChar Delimiter() const { return FDelimiter; }
    void SetDelimiter(QChar AValue) { FDelimiter = AValue; }
    QChar QuoteChar() const { return FQuoteChar; }
    void SetQuoteChar(QChar AValue) { FQuoteChar = AValue; }
    // When off, blanks also separate items of the delimited text.
    bool StrictDelimiter() const { return FStrictDelimiter; }
    void SetStrictDelimiter(bool AValue) { FStrictDelimiter = AValue; }
    // Items joined with Delimiter, quoted with QuoteChar where needed.
    QString DelimitedText() const;
    void SetDelimitedText(const QString& AText);

    // Change notifications are held back until the last EndUpdate.
    void BeginUpdate();
    void EndUpdate();
    void SetOnChanging(std::function<void()> AHandler) { FOnChanging = std::move(AHandler); }
    void SetOnChange(std::function<void()> AHandler) { FOnChange = std::move(AHandler); }

    // Compares two texts under the list's case rule.
    virtual int CompareStrings(const QString& A, const QString& B) const;

protected:
    // Before and after every change.
    virtual void Changing();
    virtual void Changed();
    // The insertion step every Add and Insert reaches.
    virtual void InsertItem(int AIndex, const QString& AText, TObject* AObject);

    // The raw steps, without notifications; the public operations wrap them.
    void CheckIndex(int AIndex, int ALimit) const;
    void RawInsert(int AIndex, const QString& AText, TObject* AObject);
    void RawDelete(int AIndex);
    void RawPut(int AIndex, const QString& AText);
    void RawPutObject(int AIndex, TObject* AObject);
    void RawExchange(int AIndex1, int AIndex2);
    // Frees the owned objects, last first, and empties the list.
    void RawClear();
    // Frees the item's object when the list owns it; the slot is emptied.
    void ReleaseObject(int AIndex);
    bool IsUpdating() const { return FUpdateCount > 0; }
    // The name part of an item, and whether it has one.
    bool SplitName(const QString& AText, QString* AName) const;
    // Binary search in the sorted items: the first position not before AText.
    bool FindSorted(const QString& AText, int& AIndex) const;

private:
    struct TStringItem {
        QString Text;
        TObject* Object = nullptr;
    };

    void Grow();

    std::vector<TStringItem> FItems;
    int FCapacity = 0;
    bool FOwnObjects;
    bool FSorted = false;
    bool FCaseSensitive = false;
    TDuplicates FDuplicates = TDuplicates::dupIgnore;
    QChar FNameValueSeparator = u'=';
    QChar FDelimiter = u',';
    QChar FQuoteChar = u'"';
    bool FStrictDelimiter = false;
    int FUpdateCount = 0;
    std::function<void()> FOnChanging;
    std::function<void()> FOnChange;
};
