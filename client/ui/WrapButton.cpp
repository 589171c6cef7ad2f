/*
 * A push button that draws its caption word-wrapped within its frame, so captions on the
 * fixed-size buttons can use two lines.
 */
#include "client/ui/WrapButton.h"

#include <QStyleOptionButton>
#include <QStylePainter>

TWrapButton::TWrapButton(const QString& AText, QWidget* AParent) : QPushButton(AText, AParent) {}

void TWrapButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString text = option.text;
    // The frame and background without a caption, then the caption wrapped inside the frame.
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);
    const QRect textArea = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    // The 2 px side inset keeps text off the frame. The mnemonic is underlined, and isEnabled
    // selects the disabled colours.
    painter.drawItemText(textArea.adjusted(2, 0, -2, 0),
                         Qt::AlignCenter | Qt::TextWordWrap | Qt::TextShowMnemonic, palette(),
                         isEnabled(), text, QPalette::ButtonText);
}
