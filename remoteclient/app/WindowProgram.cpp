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

#include <QAbstractItemView>
#include <QFile>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

// Benchmark hook, for bench/remote_window.sh: with VIGILON_BENCH_FIRST_PAINT set, the first
// paint of the status table's viewport prints one line and ends the program:
//   first-paint rows=<rows in the table> since-start-ms=<from /proc/self/stat, 10 ms steps>
//   epoch-us=<wall-clock time of the paint>
// The time is taken once the paint has been done: the event is handed on to the view from here.
class TFirstPaintProbe : public QObject {
public:
    explicit TFirstPaintProbe(QAbstractItemView* AView) : QObject(AView), FView(AView) {
        AView->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
        if (AEvent->type() != QEvent::Paint)
            return false;
        AWatched->removeEventFilter(this);
        QCoreApplication::sendEvent(AWatched, AEvent);
        timespec boot{}, wall{};
        ::clock_gettime(CLOCK_BOOTTIME, &boot);
        ::clock_gettime(CLOCK_REALTIME, &wall);
        std::printf("first-paint rows=%d since-start-ms=%lld epoch-us=%lld\n",
                    FView->model()->rowCount(), SinceStartMs(boot),
                    (long long)wall.tv_sec * 1000000 + wall.tv_nsec / 1000);
        std::fflush(stdout);
        QCoreApplication::exit(0);
        return true;
    }

private:
    // The process's start time is field 22 of /proc/self/stat, in clock ticks since boot.
    static long long SinceStartMs(const timespec& ABoot) {
        QFile stat(QStringLiteral("/proc/self/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 20)
            return -1;
        const long long startMs = fields[19].toLongLong() * 1000 / ::sysconf(_SC_CLK_TCK);
        return (long long)ABoot.tv_sec * 1000 + ABoot.tv_nsec / 1000000 - startMs;
    }

    QAbstractItemView* FView;
};

// The window, once per settings file: a second start hands its request (restore, or nothing for
// a hidden start) to the monitor that runs and ends. A failure before the window runs (no
// settings folder, a bad "Hide" switch, settings that do not load) shows in the error box and
// ends the program.
int RunWindow(TWindowStart& AStart) {
    const TConsoleCommand& command = AStart.Command;
    TRemoteClientMonitor::TOptions options = std::move(AStart.Options);
    if (options.SettingsPath.isEmpty())
        options.SettingsPath = TRemoteClientMonitor::DefaultSettingsPath();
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
    if (qEnvironmentVariableIsSet("VIGILON_BENCH_FIRST_PAINT"))
        new TFirstPaintProbe(window.findChild<QAbstractItemView*>(QStringLiteral("lvStatus")));
    const std::unique_ptr<TMetricsExporter> metrics =
        StartMetricsExporter(window.Monitor(), command.MetricsListen);
    return QApplication::exec();
}

} // namespace

extern "C" __attribute__((visibility("default"))) int
VigilonRunWindowProgram(int argc, char** argv, TWindowStart* AStart) {
    TGuiApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("VigilonRemoteClient"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Vigilon Remote Client"));
    QGuiApplication::setWindowIcon(TTrayIconHost::StateIcon(1));
    // Only closing the main window ends the program, not the last dialog closed while it
    // hides in the tray.
    QApplication::setQuitOnLastWindowClosed(false);
    return RunWithCommonLibrary([AStart] {
        int status = ExitFailure;
        RunShowingErrors([&] { status = RunWindow(*AStart); });
        return status;
    });
}
