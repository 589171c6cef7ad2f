/*
 * Runs an action and turns any std::exception it throws into an error report and a false result.
 */
#include "common/ui/ErrorBox.h"

#include "common/Errors.h"
#include "common/ui/GuiApplication.h"

bool RunShowingErrors(const std::function<void()>& AAction) {
    try {
        AAction();
        return true;
    } catch (const std::exception& error) {
        TGuiApplication::ReportError(ExceptionMessage(error));
    }
    return false;
}
