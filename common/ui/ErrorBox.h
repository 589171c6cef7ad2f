// Handlers that must not let an exception escape: what they raise goes to the application's
// error report (the standard error box), and the program goes on.
#pragma once

#include <functional>

// Runs AAction; an exception it raises is reported instead of passing on. False when it raised.
bool RunShowingErrors(const std::function<void()>& AAction);
