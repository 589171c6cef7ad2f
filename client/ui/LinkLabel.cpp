/*
 * Makes a flat push button look and act like a link: underlined font, hand cursor, no border or
 * padding, the palette's link colour, and a width that keeps to its text.
 */
#include "client/ui/LinkLabel.h"

TLinkLabel::TLinkLabel(const QString& AObjectName, const QString& AText, QWidget* AParent)
    : QPushButton(AText, AParent) {
    setObjectName(AObjectName);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    setStyleSheet(QStringLiteral("TLinkLabel { border: none; padding: 0px; text-align: left; "
                                 "color: palette(link); background: transparent; }"));
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}
