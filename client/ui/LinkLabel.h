// A label that acts like a link: underlined, a hand cursor, and a click. It is a flat button
// underneath, so the keyboard reaches it and a screen reader reads it as a button by its text.
#pragma once

#include <QPushButton>

class TLinkLabel : public QPushButton {
    Q_OBJECT
public:
    TLinkLabel(const QString& AObjectName, const QString& AText, QWidget* AParent);
};
