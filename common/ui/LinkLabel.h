// A link label: underlined text with a hand cursor that runs an action when clicked. It is a
// flat push button underneath, so that the keyboard (Space) and the accessibility bus can
// press it by its visible text.
#pragma once

#include <QPushButton>

class TLinkLabel : public QPushButton {
    Q_OBJECT
public:
    explicit TLinkLabel(const QString& AText, QWidget* AParent = nullptr);
    // Draws the text in AColor.
    void SetTextColor(const QColor& AColor);
};
