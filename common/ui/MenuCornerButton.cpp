#include "common/ui/MenuCornerButton.h"

#include <QAccessibleWidget>
#include <QMainWindow>
#include <QMenuBar>

namespace {

// The corner buttons of a main window's menu bar, in corner order.
QList<TMenuCornerButton*> CornerButtons(QMainWindow* AWindow) {
    QList<TMenuCornerButton*> buttons;
    if (auto* bar = qobject_cast<QMenuBar*>(AWindow->menuWidget()))
        for (const Qt::Corner corner : {Qt::TopLeftCorner, Qt::TopRightCorner})
            if (auto* button = qobject_cast<TMenuCornerButton*>(bar->cornerWidget(corner)))
                buttons << button;
    return buttons;
}

class TCornerButtonAccessible : public QAccessibleWidget {
public:
    explicit TCornerButtonAccessible(QWidget* AButton)
        : QAccessibleWidget(AButton, QAccessible::Button) {}

    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(widget()->window());
    }
    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (widget()->isEnabled())
            names.prepend(pressAction());
        return names;
    }
    void doAction(const QString& AName) override {
        if (AName == pressAction() && widget()->isEnabled())
            static_cast<QAbstractButton*>(widget())->click();
        else
            QAccessibleWidget::doAction(AName);
    }
};

// A main window whose menu bar holds corner buttons: its children are its child widgets, then
// those buttons.
class TMainWindowAccessible : public QAccessibleWidget {
public:
    explicit TMainWindowAccessible(QWidget* AWindow)
        : QAccessibleWidget(AWindow, QAccessible::Window) {}

    int childCount() const override {
        return QAccessibleWidget::childCount() + int(Buttons().size());
    }
    QAccessibleInterface* child(int AIndex) const override {
        const int own = QAccessibleWidget::childCount();
        if (AIndex < own)
            return QAccessibleWidget::child(AIndex);
        const QList<TMenuCornerButton*> buttons = Buttons();
        return AIndex - own < buttons.size()
                   ? QAccessible::queryAccessibleInterface(buttons.at(AIndex - own))
                   : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* AChild) const override {
        const qsizetype at =
            AChild ? Buttons().indexOf(qobject_cast<TMenuCornerButton*>(AChild->object())) : -1;
        return at >= 0 ? QAccessibleWidget::childCount() + int(at)
                       : QAccessibleWidget::indexOfChild(AChild);
    }

private:
    QList<TMenuCornerButton*> Buttons() const {
        return CornerButtons(static_cast<QMainWindow*>(widget()));
    }
};

// Asked for every class of an object's hierarchy, most derived first. A main window gets the
// window interface at its own class, whether or not its corner buttons exist yet: the interface
// is kept for the window's life, and it lists the buttons when asked.
QAccessibleInterface* CornerAccessibleFactory(const QString& AClassName, QObject* AObject) {
    if (AClassName == QLatin1String(TMenuCornerButton::staticMetaObject.className()))
        return new TCornerButtonAccessible(static_cast<QWidget*>(AObject));
    auto* window = qobject_cast<QMainWindow*>(AObject);
    if (window && AClassName == QLatin1String(AObject->metaObject()->className()))
        return new TMainWindowAccessible(window);
    return nullptr;
}

// Installed when the program loads, before the application object installs Qt's own widget
// interfaces, so that this factory is asked first.
const bool FactoryInstalled = [] {
    QAccessible::installFactory(&CornerAccessibleFactory);
    return true;
}();

} // namespace

TMenuCornerButton::TMenuCornerButton(QWidget* AParent) : QToolButton(AParent) {
    static_cast<void>(FactoryInstalled);
}
