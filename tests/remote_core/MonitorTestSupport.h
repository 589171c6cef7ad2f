// Helpers of the monitor tests: settings files written through the real store, a window with
// scripted dialogs and editors, real local servers for every outcome of a check, and waiting on
// the event loop.
#pragma once

#include "remoteclient/core/CheckSettings.h"
#include "remoteclient/core/MonitorHost.h"
#include "remoteclient/core/TrayState.h"
#include "support/TestHttpServer.h"

#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

struct TServerSpec {
    QString URL;
    bool Active = true;
    int Interval = 10;
    QString Username = {};
    QString Password = {};
};

struct TSiteSpec {
    QString URL;
    bool Active = true;
    int Interval = 10;
    QString Code = {};
    QString XPath = {};
    QString Awaiting = {};
};

// Writes a settings file with these items, in this order, through the settings store.
void WriteSettingsFile(const QString& APath, const std::vector<TServerSpec>& AServers,
                       const std::vector<TSiteSpec>& ASites);

// Runs the event loop until the condition holds; false after the time-out.
bool WaitUntil(const std::function<bool()>& ACondition, int ATimeoutMs = 30000);

// A tray that records the notifications it was asked to show.
struct TRecordingTray : TMemoryTray {
    struct TShown {
        QString Text;
        int Seconds;
        TTrayNotifyType Type;
    };
    explicit TRecordingTray(bool ACanShowIcon = true)
        : TMemoryTray(
              [this](const QString& text, int seconds, TTrayNotifyType type) {
                  Shown.push_back({text, seconds, type});
              },
              ACanShowIcon) {}
    std::vector<TShown> Shown;
};

// An editor that plays its script when shown: it changes the row's settings and row on OK.
template <class TSettings> class TScriptedEditor : public IItemEditor<TSettings> {
public:
    using TScript = std::function<TModalResult(TTableRow<TSettings>&)>;
    explicit TScriptedEditor(TScript AScript) : FScript(std::move(AScript)) {}
    void SetItem(TTableRow<TSettings>* AItem) override { FItem = AItem; }
    TModalResult ShowModal() override { return FScript(*FItem); }

private:
    TScript FScript;
    TTableRow<TSettings>* FItem = nullptr;
};

class TScriptedWindow : public IMonitorWindow {
public:
    void ShowWindow() override { Shown = true; }
    void HideWindow() override { Shown = false; }
    void BringToFront() override {}
    void PostClose() override { ++CloseRequests; }
    bool ProcessPendingMessages() override {
        if (OnProcessPendingMessages)
            OnProcessPendingMessages();
        return true;
    }
    std::optional<QString> ChooseImportFile() override { return ImportFile; }
    std::optional<QString> ChooseExportFile() override { return ExportFile; }
    std::unique_ptr<IServerEditor> CreateServerEditor() override;
    std::unique_ptr<ISiteEditor> CreateSiteEditor() override;

    bool Shown = false;
    int CloseRequests = 0;
    std::optional<QString> ImportFile;
    std::optional<QString> ExportFile;
    // Stands for the events that a rebuild of the status table processes first.
    std::function<void()> OnProcessPendingMessages;
    std::deque<TScriptedEditor<TCheckServerSettings>::TScript> ServerEditorScripts;
    std::deque<TScriptedEditor<TCheckSiteSettings>::TScript> SiteEditorScripts;
};

// A report document as the service sends it.
std::string ReportXml(const std::string& ACurrentTime);
// The status text of a report with that current time, free memories 512 and 2048.
QString ReportStatusText(const QString& ACurrentTime);

// Real servers for every outcome of a check, on 127.0.0.1:
//   <base>/ok[/N]/Report  a report (status 200, "12:00:00"), Basic credentials "admin"/"secret"
//   <base>/missing/...    404
//   <base>/text[/N]/Report status 200 with a body that is not XML
//   <base>/held/Report    a report once the gate opens (OpenGate), the answer counting requests
//   <base>/slow/N/Report  a report after 20 ms, counting how many requests of one path overlap
//   <base>/failslow/Report 404 after 300 ms
//   <base>/page           an XHTML page: <p id="a">Alpha</p><p>Beta</p>
//   <base>/Reboot paths   any body
class TLocalServers {
public:
    TLocalServers();
    ~TLocalServers();
    QString Base() const { return FServer.BaseURL(); }
    QString Refused() const { return FRefused; }
    // Lets every held request (present and future) answer.
    void OpenGate();
    int HeldRequests() const { return FHeldRequests.load(); }
    int RequestsTo(const std::string& APath) const;
    // The most requests of one /slow/ path that were answered at the same time.
    int MostOverlappingRequests() const;
    void ResetOverlap();

private:
    TestHttpServer FServer;
    QString FRefused;
    std::mutex FGateLock;
    std::condition_variable FGateOpened;
    bool FGateOpen = false;
    std::atomic<int> FHeldRequests{0};
    mutable std::mutex FOverlapLock;
    std::map<std::string, int> FRunning; // guarded by FOverlapLock
    int FMostOverlapping = 0;            // guarded by FOverlapLock
};
