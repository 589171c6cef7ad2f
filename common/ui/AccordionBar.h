// A vertical list of titled items of which at most one is open. An open item shows its page
// under its title; the page is made by the item's creation function when the item opens and
// handed to its destruction function, then deleted, when the item closes. Pages keep their own
// height; the space below the last item stays empty, and a scroll bar shows when the open page
// is taller than the bar.
//
// Titles are checkable buttons, so they carry their mnemonics ("&Behaviour" opens on Alt+B),
// take the keyboard focus in tab order and are read out by their text.
#pragma once

#include <QScrollArea>
#include <functional>
#include <vector>

class QToolButton;
class QVBoxLayout;

class TAccordionBar : public QScrollArea {
    Q_OBJECT
public:
    // Makes the page of an item, parented to AParent. The page belongs to the bar from then on.
    using TCreatePage = std::function<QWidget*(QWidget* AParent)>;
    // Called before the page of a closing item is deleted; false keeps the item open.
    using TDestroyPage = std::function<bool(QWidget* APage)>;

    explicit TAccordionBar(QWidget* AParent = nullptr);
    ~TAccordionBar() override;

    // Appends a closed item and returns its index.
    int AddItem(const QString& ATitle, TCreatePage ACreate, TDestroyPage ADestroy);
    int Count() const { return int(FItems.size()); }

    // Opens an item, closing the open one first. Nothing happens when the open item refuses to
    // close; an exception of a creation or destruction function leaves the bar as it was before
    // that function ran and is passed on.
    void OpenItem(int AIndex);
    // Closes the open item (its page is handed to the destruction function and deleted).
    // Returns false when the destruction function refused.
    bool CloseOpenItem();
    // The open item, or -1.
    int OpenIndex() const { return FOpenIndex; }

    // The page of an item while it is open, else null.
    QWidget* Page(int AIndex) const;
    QToolButton* TitleButton(int AIndex) const;

    // Deletes the open page without handing it to its destruction function, as when the window
    // that owns the bar goes away with unsaved pages.
    void DiscardOpenPage();

signals:
    void ItemOpened(int AIndex);
    void ItemClosed(int AIndex);

private:
    struct TItem {
        QToolButton* Title = nullptr;
        QWidget* Holder = nullptr;
        QWidget* Page = nullptr;
        TCreatePage Create;
        TDestroyPage Destroy;
    };

    void TitleClicked(int AIndex);
    void ShowState(int AIndex);

    std::vector<TItem> FItems;
    QWidget* FContent;
    QVBoxLayout* FLayout;
    int FOpenIndex = -1;
};
