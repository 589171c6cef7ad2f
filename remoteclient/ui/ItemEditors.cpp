/*
 * Factory functions that give the core a new server or site editor dialog, parented to AParent.
 */
#include "remoteclient/ui/ItemEditors.h"

#include "remoteclient/ui/EditServerFM.h"
#include "remoteclient/ui/EditSiteFM.h"

std::unique_ptr<IServerEditor> CreateServerEditor(QWidget* AParent) {
    return std::make_unique<TfmEditServer>(AParent);
}

std::unique_ptr<ISiteEditor> CreateSiteEditor(QWidget* AParent) {
    return std::make_unique<TfmEditSite>(AParent);
}
