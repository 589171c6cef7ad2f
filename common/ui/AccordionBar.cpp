#include "common/ui/AccordionBar.h"

#include "common/Errors.h"

#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Puts the title buttons back in line with the open item on every way out, also when a page
// function raises.
class TTitleSync {
public:
    explicit TTitleSync(std::function<void()> ASync) : FSync(std::move(ASync)) {}
    ~TTitleSync() { FSync(); }
    TTitleSync(const TTitleSync&) = delete;
    TTitleSync& operator=(const TTitleSync&) = delete;

private:
    std::function<void()> FSync;
};

} // namespace

TAccordionBar::TAccordionBar(QWidget* AParent)
    : QScrollArea(AParent), FContent(new QWidget(this)), FLayout(new QVBoxLayout(FContent)) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FContent->setObjectName(QStringLiteral("AccordionContent"));
    setWidget(FContent);
    FLayout->setContentsMargins(0, 0, 0, 0);
    FLayout->setSpacing(0);
    FLayout->addStretch(1);
}

TAccordionBar::~TAccordionBar() {
    DiscardOpenPage();
}

int TAccordionBar::AddItem(const QString& ATitle, TCreatePage ACreate, TDestroyPage ADestroy) {
    const int index = Count();
    TItem item;
    item.Title = new QToolButton(FContent);
    item.Title->setObjectName(QStringLiteral("AccordionTitle%1").arg(index));
    item.Title->setText(ATitle);
    item.Title->setCheckable(true);
    item.Title->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    item.Title->setArrowType(Qt::RightArrow);
    item.Title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    item.Title->setFocusPolicy(Qt::StrongFocus);
    item.Holder = new QWidget(FContent);
    item.Holder->setObjectName(QStringLiteral("AccordionPage%1").arg(index));
    auto* holderLayout = new QVBoxLayout(item.Holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    holderLayout->setSpacing(0);
    item.Holder->hide();
    item.Create = std::move(ACreate);
    item.Destroy = std::move(ADestroy);
    // Before the stretch that keeps the items at the top.
    FLayout->insertWidget(FLayout->count() - 1, item.Title);
    FLayout->insertWidget(FLayout->count() - 1, item.Holder);
    // A title checked or unchecked against the bar's state asks for its item open or closed: a
    // click or key does so, and so does a screen reader's toggle, which comes without a click.
    // The bar's own updates of the titles agree with its state and do nothing here.
    connect(item.Title, &QToolButton::toggled, this, [this, index](bool AChecked) {
        if (AChecked != (index == FOpenIndex))
            TitleClicked(index);
    });
    FItems.push_back(std::move(item));
    return index;
}

void TAccordionBar::TitleClicked(int AIndex) {
    // A click on the open title closes it; a click on another opens that one.
    if (AIndex == FOpenIndex)
        CloseOpenItem();
    else
        OpenItem(AIndex);
}

void TAccordionBar::OpenItem(int AIndex) {
    VIGILON_ASSERT(AIndex >= 0 && AIndex < Count(), QStringLiteral("Accordion item out of range"));
    if (AIndex == FOpenIndex)
        return;
    const TTitleSync sync([this] { ShowState(FOpenIndex); });
    if (!CloseOpenItem())
        return;
    TItem& item = FItems[size_t(AIndex)];
    QWidget* page = item.Create(item.Holder);
    VIGILON_ASSERT(page != nullptr, QStringLiteral("Accordion page not created"));
    item.Holder->layout()->addWidget(page);
    item.Page = page;
    FOpenIndex = AIndex;
    item.Holder->show();
    ensureWidgetVisible(item.Title);
    emit ItemOpened(AIndex);
}

bool TAccordionBar::CloseOpenItem() {
    if (FOpenIndex < 0)
        return true;
    const TTitleSync sync([this] { ShowState(FOpenIndex); });
    TItem& item = FItems[size_t(FOpenIndex)];
    if (item.Destroy && !item.Destroy(item.Page))
        return false;
    const int closed = FOpenIndex;
    DiscardOpenPage();
    emit ItemClosed(closed);
    return true;
}

void TAccordionBar::DiscardOpenPage() {
    if (FOpenIndex < 0)
        return;
    TItem& item = FItems[size_t(FOpenIndex)];
    item.Holder->hide();
    delete item.Page;
    item.Page = nullptr;
    FOpenIndex = -1;
}

QWidget* TAccordionBar::Page(int AIndex) const {
    return AIndex >= 0 && AIndex < Count() ? FItems[size_t(AIndex)].Page : nullptr;
}

QToolButton* TAccordionBar::TitleButton(int AIndex) const {
    return FItems.at(size_t(AIndex)).Title;
}

void TAccordionBar::ShowState(int AOpenIndex) {
    for (int index = 0; index < Count(); ++index) {
        QToolButton* title = FItems[size_t(index)].Title;
        const bool open = index == AOpenIndex;
        title->setChecked(open);
        title->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    }
}
