// VigilonClient: acts on a service switch without a window, or opens the settings window.
#include "client/core/Elevation.h"
#include "client/core/ServiceCommands.h"
#include "client/ui/MainForm.h"
#include "common/Errors.h"
#include "common/LibraryStartup.h"
#include "common/ui/GuiApplication.h"
#include "settings/ServiceSettings.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>
#include <cstdio>
#include <memory>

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

// Without administrator rights the program starts itself again through pkexec and ends; a
// declined or failed relaunch leaves no instance and reports nothing.
int RelaunchWithAdministratorRights() {
    const QString program = QCoreApplication::applicationFilePath();
    if (FindPkexec().isEmpty()) {
        TGuiApplication::ShowErrorBox(PkexecMissingMessage(program));
        return 1;
    }
    RelaunchElevated(program);
    return 0;
}

int RunMainWindow(int& argc, char* argv[]) {
    ApplyCarriedEnvironment(argc, argv);
    TGuiApplication application(argc, argv);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Harrowfield Vigilon"));
    if (!HasAdministratorRights())
        return RelaunchWithAdministratorRights();
    std::unique_ptr<TfmMain> window;
    try {
        window = std::make_unique<TfmMain>(
            ServiceSettingsFilePath(QCoreApplication::applicationDirPath()));
    } catch (const std::exception& error) {
        // Going on with defaults would let a save write over the user's file.
        TGuiApplication::ShowErrorBox(ExceptionMessage(error));
        return 1;
    }
    window->show();
    return application.exec();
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
