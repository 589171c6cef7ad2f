// Helpers shared by the service-control tests.
#pragma once

#include "client/core/NTServiceControl.h"
#include "client/core/WinTools.h"

#include <QThread>
#include <vector>

// The errno of the ELastWin32Error the action raises, or 0 when it raises none.
template <typename Action> int ErrorCodeOf(Action&& action) {
    try {
        action();
    } catch (const ELastWin32Error& error) {
        return error.ErrorCode();
    }
    return 0;
}

// Records the manager's pauses in milliseconds; sleeps them too when asked, so that the
// stand-in's timed state changes can happen.
class PauseRecorder {
public:
    PauseRecorder(TNTServiceControlManager& AManager, bool ASleep) {
        AManager.SetSleepFunction([this, ASleep](std::chrono::milliseconds duration) {
            Pauses.push_back(int(duration.count()));
            if (ASleep)
                QThread::msleep(duration.count());
        });
    }
    std::vector<int> Pauses;
};
