// Pieces the item editors share: their fonts and colours, the message label of "Check now",
// and the reading of a list row's interval cell.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <initializer_list>

class QBoxLayout;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QVBoxLayout;
class QWidget;

// Colours of a check's message: the label's own colour, behind its text.
inline const QColor CheckSuccessColor{0, 128, 0};
inline const QColor CheckFailureColor{255, 0, 0};

// A font of the given family and pixel size; where the family is not installed, the system's
// font of the same kind stands in.
QFont PixelFont(const QString& AFamily, int APixels, bool AFixedPitch = false);

// Shows AText on a check's message label in its own colour AColor, and paints it at once.
void ShowCheckMessage(QLabel* ALabel, const QString& AText, const QColor& AColor);

// The check interval in a list row's cell: read as a 64-bit number (1 when it is none), then
// taken as a 32-bit value.
qint32 IntervalFromCell(const QString& ACell);

// Sets the text colour of every label below AParent.
void SetLabelColor(QWidget* AParent, const QColor& AColor);

// Named controls as the editors lay them out.
QLabel* NewLabel(const char* AName, const QString& AText, QWidget* AParent);
QLineEdit* NewEdit(const char* AName, QWidget* AParent, int AWidth = 0);
QPushButton* NewButton(const char* AName, const QString& AText, QWidget* AParent);
// A label above its control, with an optional button beside the control.
void AddField(QVBoxLayout* ALayout, QLabel* ALabel, QWidget* AControl, QWidget* AButton = nullptr);
// OK (the default button, Enter) and Cancel (Escape), right-aligned in a row of their own.
void AddOkCancel(QBoxLayout* ALayout, QPushButton*& AOk, QPushButton*& ACancel, QWidget* AParent);

// The frame both item editors share: the panel of fields (PanelClient) with the "Use this rule"
// box first, above the row of OK and Cancel.
struct TEditorFrame {
    QWidget* Client;
    QVBoxLayout* Fields;
};
TEditorFrame NewEditorFrame(QWidget* ADialog, QCheckBox*& AActive, QPushButton*& AOk,
                            QPushButton*& ACancel);
// The check interval box, in minutes.
QSpinBox* NewMinutesBox(QWidget* AParent);
// Tab moves through the controls in the order given.
void SetTabOrder(std::initializer_list<QWidget*> AOrder);
