// The settings pages of the configuration window. Each page binds its controls to its keys of
// the service settings table: check boxes to the boolean keys, spin boxes to the integer keys,
// edit boxes to the text keys; Load and Save walk the page's keys in the table's write order.
#pragma once

#include "settings/ServiceSettings.h"
#include "settings/SettingsFrame.h"

#include <QWidget>
#include <map>

class QCheckBox;
class QGroupBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QSpinBox;

class TSettingsPageFrame : public QWidget, public ISettingsFrame {
    Q_OBJECT
    Q_INTERFACES(ISettingsFrame)
public:
    void Load(const TMemIniFile& AOptions) override;
    void Save(TMemIniFile& AOptions) override;

    // The value a spin box saves: its value, or the lowest value the Part allows for the key
    // when its text is not a number.
    static int SpinBoxValue(const QSpinBox* ASpinBox, int AMinimum);

protected:
    TSettingsPageFrame(TSettingsPage APage, QWidget* AParent);

    // The group box that fills the page, with its grid.
    QGroupBox* GroupBox(const QString& AObjectName, const QString& ACaption);
    QGridLayout* Grid() const { return FGrid; }

    QCheckBox* NewCheckBox(TServiceKey AKey, const QString& AObjectName, const QString& AText);
    QSpinBox* NewSpinBox(TServiceKey AKey, const QString& AObjectName, int AStep);
    QLineEdit* NewEdit(TServiceKey AKey, const QString& AObjectName);
    QLabel* NewLabel(const QString& AObjectName, const QString& AText);

    // The default of a text key whose default is made afresh at each load ("Login",
    // "Password"); empty for the others.
    virtual QString GeneratedDefault(TServiceKey AKey);
    // Called at the end of Load.
    virtual void Loaded() {}

private:
    TSettingsPage FPage;
    QGridLayout* FGrid = nullptr;
    std::map<TServiceKey, QWidget*> FControls;
};

class TFrBehaviour : public TSettingsPageFrame {
    Q_OBJECT
public:
    explicit TFrBehaviour(QWidget* AParent = nullptr);
};

class TFrServiceStart : public TSettingsPageFrame {
    Q_OBJECT
public:
    explicit TFrServiceStart(QWidget* AParent = nullptr);
};

class TFrMemoryOverflow : public TSettingsPageFrame {
    Q_OBJECT
public:
    explicit TFrMemoryOverflow(QWidget* AParent = nullptr);
};
