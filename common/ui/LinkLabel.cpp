/*
 * Turns a push button into a flat, coloured, underlined link that takes focus only by Tab, never
 * by a click.
 */
#include "common/ui/LinkLabel.h"

#include <QFont>

TLinkLabel::TLinkLabel(const QString& AText, const QColor& AColour, QWidget* AParent)
    : QPushButton(AText, AParent) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setAutoDefault(false);
    setFocusPolicy(Qt::TabFocus);
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    // Copied first, since remove changes the string in place; "&Help" is read out as "Help".
    QString name = AText;
    setAccessibleName(name.remove(QLatin1Char('&')));
    // Its own sheet: no skin turns it into a framed button.
    setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1;"
                                 " padding: 0; text-decoration: underline; }"
                                 "QPushButton:focus { outline: 1px dotted %1; }")
                      .arg(AColour.name()));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}
