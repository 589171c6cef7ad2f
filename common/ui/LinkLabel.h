// A link label: underlined text in its own colour with a hand cursor, that acts when clicked.
// It is a flat push button underneath, so that its mnemonic, the keyboard and the accessibility
// bus treat it as the command it is.
#pragma once

#include <QColor>
#include <QPushButton>

class TLinkLabel : public QPushButton {
    Q_OBJECT
public:
    TLinkLabel(const QString& AText, const QColor& AColour, QWidget* AParent = nullptr);
};
