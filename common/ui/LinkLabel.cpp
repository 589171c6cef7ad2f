#include "common/ui/LinkLabel.h"

TLinkLabel::TLinkLabel(const QString& AText, QWidget* AParent) : QPushButton(AText, AParent) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setAutoDefault(false);
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    // No frame, no padding: it reads as text, whatever the application's style sheet says of
    // buttons.
    setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0px; text-align: left; "
                                 "background: transparent; }"));
    QString name = AText;
    setAccessibleName(name.remove(QLatin1Char('&')));
}

void TLinkLabel::SetTextColor(const QColor& AColor) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::ButtonText, AColor);
    palette.setColor(QPalette::WindowText, AColor);
    setPalette(palette);
}
