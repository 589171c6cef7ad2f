// The contract between the configuration window and a settings page.
#pragma once

#include "settings/MemIniFile.h"

#include <QObject>

// A settings page copies its keys between the in-memory INI store and its controls. Pages are
// QObjects that list this interface in Q_INTERFACES, so that the window reaches it with
// qobject_cast. The page's owner frees it; nobody frees a page through this interface.
class ISettingsFrame {
public:
    // Copies this page's keys from the store into its controls, with the keys' defaults.
    virtual void Load(const TMemIniFile& AOptions) = 0;
    // Writes this page's keys from its controls into the store, in the page's write order.
    virtual void Save(TMemIniFile& AOptions) = 0;

protected:
    virtual ~ISettingsFrame() = default;
};

#define ISettingsFrame_iid "{D7E5AC9D-EF75-4E80-A0E2-749F3D939C1E}"
Q_DECLARE_INTERFACE(ISettingsFrame, ISettingsFrame_iid)
