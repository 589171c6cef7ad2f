// A tool button for the corner of a main window's menu bar that screen readers reach. The menu
// bar's accessible lists only its menus, so a plain corner widget is missing from the
// accessibility tree: this button is listed among the main window's own children instead, with
// the window as its parent, and a press through the bus clicks it.
#pragma once

#include <QToolButton>

class TMenuCornerButton : public QToolButton {
    Q_OBJECT
public:
    explicit TMenuCornerButton(QWidget* AParent = nullptr);
};
