// Every control of the editor dialogs has the name a screen reader reads: its own text, the
// text of its label, or an accessible name.
#include "EditorTestSupport.h"

#include "common/LangTools.h"
#include "remoteclient/ui/EditServerFM.h"
#include "remoteclient/ui/EditSiteFM.h"
#include "remoteclient/ui/XPathChecksFM.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QLineEdit>
#include <Qsci/qsciscintilla.h>
#include <gtest/gtest.h>

namespace {

// The controls of ADialog that a screen reader names, with the names it reads.
std::vector<std::pair<QString, QString>> NamedControls(QWidget& ADialog) {
    std::vector<std::pair<QString, QString>> named;
    for (QWidget* widget : ADialog.findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(widget) ||
                             qobject_cast<QAbstractSpinBox*>(widget) ||
                             qobject_cast<QsciScintilla*>(widget) ||
                             (qobject_cast<QLineEdit*>(widget) &&
                              !qobject_cast<QAbstractSpinBox*>(widget->parentWidget()));
        if (!control)
            continue;
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        named.emplace_back(widget->objectName(), face ? face->text(QAccessible::Name) : QString());
    }
    return named;
}

TEST(EditorAccessibilityTest, EveryControlHasAName) {
    LocaleManager();
    TfmEditServer server;
    TfmEditSite site;
    TfmXPathChecks xpath;
    for (QWidget* dialog : std::initializer_list<QWidget*>{&server, &site, &xpath}) {
        const auto controls = NamedControls(*dialog);
        EXPECT_GE(controls.size(), 6u);
        for (const auto& [name, spoken] : controls)
            EXPECT_FALSE(spoken.trimmed().isEmpty())
                << dialog->objectName().toStdString() << "." << name.toStdString();
    }
}

} // namespace
