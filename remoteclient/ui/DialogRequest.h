// The one way a dialog runs a request (the editors' "Check now"): the request is carried by the
// transfer engine while the dialog waits for it in a local event loop, so that every window goes
// on painting and the monitor's timer and check completions go on running meanwhile. Closing the
// dialog stops the wait at once and cancels the request.
#pragma once

#include "remoteclient/core/HttpRequests.h"

#include <QPointer>
#include <QWidget>
#include <optional>

class QDialog;

// Keeps the trigger disabled and the busy cursor up for a scope. Disabling a focused button
// moves the focus on to the next control, where the next key press would edit a value the user
// never chose; the focus goes back to the trigger afterwards.
class TBusyScope {
public:
    explicit TBusyScope(QWidget* ATrigger);
    ~TBusyScope();
    TBusyScope(const TBusyScope&) = delete;
    TBusyScope& operator=(const TBusyScope&) = delete;

private:
    QPointer<QWidget> FTrigger;
    bool FHadFocus = false;
};

// Runs ARequest on the shared engine and waits for it; ATrigger (the button that started it) is
// disabled meanwhile. Returns the response, or nothing when ADialog was closed or destroyed first.
std::optional<THttpResponse> RunDialogRequest(QDialog* ADialog, QWidget* ATrigger,
                                              THttpRequest ARequest);

// Dialog requests whose handler still exists on the engine (cancelled ones until the engine has
// dropped them).
int RunningDialogRequests();
