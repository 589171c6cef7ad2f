/*
 * Builders shared by the server and site editors: fonts, labelled fields, buttons, the minutes
 * box, the common frame with the active check box, OK and Cancel, and the coloured message label.
 * NewEditorFrame creates the skeleton. AddField appends label-and-control rows to the layout it
 * returns, and SetTabOrder links the controls afterwards.
 */
#include "remoteclient/ui/EditorSupport.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

QFont PixelFont(const QString& AFamily, int APixels, bool AFixedPitch) {
    // A family missing on the system falls back to the platform's general or fixed font instead of
    // a substitute chosen from the family name.
    QFont font(AFamily);
    if (!QFontDatabase::hasFamily(AFamily))
        font = QFontDatabase::systemFont(AFixedPitch ? QFontDatabase::FixedFont
                                                     : QFontDatabase::GeneralFont);
    font.setStyleHint(AFixedPitch ? QFont::TypeWriter : QFont::SansSerif);
    // Pixel size keeps the text in proportion to the fixed dialog sizes whatever the logical DPI.
    font.setPixelSize(APixels);
    return font;
}

void ShowCheckMessage(QLabel* ALabel, const QString& AText, const QColor& AColor) {
    ALabel->setText(AText);
    QPalette palette = ALabel->palette();
    palette.setColor(QPalette::Window, AColor);
    // White reads on both the green and the red.
    palette.setColor(QPalette::WindowText, Qt::white);
    ALabel->setPalette(palette);
    // The Window colour is painted only while auto-fill is on.
    ALabel->setAutoFillBackground(true);
    ALabel->setMargin(2);
    ALabel->show();
    // Repaint draws at once, so the message shows even if a long step follows before control
    // returns to the event loop.
    ALabel->repaint();
}

qint32 IntervalFromCell(const QString& ACell) {
    bool ok = false;
    // Surrounding blanks are ignored, so " 15 " gives 15; empty or non-numeric text gives 1, the
    // minutes box's minimum.
    const qint64 value = ACell.trimmed().toLongLong(&ok);
    return ok ? qint32(value) : 1;
}

void SetLabelColor(QWidget* AParent, const QColor& AColor) {
    // findChildren searches all descendants, not only direct children.
    for (QLabel* label : AParent->findChildren<QLabel*>()) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, AColor);
        label->setPalette(palette);
    }
}

QLabel* NewLabel(const char* AName, const QString& AText, QWidget* AParent) {
    auto* label = new QLabel(AText, AParent);
    label->setObjectName(QLatin1String(AName));
    return label;
}

QLineEdit* NewEdit(const char* AName, QWidget* AParent, int AWidth) {
    auto* edit = new QLineEdit(AParent);
    edit->setObjectName(QLatin1String(AName));
    // A width of 0 or less leaves the width to the layout.
    if (AWidth > 0)
        edit->setFixedWidth(AWidth);
    return edit;
}

QPushButton* NewButton(const char* AName, const QString& AText, QWidget* AParent) {
    auto* button = new QPushButton(AText, AParent);
    button->setObjectName(QLatin1String(AName));
    // Only OK answers Enter.
    button->setAutoDefault(false);
    return button;
}

void AddField(QVBoxLayout* ALayout, QLabel* ALabel, QWidget* AControl, QWidget* AButton) {
    // The buddy lets a mnemonic in the label move the focus to the control.
    ALabel->setBuddy(AControl);
    ALayout->addWidget(ALabel);
    auto* row = new QHBoxLayout;
    row->addWidget(AControl);
    if (AButton)
        row->addWidget(AButton);
    // The stretch keeps the control and the button at the left, each at its own width.
    row->addStretch(1);
    ALayout->addLayout(row);
}

void AddOkCancel(QBoxLayout* ALayout, QPushButton*& AOk, QPushButton*& ACancel, QWidget* AParent) {
    AOk = NewButton("bbOk", QStringLiteral("OK"), AParent);
    AOk->setDefault(true);
    ACancel = NewButton("bbCancel", QStringLiteral("Cancel"), AParent);
    ALayout->addWidget(AOk);
    ALayout->addWidget(ACancel);
}

TEditorFrame NewEditorFrame(QWidget* ADialog, QCheckBox*& AActive, QPushButton*& AOk,
                            QPushButton*& ACancel) {
    auto* form = new QVBoxLayout(ADialog);
    auto* client = new QWidget(ADialog);
    client->setObjectName(QStringLiteral("PanelClient"));
    auto* fields = new QVBoxLayout(client);
    // No margins, because the outer layout already provides them.
    fields->setContentsMargins(0, 0, 0, 0);
    AActive = new QCheckBox(QStringLiteral("Use this rule"), client);
    AActive->setObjectName(QStringLiteral("cbActive"));
    fields->addWidget(AActive);
    form->addWidget(client, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    AddOkCancel(bottom, AOk, ACancel, ADialog);
    form->addLayout(bottom);
    // Returns client and fields to the caller; OK and Cancel are parented to the dialog, outside
    // client.
    return {client, fields};
}

QSpinBox* NewMinutesBox(QWidget* AParent) {
    auto* minutes = new QSpinBox(AParent);
    minutes->setObjectName(QStringLiteral("editMinutes"));
    // Allows 1 to 1,000,000 minutes, starting at 1.
    minutes->setRange(1, 1000000);
    minutes->setValue(1);
    minutes->setMinimumWidth(100);
    return minutes;
}

// Links each control to the next one; an empty or one-item list changes nothing.
void SetTabOrder(std::initializer_list<QWidget*> AOrder) {
    QWidget* previous = nullptr;
    for (QWidget* control : AOrder) {
        if (previous)
            QWidget::setTabOrder(previous, control);
        previous = control;
    }
}
