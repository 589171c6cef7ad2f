// Where the main window gets its server and site editors from: the one seam between the window
// and the editor dialogs. Each call makes a new editor for one Add or Edit; the core gives it
// the list row and shows it modally (the editor contract of MonitorHost.h).
#pragma once

#include "remoteclient/core/MonitorHost.h"

#include <memory>

class QWidget;

std::unique_ptr<IServerEditor> CreateServerEditor(QWidget* AParent);
std::unique_ptr<ISiteEditor> CreateSiteEditor(QWidget* AParent);
