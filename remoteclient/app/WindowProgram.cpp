// The windowed VigilonRemoteClient.
#include "remoteclient/app/WindowProgram.h"

#include "common/LibraryStartup.h"
#include "common/LiteTools.h"
#include "common/ui/ErrorBox.h"
#include "common/ui/GuiApplication.h"
#include "remoteclient/core/MetricsExporter.h"
#include "remoteclient/core/MonitorInstance.h"
#include "remoteclient/ui/RemoteClientMain.h"
#include "remoteclient/ui/TrayIconHost.h"

namespace {

// The window, once per settings file: a second start hands its request (restore, or nothing for
// a hidden start) to the monitor that runs and ends. A failure before the window runs (no
// settings folder, a bad "Hide" switch, settings that do not load) shows in the error box and
// ends the program.
int RunWindow(const TConsoleCommand& ACommand) {
    TRemoteClientMonitor::TOptions options;
    options.SettingsPath = ACommand.SettingsPath.isEmpty()
                               ? TRemoteClientMonitor::DefaultSettingsPath()
                               : ACommand.SettingsPath;
    const bool hidden =
        TextToBoolDef(QString::fromLocal8Bit(GetParamValueDef("Hide", "false")), false);
    TMonitorInstance instance(options.SettingsPath);
    if (instance.Claim(hidden ? TMonitorInstance::TCommand::Ping
                              : TMonitorInstance::TCommand::Show) ==
        TMonitorInstance::TClaim::HandedOver)
        return ExitAllWell;

    TfmRemoteClientMain window(options);
    QObject::connect(&instance, &TMonitorInstance::CommandReceived, &window,
                     [&window](TMonitorInstance::TCommand ACommand) {
                         if (ACommand == TMonitorInstance::TCommand::Hide)
                             window.PostHideToTray();
                         else if (ACommand == TMonitorInstance::TCommand::Show)
                             window.PostRestoreFromTray();
                     });
    QObject::connect(&window, &TfmRemoteClientMain::Closed, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    window.Start();
    const std::unique_ptr<TMetricsExporter> metrics =
        StartMetricsExporter(window.Monitor(), ACommand.MetricsListen);
    return QApplication::exec();
}

} // namespace

extern "C" __attribute__((visibility("default"))) int
VigilonRunWindowProgram(int argc, char** argv, const TConsoleCommand* ACommand) {
    TGuiApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("VigilonRemoteClient"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Vigilon Remote Client"));
    QGuiApplication::setWindowIcon(TTrayIconHost::StateIcon(1));
    // Only closing the main window ends the program, not the last dialog closed while it
    // hides in the tray.
    QApplication::setQuitOnLastWindowClosed(false);
    return RunWithCommonLibrary([ACommand] {
        int status = ExitFailure;
        RunShowingErrors([&] { status = RunWindow(*ACommand); });
        return status;
    });
}
