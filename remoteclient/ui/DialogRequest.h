// The one way a dialog runs a request (the editors' "Check now"): the request runs off the GUI
// thread while the dialog waits for it in a local event loop, so that every window goes on
// painting and the monitor's timer and check completions go on running meanwhile. Closing the
// dialog stops the wait at once; the request then ends within its time-outs and its late answer
// is dropped.
#pragma once

#include "remoteclient/core/HttpRequests.h"

#include <functional>
#include <optional>

class QDialog;
class QWidget;

// One request, made with the limits it is given.
using TDialogRequest = std::function<THttpResponse(const TRequestOptions& AOptions)>;

// Runs ARequest and waits for it; ATrigger (the button that started it) is disabled meanwhile.
// Returns the response, or nothing when ADialog was closed or destroyed first.
std::optional<THttpResponse> RunDialogRequest(QDialog* ADialog, QWidget* ATrigger,
                                              TDialogRequest ARequest);

// Dialog requests whose worker has not ended yet, abandoned ones included.
int RunningDialogRequests();
