/*
 * Keeps one skin name and an on/off flag in a single static state, starting with Office2010Blue
 * switched on. Nothing is applied until a setter runs. Each setter changes the state and then
 * writes the resulting style sheet to the whole application, or an empty sheet when skins are off,
 * so the last call wins. The two sheets are plain Qt style sheet texts chosen by name.
 */
#include "common/ui/Skins.h"

#include "common/Errors.h"

#include <QApplication>

namespace Skins {
namespace {

// Light blue surfaces with darker blue frames and a warm highlight under the mouse.
const char* const Office2010BlueSheet = R"(
QMainWindow, QDialog { background: #dfe9f5; }
QMenuBar { background: #dfe9f5; }
QMenuBar::item:selected, QMenu::item:selected { background: #fce9a8; color: black; }
QMenu { background: #f5f8fc; border: 1px solid #8aa6c7; }
QPushButton, QToolButton {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f7fbff, stop:1 #d6e4f4);
    border: 1px solid #8aa6c7; border-radius: 3px; padding: 3px 10px; color: #15428b;
}
QPushButton:hover, QToolButton:hover {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #fff7d7, stop:1 #fce9a8);
}
QPushButton:pressed, QToolButton:pressed { background: #f8d37a; }
QPushButton:disabled, QToolButton:disabled { color: #8d9cb0; background: #e8eef6; }
QTabWidget::pane { border: 1px solid #8aa6c7; background: #f5f8fc; }
QTabBar::tab {
    background: #d6e4f4; border: 1px solid #8aa6c7; padding: 4px 12px; color: #15428b;
}
QTabBar::tab:selected { background: #f5f8fc; border-bottom-color: #f5f8fc; }
QHeaderView::section {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f7fbff, stop:1 #dbe6f4);
    border: 0; border-right: 1px solid #a5bcd9; border-bottom: 1px solid #a5bcd9;
    padding: 3px 6px; color: #15428b;
}
QGroupBox { border: 1px solid #8aa6c7; border-radius: 3px; margin-top: 8px; }
QGroupBox::title { subcontrol-origin: margin; left: 8px; color: #15428b; }
QLineEdit, QSpinBox, QComboBox, QPlainTextEdit, QTextEdit {
    background: white; border: 1px solid #a5bcd9; border-radius: 2px;
}
QStatusBar { background: #dfe9f5; }
)";

// Grey, softly rounded surfaces.
const char* const SnowLeopardSheet = R"(
QMainWindow, QDialog { background: #e8e8e8; }
QMenuBar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f2f2f2, stop:1 #d2d2d2); }
QMenuBar::item:selected, QMenu::item:selected { background: #3875d7; color: white; }
QMenu { background: #f6f6f6; border: 1px solid #a0a0a0; }
QPushButton, QToolButton {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #fdfdfd, stop:1 #d8d8d8);
    border: 1px solid #9a9a9a; border-radius: 4px; padding: 3px 10px; color: #202020;
}
QPushButton:hover, QToolButton:hover {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #e4e4e4);
}
QPushButton:pressed, QToolButton:pressed { background: #c4c4c4; }
QPushButton:disabled, QToolButton:disabled { color: #9a9a9a; }
QTabWidget::pane { border: 1px solid #a0a0a0; background: #f0f0f0; }
QTabBar::tab {
    background: #d8d8d8; border: 1px solid #a0a0a0; padding: 4px 12px;
}
QTabBar::tab:selected { background: #f0f0f0; }
QHeaderView::section {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #fafafa, stop:1 #dcdcdc);
    border: 0; border-right: 1px solid #b4b4b4; border-bottom: 1px solid #b4b4b4;
    padding: 3px 6px;
}
QGroupBox { border: 1px solid #a0a0a0; border-radius: 4px; margin-top: 8px; }
QGroupBox::title { subcontrol-origin: margin; left: 8px; }
QLineEdit, QSpinBox, QComboBox, QPlainTextEdit, QTextEdit {
    background: white; border: 1px solid #a8a8a8; border-radius: 3px;
}
QStatusBar { background: #e0e0e0; }
)";

// ActiveName stays set while Active is false, so switching skins back on restores the last chosen
// skin.
struct TSkinState {
    QString ActiveName = Office2010Blue;
    bool Active = true;
};

// Made on first use, so the defaults hold even before any setter runs.
TSkinState& State() {
    static TSkinState state;
    return state;
}

void ApplyToApplication() {
    // Without an application object the state is still stored but nothing is applied; a later
    // setter call, once the application exists, applies it.
    if (!qApp) {
        return;
    }
    const TSkinState& state = State();
    // An empty sheet removes the application-wide styling; widgets with their own sheet, such as
    // TLinkLabel, keep it.
    qApp->setStyleSheet(state.Active ? SkinStyleSheet(state.ActiveName) : QString());
}

} // namespace

// SetActiveSkin accepts exactly these names, and SkinStyleSheet has a branch for each.
QStringList SkinNames() {
    return {Office2010Blue, SnowLeopard};
}

// An unknown name gives an empty string rather than an error.
QString SkinStyleSheet(const QString& AName) {
    if (AName == Office2010Blue) {
        return QString::fromLatin1(Office2010BlueSheet);
    }
    if (AName == SnowLeopard) {
        return QString::fromLatin1(SnowLeopardSheet);
    }
    return {};
}

// The check comes before any change, so an unknown name leaves both the stored skin and the
// applied sheet as they were: SetActiveSkin("Dark") throws and Office2010Blue stays.
void SetActiveSkin(const QString& AName) {
    if (!SkinNames().contains(AName)) {
        throw Exception(QStringLiteral("Unknown skin \"%1\"").arg(AName));
    }
    State().ActiveName = AName;
    ApplyToApplication();
}

QString ActiveSkin() {
    return State().ActiveName;
}

// Setting the same value again still applies the sheet again.
void SetSkinsActive(bool AActive) {
    State().Active = AActive;
    ApplyToApplication();
}

bool SkinsActive() {
    return State().Active;
}

} // namespace Skins
