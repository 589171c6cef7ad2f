// A button in the corner of a main window's menu bar is in the accessibility tree: a child of the
// window, named and pressable, with the window as its parent; the window's other children stay.
#include "common/ui/MenuCornerButton.h"

#include <QAccessible>
#include <QMainWindow>
#include <QMenuBar>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

class TCornerWindow : public QMainWindow {
    Q_OBJECT
};

TEST(MenuCornerButtonTest, WindowListsTheButtonAndAPressClicksIt) {
    TCornerWindow window;
    window.menuBar()->addMenu(QStringLiteral("&File"));
    window.setCentralWidget(new QWidget);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&window);
    ASSERT_NE(face, nullptr);
    const int before = face->childCount();
    // The window's interface may be made before its corner button: it still lists the button.
    auto* button = new TMenuCornerButton(window.menuBar());
    button->setAccessibleName(QStringLiteral("Hide to tray"));
    window.menuBar()->setCornerWidget(button, Qt::TopRightCorner);
    ASSERT_EQ(face, QAccessible::queryAccessibleInterface(&window));

    QStringList names;
    for (int i = 0; i < face->childCount(); ++i)
        names << face->child(i)->text(QAccessible::Name) + u'/' +
                     QString::number(face->child(i)->role());
    ASSERT_EQ(face->childCount(), before + 1) << names.join(u',').toStdString();
    EXPECT_EQ(face->child(0)->role(), QAccessible::MenuBar);
    QAccessibleInterface* corner = face->child(before);
    ASSERT_NE(corner, nullptr);
    EXPECT_EQ(corner->object(), button);
    EXPECT_EQ(corner->text(QAccessible::Name), "Hide to tray");
    EXPECT_EQ(corner->role(), QAccessible::Button);
    EXPECT_EQ(corner->parent(), face);
    EXPECT_EQ(face->indexOfChild(corner), before);
    // The menu bar lists its menus only.
    EXPECT_EQ(face->child(0)->childCount(), 1);

    QSignalSpy clicked(button, &QToolButton::clicked);
    ASSERT_TRUE(corner->actionInterface());
    ASSERT_TRUE(corner->actionInterface()->actionNames().contains(
        QAccessibleActionInterface::pressAction()));
    corner->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicked.size(), 1);
    button->setEnabled(false);
    EXPECT_FALSE(corner->actionInterface()->actionNames().contains(
        QAccessibleActionInterface::pressAction()));
    corner->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicked.size(), 1);
}

} // namespace

#include "MenuCornerButtonTest.moc"
