// The accordion: one item open at a time, pages made on open and handed back on close, and
// the bar kept consistent when a page function refuses or fails.
#include "common/ui/AccordionBar.h"

#include "common/Errors.h"

#include <QAccessible>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// A bar of three items that logs "open N" and "close N", and can refuse or fail on request.
class AccordionBarTest : public ::testing::Test {
protected:
    // Each of the three items gets an open function that makes a QLabel parented to the widget it
    // is given, with a fixed height of 40 + index, so item 2's page is 42 pixels tall. Each also
    // gets a close function that checks the bar hands back the same page that Page(index) reports.
    void SetUp() override {
        for (int index = 0; index < 3; ++index)
            Bar.AddItem(
                QStringLiteral("Item &%1").arg(index),
                [this, index](QWidget* parent) -> QWidget* {
                    // The throw comes before the log entry, so a failed create adds no "open N"
                    // line to Log.
                    if (FailCreate)
                        throw std::runtime_error("cannot create");
                    Log << QStringLiteral("open %1").arg(index);
                    auto* page = new QLabel(QStringLiteral("page %1").arg(index), parent);
                    page->setFixedHeight(40 + index);
                    return page;
                },
                [this, index](QWidget* page) {
                    EXPECT_EQ(page, Bar.Page(index)) << "the page being closed is handed back";
                    // A refusal returns before logging, so a refused close leaves no "close N" in
                    // Log, and the tests expect the bar to keep that item open.
                    if (RefuseClose)
                        return false;
                    Log << QStringLiteral("close %1").arg(index);
                    return true;
                });
        // The bar is shown so that pages can be checked for visibility and titles can take real
        // mouse clicks and key presses.
        Bar.resize(300, 400);
        Bar.show();
    }

    // Goes through the title button's own click handling rather than OpenItem, so the button's
    // toggling path is exercised.
    void Click(int AIndex) { QTest::mouseClick(Bar.TitleButton(AIndex), Qt::LeftButton); }

    // Title states in index order; for example, {false, false, true} means only item 2's title
    // shows as open.
    std::vector<bool> Checked() const {
        std::vector<bool> checked;
        for (int index = 0; index < Bar.Count(); ++index)
            checked.push_back(Bar.TitleButton(index)->isChecked());
        return checked;
    }

    // The lambdas read Log, RefuseClose and FailCreate at call time, so a test can flip the flags
    // between steps.
    TAccordionBar Bar;
    QStringList Log;
    bool RefuseClose = false;
    bool FailCreate = false;
};

TEST_F(AccordionBarTest, OpeningAnItemClosesTheOpenOneFirstAndAClickOnTheOpenTitleClosesIt) {
    Bar.OpenItem(0);
    Click(2);
    // The old page is closed before the new one is made, hence "close 0" sits between the two
    // opens.
    EXPECT_EQ(Log, QStringList({"open 0", "close 0", "open 2"}));
    EXPECT_EQ(Bar.OpenIndex(), 2);
    EXPECT_EQ(Bar.Page(0), nullptr);
    ASSERT_NE(Bar.Page(2), nullptr);
    EXPECT_TRUE(Bar.Page(2)->isVisible());
    EXPECT_EQ(Bar.Page(2)->height(), 42) << "a page keeps its own height";
    EXPECT_EQ(Checked(), std::vector<bool>({false, false, true}));

    // A click on the title of the open item closes it, leaving no item open (index -1).
    Click(2);
    EXPECT_EQ(Bar.OpenIndex(), -1);
    EXPECT_EQ(Log.last(), QStringLiteral("close 2"));
    EXPECT_EQ(Checked(), std::vector<bool>({false, false, false}));
}

TEST_F(AccordionBarTest, ARefusedCloseOrAFailedCreateKeepsTheTitlesInLineWithTheBar) {
    Bar.OpenItem(1);
    RefuseClose = true;
    // Clicking title 0 checks that button, so the bar must undo this when item 1 refuses to close.
    Click(0);
    EXPECT_EQ(Bar.OpenIndex(), 1);
    EXPECT_NE(Bar.Page(1), nullptr);
    EXPECT_EQ(Checked(), std::vector<bool>({false, true, false}));

    RefuseClose = false;
    FailCreate = true;
    // The page function's exception reaches the caller of OpenItem, and item 1 has already been
    // closed by then.
    EXPECT_THROW(Bar.OpenItem(2), std::runtime_error);
    EXPECT_EQ(Bar.OpenIndex(), -1) << "the open item was closed before the new page failed";
    EXPECT_EQ(Checked(), std::vector<bool>({false, false, false}));
}

TEST_F(AccordionBarTest, TitlesOpenByTheirMnemonicAndAreReadByTheirText) {
    // Mnemonics act as window shortcuts, so the bar must be the active window before the key
    // press.
    QApplication::setActiveWindow(&Bar);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Bar));
    // Alt+1 matches the "&1" in item 1's title, so item 1 opens although the key is sent to title
    // 0.
    QTest::keyClick(Bar.TitleButton(0), Qt::Key_1, Qt::AltModifier);
    // A mnemonic presses the button visibly, so the click comes a moment later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Bar.OpenIndex() == 1; }));

    QToolButton* title = Bar.TitleButton(2);
    EXPECT_EQ(title->focusPolicy(), Qt::StrongFocus);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(title);
    ASSERT_NE(accessible, nullptr);
    // The accessible name is the title text without the mnemonic ampersand.
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Item 2"));
}

// A screen reader toggles a title without a click: the item opens and closes all the same, and
// a refused close leaves the title as the bar is.
TEST_F(AccordionBarTest, TitlesToggledThroughTheAccessibilityInterfaceOpenAndClose) {
    // Toggles a title through its accessibility action interface, failing the test if that
    // interface or its toggle action is missing.
    const auto toggle = [&](int AIndex) {
        QAccessibleInterface* title =
            QAccessible::queryAccessibleInterface(Bar.TitleButton(AIndex));
        ASSERT_TRUE(title && title->actionInterface());
        const QString action = QAccessibleActionInterface::toggleAction();
        ASSERT_TRUE(title->actionInterface()->actionNames().contains(action));
        title->actionInterface()->doAction(action);
    };
    toggle(1);
    EXPECT_EQ(Bar.OpenIndex(), 1);
    toggle(2);
    EXPECT_EQ(Log, QStringList({"open 1", "close 1", "open 2"}));
    EXPECT_EQ(Checked(), std::vector<bool>({false, false, true}));
    RefuseClose = true;
    // With closing refused, toggling title 0 must leave item 2 open and only title 2 checked.
    toggle(0);
    EXPECT_EQ(Bar.OpenIndex(), 2);
    EXPECT_EQ(Checked(), std::vector<bool>({false, false, true}));
    RefuseClose = false;
    toggle(2);
    EXPECT_EQ(Bar.OpenIndex(), -1);
    EXPECT_EQ(Checked(), std::vector<bool>({false, false, false}));
}

TEST_F(AccordionBarTest, DiscardedPagesAreNotHandedBack) {
    Bar.OpenItem(0);
    // Discarding drops the open page without calling its close function, so Log holds only the
    // open.
    Bar.DiscardOpenPage();
    EXPECT_EQ(Bar.OpenIndex(), -1);
    EXPECT_EQ(Log, QStringList({"open 0"}));
}

} // namespace
