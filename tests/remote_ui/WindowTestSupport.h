// Helpers of the window tests: settings files written through the real store, a local server
// whose report can be switched between well and failing, and waiting on the event loop.
#pragma once

#include "support/TestHttpServer.h"

#include <QString>
#include <atomic>
#include <functional>
#include <vector>

class QFileDialog;
class QWidget;

struct TItemSpec {
    QString URL;
    bool Active = true;
    int Interval = 10;
    QString Code = {};
};

// Writes a settings file with these servers and sites, in this order.
void WriteSettings(const QString& APath, const std::vector<TItemSpec>& AServers,
                   const std::vector<TItemSpec>& ASites = {});

// Runs the event loop until the condition holds; false after the time-out.
bool WaitFor(const std::function<bool()>& ACondition, int ATimeoutMs = 30000);

// Calls AAnswer with the next modal widget that opens (a dialog or a message box), from the
// event loop that runs it, once.
void AnswerNextModal(std::function<void(QWidget*)> AAnswer);

// Chooses APath in an open file dialog and presses its accept button, as a user would.
void ChooseFileAndAccept(QFileDialog* ADialog, const QString& APath);

// <base>/<anything>/Report answers a report while Failing is false, 404 while it is true;
// <base>/page answers a page with "Alpha" in it.
class TSwitchableServer {
public:
    TSwitchableServer();
    QString URL(const QString& AName) const { return FServer.BaseURL() + "/" + AName; }
    QString Page() const { return FServer.BaseURL() + "/page"; }
    std::atomic<bool> Failing{false};

private:
    TestHttpServer FServer;
};
