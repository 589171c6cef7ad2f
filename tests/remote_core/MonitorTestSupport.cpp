/*
 * Implements the monitor test helpers. WriteSettingsFile creates the folder and saves every server
 * spec, then every site spec, into one XML store, numbering items across both lists. WaitUntil
 * polls a condition while pumping the Qt event loop. TScriptedWindow hands out its queued editor
 * scripts, one per call. TLocalServers registers its routes on a TestHttpServer, waits until it
 * runs, and shares the gate and overlap state with the handler threads under two mutexes.
 */
#include "remote_core/MonitorTestSupport.h"

#include "common/XMLTools.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <thread>

void WriteSettingsFile(const QString& APath, const std::vector<TServerSpec>& AServers,
                       const std::vector<TSiteSpec>& ASites) {
    QDir().mkpath(QFileInfo(APath).absolutePath());
    auto store = std::make_shared<TXMLOptions>(APath);
    // One counter runs across both loops, so two servers and one site become Server1, Server2 and
    // Site3.
    int number = 0;
    for (const TServerSpec& spec : AServers) {
        TCheckServerSettings settings(store, "Server" + QByteArray::number(++number));
        settings.SetURL(spec.URL);
        settings.SetActive(spec.Active);
        settings.SetTimeIntervalMinutes(spec.Interval);
        settings.SetUsername(spec.Username);
        settings.SetPassword(spec.Password);
        settings.Save();
    }
    for (const TSiteSpec& spec : ASites) {
        TCheckSiteSettings settings(store, "Site" + QByteArray::number(++number));
        settings.SetURL(spec.URL);
        settings.SetActive(spec.Active);
        settings.SetTimeIntervalMinutes(spec.Interval);
        settings.SetCheckCode(spec.Code);
        settings.SetXPathToCheck(spec.XPath);
        settings.SetAwaitingXMLResponse(spec.Awaiting);
        settings.Save();
    }
    // The store is saved once, after every item has been saved into it.
    store->Save();
}

// The condition is checked before the clock, so a condition that already holds returns true
// without running events. Between checks, events run for up to 20 ms and the thread sleeps 1 ms.
// With the default 30000, the call gives up at the first failed check after 30 s.
bool WaitUntil(const std::function<bool()>& ACondition, int ATimeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!ACondition()) {
        if (timer.elapsed() > ATimeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

// Each call takes the front script and consumes it, so the editors follow the queued order. An
// empty queue gives nullptr.
std::unique_ptr<IServerEditor> TScriptedWindow::CreateServerEditor() {
    if (ServerEditorScripts.empty())
        return nullptr;
    auto editor = std::make_unique<TScriptedEditor<TCheckServerSettings>>(
        std::move(ServerEditorScripts.front()));
    ServerEditorScripts.pop_front();
    return editor;
}

std::unique_ptr<ISiteEditor> TScriptedWindow::CreateSiteEditor() {
    if (SiteEditorScripts.empty())
        return nullptr;
    auto editor =
        std::make_unique<TScriptedEditor<TCheckSiteSettings>>(std::move(SiteEditorScripts.front()));
    SiteEditorScripts.pop_front();
    return editor;
}

// The memory values are fixed at 512 and 2048, the same numbers that ReportStatusText writes, so a
// report from these servers yields exactly that status text.
std::string ReportXml(const std::string& ACurrentTime) {
    return "<Report><CurrentTime>" + ACurrentTime +
           "</CurrentTime><Memory><PhysicalFree>512</PhysicalFree><TotalFree>2048</TotalFree>"
           "</Memory></Report>";
}

QString ReportStatusText(const QString& ACurrentTime) {
    return QStringLiteral("%1: Physical free: 512 MB, Total free: 2048 MB.").arg(ACurrentTime);
}

// FRefused points at a port that UnusedLocalPort returned and that nothing here listens on.
TLocalServers::TLocalServers()
    : FRefused(QStringLiteral("http://127.0.0.1:%1").arg(UnusedLocalPort())) {
    auto& routes = FServer.Routes();
    // The optional numeric segment lets both /ok/Report and /ok/3/Report match. A request without
    // these Basic credentials gets 401 and no body.
    routes.Get(R"(/ok(/\d+)?/Report)",
               [](const httplib::Request& request, httplib::Response& response) {
                   if (!HasBasicCredentials(request, "admin", "secret")) {
                       response.status = 401;
                       return;
                   }
                   response.set_content(ReportXml("12:00:00"), "text/xml");
               });
    routes.Get(R"(/text(/\d+)?/Report)", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("this is not a report", "text/plain");
    });
    // The count rises before the handler waits, so HeldRequests also counts requests still blocked
    // at the gate. Each handler thread sleeps on FGateOpened until OpenGate sets the flag, then
    // names its own number in the answer.
    routes.Get("/held/Report", [this](const httplib::Request&, httplib::Response& response) {
        const int number = ++FHeldRequests;
        std::unique_lock lock(FGateLock);
        FGateOpened.wait(lock, [this] { return FGateOpen; });
        response.set_content(ReportXml("answer " + std::to_string(number)), "text/xml");
    });
    // The per-path counter rises under the lock, and the highest value is kept. The 20 ms sleep
    // keeps each request running, so requests to the same path that the monitor sends together are
    // seen overlapping.
    routes.Get(R"(/slow/\d+/Report)",
               [this](const httplib::Request& request, httplib::Response& response) {
                   {
                       std::lock_guard guard(FOverlapLock);
                       FMostOverlapping = std::max(FMostOverlapping, ++FRunning[request.path]);
                   }
                   std::this_thread::sleep_for(std::chrono::milliseconds(20));
                   {
                       std::lock_guard guard(FOverlapLock);
                       --FRunning[request.path];
                   }
                   response.set_content(ReportXml("slow"), "text/xml");
               });
    routes.Get("/failslow/Report", [](const httplib::Request&, httplib::Response& response) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        response.status = 404;
    });
    routes.Get("/page", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<html><body><p id=\"a\">Alpha</p><p>Beta</p></body></html>",
                             "text/html");
    });
    // Any path ending in Reboot answers 200 with a plain body.
    routes.Get(R"(/.*Reboot)", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("rebooting", "text/plain");
    });
    FServer.Start();
    // Stopping a server whose loop has not started yet would wait for it forever.
    while (!FServer.Routes().is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The gate opens first, so no handler thread is left waiting on the condition variable when the
// server stops and the members it uses are destroyed.
TLocalServers::~TLocalServers() {
    OpenGate();
    FServer.Stop();
}

void TLocalServers::OpenGate() {
    {
        std::lock_guard guard(FGateLock);
        // The flag is set under the lock before notifying, so a waiter that checks its predicate
        // cannot miss the change.
        FGateOpen = true;
    }
    FGateOpened.notify_all();
}

// Only exact path matches count, so a query string or a numbered variant is a different path.
int TLocalServers::RequestsTo(const std::string& APath) const {
    int count = 0;
    for (const TestRecordedRequest& request : FServer.Requests())
        if (request.Path == APath)
            ++count;
    return count;
}

int TLocalServers::MostOverlappingRequests() const {
    std::lock_guard guard(FOverlapLock);
    return FMostOverlapping;
}

// Only the recorded maximum is cleared. FRunning keeps its counts, which are back at zero once no
// /slow/ request is running.
void TLocalServers::ResetOverlap() {
    std::lock_guard guard(FOverlapLock);
    FMostOverlapping = 0;
}
