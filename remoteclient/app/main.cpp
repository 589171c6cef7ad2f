// VigilonRemoteClient without its window: the console modes only.
#include "common/LibraryStartup.h"
#include "remoteclient/core/RemoteClientConsole.h"
#include "remoteclient/core/TransferEngine.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    TTransferEngine::RaiseOpenFileLimit();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("VigilonRemoteClient"));
    // Checks still running at the end are aborted with the application object.
    return RunWithCommonLibrary(
        [] { return RunConsoleModes(QCoreApplication::arguments(), false).value_or(ExitUsage); });
}
