/*
 * Base frame for the settings pages plus three concrete pages. Each page builds a group box with a
 * grid, and the New* helpers register each control under its service key in FControls. Load and
 * Save walk the page's keys from SettingsPageKeys and cast each registered control by the key's
 * kind, so a page must register one control of the matching kind for each of its keys. Load ends
 * by calling Loaded for subclass follow-up, and text keys may take a default from
 * GeneratedDefault.
 */
#include "client/ui/SettingsPages.h"

#include "common/Errors.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>
#include <limits>

// FPage selects which keys Load and Save walk.
TSettingsPageFrame::TSettingsPageFrame(TSettingsPage APage, QWidget* AParent)
    : QWidget(AParent), FPage(APage) {}

// Installs this widget's only layout and sets FGrid. Call it once, before Grid() is used, since
// FGrid is null until then. Stretching column 1 lets the controls fill the width beside their
// labels.
QGroupBox* TSettingsPageFrame::GroupBox(const QString& AObjectName, const QString& ACaption) {
    auto* pageLayout = new QVBoxLayout(this);
    pageLayout->setContentsMargins(4, 2, 4, 2);
    auto* box = new QGroupBox(ACaption, this);
    box->setObjectName(AObjectName);
    pageLayout->addWidget(box);
    FGrid = new QGridLayout(box);
    FGrid->setVerticalSpacing(2);
    FGrid->setColumnStretch(1, 1);
    return box;
}

QCheckBox* TSettingsPageFrame::NewCheckBox(TServiceKey AKey, const QString& AObjectName,
                                           const QString& AText) {
    auto* checkBox = new QCheckBox(AText, this);
    checkBox->setObjectName(AObjectName);
    // A second control for the same key replaces the first in the map.
    FControls[AKey] = checkBox;
    return checkBox;
}

// For example, a key bounded 0..1000000 with step 65536 moves in 65536-byte steps within those
// bounds.
QSpinBox* TSettingsPageFrame::NewSpinBox(TServiceKey AKey, const QString& AObjectName, int AStep) {
    auto* spinBox = new QSpinBox(this);
    spinBox->setObjectName(AObjectName);
    // A key without bounds takes any integer.
    const std::optional<TIntegerBounds> bounds = ServiceSettingKey(AKey).Bounds;
    spinBox->setRange(bounds ? bounds->Minimum : std::numeric_limits<int>::min(),
                      bounds ? bounds->Maximum : std::numeric_limits<int>::max());
    spinBox->setSingleStep(AStep);
    FControls[AKey] = spinBox;
    return spinBox;
}

QLineEdit* TSettingsPageFrame::NewEdit(TServiceKey AKey, const QString& AObjectName) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(AObjectName);
    // Load and Save use at() on this map, which throws std::out_of_range for a page key that has
    // no registered control.
    FControls[AKey] = edit;
    return edit;
}

QLabel* TSettingsPageFrame::NewLabel(const QString& AObjectName, const QString& AText) {
    auto* label = new QLabel(AText, this);
    label->setObjectName(AObjectName);
    return label;
}

// No generated default here; pages with generated text keys override this.
QString TSettingsPageFrame::GeneratedDefault(TServiceKey) {
    return QString();
}

int TSettingsPageFrame::SpinBoxValue(const QSpinBox* ASpinBox, int AMinimum) {
    // hasAcceptableInput is false when the typed text is not a valid value in range, for example
    // when it is empty.
    return ASpinBox->hasAcceptableInput() ? ASpinBox->value() : AMinimum;
}

// The static_casts rely on each key's kind matching the control its New* helper made.
// GeneratedDefault is computed for every text key before the stored value is read.
void TSettingsPageFrame::Load(const TMemIniFile& AOptions) {
    for (const TServiceSettingKey& key : SettingsPageKeys(FPage)) {
        QWidget* control = FControls.at(key.Id);
        switch (key.Kind) {
        case TSettingKind::Boolean:
            static_cast<QCheckBox*>(control)->setChecked(ReadBoolSetting(AOptions, key.Id));
            break;
        case TSettingKind::Integer:
            static_cast<QSpinBox*>(control)->setValue(ReadIntegerSetting(AOptions, key.Id));
            break;
        case TSettingKind::Text:
            static_cast<QLineEdit*>(control)->setText(
                ReadTextSetting(AOptions, key.Id, GeneratedDefault(key.Id)));
            break;
        }
    }
    // Runs after every control holds its loaded value, so overrides see those values.
    Loaded();
}

