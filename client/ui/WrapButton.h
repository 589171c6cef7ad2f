// A push button whose caption breaks into lines when the button is too narrow for it, so that
// long captions fit the window's fixed button size.
#pragma once

#include <QPushButton>

class TWrapButton : public QPushButton {
    Q_OBJECT
public:
    TWrapButton(const QString& AText, QWidget* AParent);

protected:
    void paintEvent(QPaintEvent* AEvent) override;
};
