// VigilonRemoteClient without its window: the console modes only.
#include "common/LibraryStartup.h"
#include "remoteclient/core/CheckWorkerPool.h"
#include "remoteclient/core/RemoteClientConsole.h"

#include <QCoreApplication>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("VigilonRemoteClient"));
    const int status = RunWithCommonLibrary(
        [] { return RunConsoleModes(QCoreApplication::arguments(), false).value_or(ExitUsage); });
    // Checks still running at the end are not waited for: the process ends without them.
    if (TCheckWorkerPool::DetachedWorkers() > 0) {
        std::fflush(nullptr);
        ::_exit(status);
    }
    return status;
}