void TSettingsPageFrame::Save(TMemIniFile& AOptions) {
    for (const TServiceSettingKey& key : SettingsPageKeys(FPage)) {
        QWidget* control = FControls.at(key.Id);
        switch (key.Kind) {
        case TSettingKind::Boolean:
            WriteBoolSetting(AOptions, key.Id, static_cast<QCheckBox*>(control)->isChecked());
            break;
        case TSettingKind::Integer:
            // Text that is not a number saves the bound's minimum; 0 for a key without bounds.
            WriteIntegerSetting(AOptions, key.Id,
                                SpinBoxValue(static_cast<QSpinBox*>(control),
                                             key.Bounds ? key.Bounds->Minimum : 0));
            break;
        case TSettingKind::Text:
            WriteTextSetting(AOptions, key.Id, static_cast<QLineEdit*>(control)->text());
            break;
        }
    }
}

TFrBehaviour::TFrBehaviour(QWidget* AParent)
    : TSettingsPageFrame(TSettingsPage::Behaviour, AParent) {
    setObjectName(QStringLiteral("FrBehaviour"));
    GroupBox(QStringLiteral("gbBehaviour"), QStringLiteral("&Behaviour"));
    // The check box and its hint each span both grid columns.
    Grid()->addWidget(NewCheckBox(TServiceKey::BehaviourDisableShutdown,
                                  QStringLiteral("cbDisableShutdown"),
                                  QStringLiteral("&Disable shutdown")),
                      0, 0, 1, 2);
    Grid()->addWidget(
        NewLabel(
            QStringLiteral("LabelDisableShutdownHint"),
            QStringLiteral("* Disable computer shutdown. Useful for service validation purposes.")),
        1, 0, 1, 2);
}

TFrServiceStart::TFrServiceStart(QWidget* AParent)
    : TSettingsPageFrame(TSettingsPage::ServiceStart, AParent) {
    setObjectName(QStringLiteral("FrServiceStart"));
    GroupBox(QStringLiteral("gbMemory"), QStringLiteral("Service st&art"));
    QLabel* label = NewLabel(QStringLiteral("LabelInitialMemoryAllocate"),
                             QStringLiteral("&Reserve this number of bytes at service start:"));
    QSpinBox* edit = NewSpinBox(TServiceKey::MemoryInitialReserveBytes,
                                QStringLiteral("editInitialAllocate"), 65536);
    // The buddy lets the label's &R mnemonic focus the spin box.
    label->setBuddy(edit);
    Grid()->addWidget(label, 0, 0);
    Grid()->addWidget(edit, 0, 1);
    Grid()->addWidget(
        NewLabel(QStringLiteral("LabelInitialMemoryAllocateHint"),
                 QStringLiteral("* Allocate this number of bytes at service start and free before "
                                "reboot.\n* It helps reboot machine successfully when memory "
                                "overflow occurs.")),
        1, 0, 1, 2);
}

TFrMemoryOverflow::TFrMemoryOverflow(QWidget* AParent)
    : TSettingsPageFrame(TSettingsPage::MemoryOverflow, AParent) {
    setObjectName(QStringLiteral("FrMemoryOverflow"));
    GroupBox(QStringLiteral("gbMemoryOverflow"), QStringLiteral("&Memory &overflow"));
    // Rows 0 to 5 alternate between a control and its hint line.
    Grid()->addWidget(NewCheckBox(TServiceKey::MemoryRebootOnOverflowEnabled,
                                  QStringLiteral("cbRebootOnMemoryOverflow"),
                                  QStringLiteral("&Reboot on memory overflow")),
                      0, 0, 1, 2);
    Grid()->addWidget(NewLabel(QStringLiteral("LabelRebootOnMemoryOverflowHint"),
                               QStringLiteral("* Enable rebooting on memory overflow.")),
                      1, 0, 1, 2);
    QLabel* bytesLabel =
        NewLabel(QStringLiteral("LabelBytesToCheck"), QStringLiteral("Bytes to allocate:"));
    QSpinBox* bytes =
        NewSpinBox(TServiceKey::MemoryCheckBytes, QStringLiteral("editBytesToCheck"), 65536);
    bytesLabel->setBuddy(bytes);
    Grid()->addWidget(bytesLabel, 2, 0);
    Grid()->addWidget(bytes, 2, 1);
    Grid()->addWidget(
        NewLabel(
            QStringLiteral("LabelBytesToCheckHint"),
            QStringLiteral("* Try to allocate this number of bytes to detect memory overflow.")),
        3, 0, 1, 2);
    QLabel* intervalLabel = NewLabel(QStringLiteral("LabelCheckIntervalMSec"),
                                     QStringLiteral("Check interval, milliseconds:"));
    QSpinBox* interval = NewSpinBox(TServiceKey::MemoryCheckIntervalMSec,
                                    QStringLiteral("editCheckIntervalMSec"), 1000);
    intervalLabel->setBuddy(interval);
    Grid()->addWidget(intervalLabel, 4, 0);
    Grid()->addWidget(interval, 4, 1);
    Grid()->addWidget(
        NewLabel(QStringLiteral("LabelCheckIntervalMSecHint"),
                 QStringLiteral("* Check for memory overflow once per N milliseconds.")),
        5, 0, 1, 2);
}
