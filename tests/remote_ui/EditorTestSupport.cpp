/*
 * Registers Open as the desktop URL handler for each given scheme and unregisters them all on
 * destruction.
 */
#include "EditorTestSupport.h"

#include <QDesktopServices>

TOpenedUrls::TOpenedUrls(QStringList ASchemes) : FSchemes(std::move(ASchemes)) {
    for (const QString& scheme : FSchemes)
        QDesktopServices::setUrlHandler(scheme, this, "Open");
}

TOpenedUrls::~TOpenedUrls() {
    for (const QString& scheme : FSchemes)
        QDesktopServices::unsetUrlHandler(scheme);
}
