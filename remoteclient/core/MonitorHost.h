// What the monitor core needs from its window: showing and hiding it, the file dialogs of import
// and export, and the item editors. Without a window the core uses THeadlessWindow.
#pragma once

#include "remoteclient/core/RowTable.h"

#include <QString>
#include <memory>
#include <optional>

class TCheckServerSettings;
class TCheckSiteSettings;

using TServerListRow = TTableRow<TCheckServerSettings>;
using TSiteListRow = TTableRow<TCheckSiteSettings>;

enum class TModalResult { mrNone, mrOk, mrCancel };

// The editor contract: the core gives the editor a list row (`Item`) and shows it modally. The
// editor fills its controls from the row's checked flag, caption and cells. On OK it writes its
// values into the row's settings object and rewrites the row (checked flag, caption, cells) before
// it returns mrOk; on any other result it changes nothing.
template <class TSettings> class IItemEditor {
public:
    virtual ~IItemEditor() = default;
    virtual void SetItem(TTableRow<TSettings>* item) = 0;
    virtual TModalResult ShowModal() = 0;
};

using IServerEditor = IItemEditor<TCheckServerSettings>;
using ISiteEditor = IItemEditor<TCheckSiteSettings>;

class IMonitorWindow {
public:
    virtual ~IMonitorWindow() = default;
    virtual void ShowWindow() = 0;
    virtual void HideWindow() = 0;
    virtual void BringToFront() = 0;
    // Posts the window's close message (File, Exit).
    virtual void PostClose() = 0;
    // Lets the window handle what is pending before the status table is rebuilt; false when the
    // window is being destroyed meanwhile.
    virtual bool ProcessPendingMessages() = 0;
    // The file the operator picked in the import or export dialog, or nothing on cancel.
    virtual std::optional<QString> ChooseImportFile() = 0;
    virtual std::optional<QString> ChooseExportFile() = 0;
    virtual std::unique_ptr<IServerEditor> CreateServerEditor() = 0;
    virtual std::unique_ptr<ISiteEditor> CreateSiteEditor() = 0;
};

// No window: nothing to show, no dialogs, no editors (add and edit then do nothing).
class THeadlessWindow : public IMonitorWindow {
public:
    void ShowWindow() override { FShown = true; }
    void HideWindow() override { FShown = false; }
    void BringToFront() override {}
    void PostClose() override {}
    bool ProcessPendingMessages() override { return true; }
    std::optional<QString> ChooseImportFile() override { return std::nullopt; }
    std::optional<QString> ChooseExportFile() override { return std::nullopt; }
    std::unique_ptr<IServerEditor> CreateServerEditor() override { return nullptr; }
    std::unique_ptr<ISiteEditor> CreateSiteEditor() override { return nullptr; }
    bool Shown() const { return FShown; }

private:
    bool FShown = false;
};
