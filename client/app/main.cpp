// VigilonClient: acts on a service switch without a window, or opens the settings window.
#include "client/core/ServiceCommands.h"
#include "common/LibraryStartup.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>
#include <cstdio>

namespace {

QStringList ArgumentsOf(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

// "/StartService" or "/StopService": no window and no administrator check; exit code 0 when
// done, 1 with the error's message on stderr.
int RunServiceSwitchWithoutWindow(TServiceSwitch serviceSwitch, int& argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QTextStream errors(stderr);
    return RunServiceSwitch(serviceSwitch, errors);
}

// The settings window's place; until it exists, the start tells how to use the switches.
int RunMainWindow(int& argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QTextStream(stdout) << "Harrowfield Vigilon configuration client\n"
                           "\n"
                           "Usage: VigilonClient [/StartService | /StopService]\n"
                           "  /StartService  start the Vigilon service and wait until it runs\n"
                           "  /StopService   stop the Vigilon service and wait until it stops\n"
                           "Switches are matched without regard to letter case; with both, the "
                           "service is started.\n";
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    // The common library starts before anything else and ends after everything.
    return RunWithCommonLibrary([&] {
        const TServiceSwitch serviceSwitch = ServiceSwitchOf(ArgumentsOf(argc, argv));
        if (serviceSwitch != TServiceSwitch::None)
            return RunServiceSwitchWithoutWindow(serviceSwitch, argc, argv);
        return RunMainWindow(argc, argv);
    });
}
