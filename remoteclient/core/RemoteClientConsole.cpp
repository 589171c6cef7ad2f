/*
 * Runs the console modes: the command line is parsed into a TConsoleCommand, then help is printed,
 * one pass of checks runs, the monitor runs headless until a signal, or hide/show goes to a
 * windowed monitor. The two monitor modes build a TRemoteClientMonitor with an in-memory tray and
 * a headless window. They start it through StartMonitor and print its table through
 * RenderStatusTable. RunConsole adds signal handling through a socket pair, desktop notifications,
 * an optional metrics exporter and a printer that reprints the table when it changes.
 * RunConsoleModes returns nothing for the Window mode and leaves the window to its caller.
 */
#include "remoteclient/core/RemoteClientConsole.h"

#include "remoteclient/core/MonitorInstance.h"

#include "common/Errors.h"
#include "remoteclient/core/DesktopNotifications.h"
#include "remoteclient/core/MetricsExporter.h"
#include "remoteclient/core/RemoteClientMonitor.h"
#include "remoteclient/core/StatusCells.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void WriteOut(const QString& AText) {
    const QByteArray bytes = AText.toLocal8Bit();
    // The flush makes each table or notification appear at once, also when stdout is a pipe or a
    // file.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void WriteError(const QString& AText) {
    const QByteArray bytes = (AText + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// A cell as one line of text: tabs and line breaks would split the table's lines.
QString FlatCell(QString AText) {
    // Each tab, CR and LF becomes a blank, so "a\tb\nc" prints as "a b c" and never shifts columns
    // or adds lines.
    for (QChar& c : AText)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char(' ');
    return AText;
}

// The status table as tab-separated lines: the column titles, then one line per row.
QString RenderStatusTable(TStatusTable& ATable) {
    // The header line comes first, then each row as its caption followed by its cells, all joined
    // by tabs, so each line has one field more than the row's cell count.
    QString text = StatusTableColumns().join(QLatin1Char('\t')) + QLatin1Char('\n');
    for (int i = 0; i < ATable.Count(); ++i) {
        const TStatusRow* row = ATable.At(i);
        text += FlatCell(row->Caption());
        for (const QString& cell : row->Cells())
            text += QLatin1Char('\t') + FlatCell(cell);
        text += QLatin1Char('\n');
    }
    return text;
}

QString NotifyTypeName(TTrayNotifyType AType) {
    switch (AType) {
    case TTrayNotifyType::bfInfo:
        return QStringLiteral("information");
    case TTrayNotifyType::bfWarning:
        return QStringLiteral("warning");
    case TTrayNotifyType::bfError:
        return QStringLiteral("error");
    case TTrayNotifyType::bfNone:
        break;
    }
    // bfNone, and any value outside the switch, is printed as a plain "message".
    return QStringLiteral("message");
}

void PrintNotification(const QString& AText, int ASeconds, TTrayNotifyType AType) {
    QString body = AText;
    // CRLF becomes LF and the body gets exactly one closing newline. With the format's own "\n",
    // each notification is followed by an empty line.
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (!body.endsWith(QLatin1Char('\n')))
        body += QLatin1Char('\n');
    WriteOut(QStringLiteral("Notification (%1, %2 s):\n%3\n")
                 .arg(NotifyTypeName(AType))
                 .arg(ASeconds)
                 .arg(body));
}

TRemoteClientMonitor::TOptions MonitorOptions(const TConsoleCommand& ACommand) {
    TRemoteClientMonitor::TOptions options;
    options.SettingsPath = ACommand.SettingsPath;
    // Only the settings path is taken from the command line; every other option keeps its default.
    return options;
}

// Starts the monitor as the window's construction does; a failure (the settings file cannot be
// read, an entry that does not load, a bad "Hide" switch) is reported and gives ExitUsage. A
// settings file that does not parse whole is reported in one line, and the start goes on.
bool StartMonitor(TRemoteClientMonitor& AMonitor) {
    // The connection is made before Start, so a damaged settings file found during the start is
    // already reported on stderr.
    QObject::connect(&AMonitor, &TRemoteClientMonitor::SettingsDamaged, &WriteError);
    try {
        AMonitor.Start();
        return true;
    } catch (const std::exception& error) {
        WriteError(ExceptionMessage(error));
    }
    return false;
}

int RunCheckOnce(const TConsoleCommand& ACommand) {
    TMemoryTray tray;
    THeadlessWindow window;
    TRemoteClientMonitor monitor(tray, window, MonitorOptions(ACommand));
    // One pass: no timer, only the checks that the load starts.
    monitor.bbDisconnectClick();
    if (!StartMonitor(monitor))
        return ExitUsage;
    // With nothing to check, ChecksIdle would never come and the loop would never end, so the wait
    // is skipped.
    if (monitor.ChecksInFlight() > 0) {
        QEventLoop loop;
        QObject::connect(&monitor, &TRemoteClientMonitor::ChecksIdle, &loop, &QEventLoop::quit);
        loop.exec();
    }
    WriteOut(RenderStatusTable(monitor.StatusTable()));
    // Only osFailure gives exit status 1; every other overall state, including nothing checked,
    // gives 0.
    return monitor.OverallState() == osFailure ? ExitFailure : ExitAllWell;
}

// Turns SIGINT and SIGTERM into a quit of the event loop (the handler only writes a byte).
class TSignalQuitter {
public:
    TSignalQuitter() {
        // A signal handler may only make async-signal-safe calls. Handle writes to SPipe[0], and
        // the notifier on SPipe[1] wakes the event loop, which quits outside the handler.
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, SPipe) != 0)
            throw Exception(QStringLiteral("Failed to set up signal handling"));
        FNotifier = std::make_unique<QSocketNotifier>(SPipe[1], QSocketNotifier::Read);
        QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [] {
            char byte;
            // The byte is read so that the notifier does not fire again for the same byte.
            [[maybe_unused]] const ssize_t got = ::read(SPipe[1], &byte, 1);
            QCoreApplication::quit();
        });
        struct sigaction action = {};
        action.sa_handler = &TSignalQuitter::Handle;
        sigemptyset(&action.sa_mask);
        // SA_RESTART lets system calls interrupted by the signal resume instead of failing with
        // EINTR. The previous actions are kept so the destructor can restore them.
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, &FPreviousInt);
        ::sigaction(SIGTERM, &action, &FPreviousTerm);
    }
    // The handlers are restored first, so no late signal writes to a closed descriptor. The
    // notifier is freed before the descriptor it watches is closed.
    ~TSignalQuitter() {
        ::sigaction(SIGINT, &FPreviousInt, nullptr);
        ::sigaction(SIGTERM, &FPreviousTerm, nullptr);
        FNotifier.reset();
        ::close(SPipe[0]);
        ::close(SPipe[1]);
    }

private:
    static void Handle(int) {
        const char byte = 1;
        // The result is ignored: if the buffer is full, a byte is already pending and the quit
        // still happens.
        [[maybe_unused]] const ssize_t written = ::write(SPipe[0], &byte, 1);
    }

    // The descriptors are static because the handler gets no object; they hold -1 when no instance
    // exists.
    static inline int SPipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> FNotifier;
    struct sigaction FPreviousInt = {};
    struct sigaction FPreviousTerm = {};
};

// Prints the status table whenever it shows something new, at most once per turn of the event
// loop.
class TTablePrinter {
public:
    explicit TTablePrinter(TStatusTable& ATable) : FTable(ATable) {
        // A zero-interval single-shot timer merges all the changes of one event loop turn into one
        // Print; starting it again while it is pending restarts it.
        FTimer.setSingleShot(true);
        FTimer.setInterval(0);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Print(); });
        QObject::connect(&FTable, &TRowTableBase::LayoutChanged, &FTimer,
                         qOverload<>(&QTimer::start));
        QObject::connect(&FTable, &TRowTableBase::RowChanged, &FTimer, qOverload<>(&QTimer::start));
    }
    void Print() {
        const QString table = RenderStatusTable(FTable);
        // A change that leaves the rendered text the same, for example a row rewritten with equal
        // values, prints nothing.
        if (table == FLastPrinted)
            return;
        FLastPrinted = table;
        // The extra newline leaves an empty line between successive tables.
        WriteOut(table + QLatin1Char('\n'));
    }

private:
    TStatusTable& FTable;
    QTimer FTimer;
    QString FLastPrinted;
};

int RunConsole(const TConsoleCommand& ACommand) {
    // Declared first, so the signal handlers are installed before anything else and restored only
    // after the monitor and the tray are destroyed.
    TSignalQuitter quitter;
    TMemoryTray printed(&PrintNotification);
    // Notifications go through the desktop tray to the printing tray, which writes each one to
    // stdout.
    TDesktopNotifyingTray tray(printed);
    THeadlessWindow window;
    TRemoteClientMonitor monitor(tray, window, MonitorOptions(ACommand));
    if (!StartMonitor(monitor))
        return ExitUsage;
    // This is set after Start, since it reads the settings that Start loaded.
    tray.SetEnabled(UseDesktopNotificationsSetting(*monitor.Settings()));
    std::unique_ptr<TMetricsExporter> metrics;
    try {
        // Only an Exception from a bad address is reported as a usage error; other exceptions are
        // not caught here.
        metrics = StartMetricsExporter(monitor, ACommand.MetricsListen);
    } catch (const Exception& error) {
        WriteError(error.Message());
        return ExitUsage;
    }
    TTablePrinter printer(monitor.StatusTable());
    // The first table is printed before the loop starts, so it appears even when no row changes
    // later.
    printer.Print();
    // The loop ends only through quit, so exec's result is not kept and the mode always ends with
    // ExitAllWell.
    QCoreApplication::exec();
    return ExitAllWell;
}

int SendToRunningMonitor(const TConsoleCommand& ACommand) {
    try {
        // An empty path is replaced by the default path, because the socket name is hashed from
        // the path itself.
        const QString settings = ACommand.SettingsPath.isEmpty()
                                     ? TRemoteClientMonitor::DefaultSettingsPath()
                                     : ACommand.SettingsPath;
        // Every mode other than Hide sends Show; RunConsoleCommand only calls this for Hide and
        // Show.
        const auto command = ACommand.Mode == TConsoleCommand::TMode::Hide
                                 ? TMonitorInstance::TCommand::Hide
                                 : TMonitorInstance::TCommand::Show;
        // Send retries for up to AnswerTimeout ms, so a monitor that is still starting is reached
        // too.
        if (TMonitorInstance::Send(settings, command))
            return ExitAllWell;
        WriteError(QStringLiteral("No VigilonRemoteClient window is running on %1").arg(settings));
    } catch (const std::exception& error) {
        WriteError(ExceptionMessage(error));
    }
    return ExitFailure;
}

} // namespace

TConsoleCommand ParseConsoleCommand(const QStringList& AArguments, bool AWindowAvailable) {
    QCommandLineParser parser;
    // Single-dash words are read as long options, so "-settings PATH" works like "--settings
    // PATH", and "-h" matches the option named "h".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    const QCommandLineOption settings(QStringLiteral("settings"),
                                      QStringLiteral("Use this settings file."),
                                      QStringLiteral("PATH"));
    const QCommandLineOption checkOnce(QStringLiteral("check-once"),
                                       QStringLiteral("Check every active item once."));
    const QCommandLineOption console(QStringLiteral("console"),
                                     QStringLiteral("Run the monitor without a window."));
    const QCommandLineOption metricsListen(
        QStringLiteral("metrics-listen"),
        QStringLiteral("Serve Prometheus metrics on this address."), QStringLiteral("ADDR:PORT"));
    const QCommandLineOption hide(QStringLiteral("hide"),
                                  QStringLiteral("Hide the running monitor's window."));
    const QCommandLineOption show(QStringLiteral("show"),
                                  QStringLiteral("Restore the running monitor's window."));
    parser.addOptions({help, settings, checkOnce, console, metricsListen, hide, show});
    // The parse fails on an unknown option or an option missing its value; the error text goes to
    // the operator.
    if (!parser.parse(AArguments))
        throw Exception(parser.errorText());

    // Besides the options only the "Hide" switch with its value may be given; a "Hide" without
    // a value is reported by the start-up, in its own words.
    const QStringList positional = parser.positionalArguments();
    // Accepted positional arguments are none, or one or two whose first word is "Hide" in any
    // case. "Hide True" and "hide" pass; "Foo" and "Hide True x" are rejected.
    const bool onlyHide = positional.isEmpty() ||
                          (positional.size() <= 2 &&
                           positional[0].compare(QLatin1String("Hide"), Qt::CaseInsensitive) == 0);
    if (!onlyHide)
        throw Exception(QStringLiteral("Unexpected argument: %1").arg(positional.join(' ')));
    // Mode options are counted; --help and --metrics-listen are not modes and may be combined with
    // one.
    const int modes = int(parser.isSet(checkOnce)) + int(parser.isSet(console)) +
                      int(parser.isSet(hide)) + int(parser.isSet(show));
    if (modes > 1)
        throw Exception(
            QStringLiteral("Only one of --check-once, --console, --hide and --show can be given"));
    // An explicitly empty --settings is rejected, since an empty SettingsPath would silently mean
    // the default file.
    if (parser.isSet(settings) && parser.value(settings).isEmpty())
        throw Exception(QStringLiteral("--settings needs the path of a settings file"));

    TConsoleCommand command;
    command.SettingsPath = parser.value(settings);
    if (parser.isSet(metricsListen)) {
        command.MetricsListen = parser.value(metricsListen);
        // The call is made only to check the address while parsing; its result is not kept.
        ParseListenAddress(command.MetricsListen); // a wrong address is a wrong command line
    }
    // --help wins over any mode. Otherwise at most one mode is set, and with none the display
    // decides between Console and Window.
    if (parser.isSet(help))
        command.Mode = TConsoleCommand::TMode::Help;
    else if (parser.isSet(checkOnce))
        command.Mode = TConsoleCommand::TMode::CheckOnce;
    else if (parser.isSet(hide))
        command.Mode = TConsoleCommand::TMode::Hide;
    else if (parser.isSet(show))
        command.Mode = TConsoleCommand::TMode::Show;
    else if (parser.isSet(console) || !AWindowAvailable)
        command.Mode = TConsoleCommand::TMode::Console;
    else
        command.Mode = TConsoleCommand::TMode::Window;
    return command;
}

QString ConsoleHelpText(const QString& AProgramName) {
    return QStringLiteral(
               "Usage: %1 [--settings PATH] [--check-once | --console] [Hide BOOLEAN]\n"
               "\n"
               "Watches servers running the Vigilon service and web sites, as configured in the\n"
               "settings file (default: $XDG_CONFIG_HOME/VigilonRemoteClient/Settings.xml, that\n"
               "is ~/.config/VigilonRemoteClient/Settings.xml).\n"
               "\n"
               "Options:\n"
               "  --settings PATH  Use the settings file PATH instead of the default one (all\n"
               "                   modes).\n"
               "  --check-once     Load the settings, check every active item once, wait for all\n"
               "                   the checks and print the status table as tab-separated lines:\n"
               "                   a header line (Type, Link, Status, Last check time, Last\n"
               "                   success, Next check time, Downtime), then one line per status\n"
               "                   row in table order, each cell as the table shows it (tabs and\n"
               "                   line breaks inside a cell are printed as blanks).\n"
               "                   Exit status: 0 when every checked item is well or there is\n"
               "                   nothing to check, 1 when an item failed, 2 when the arguments\n"
               "                   are wrong or the settings cannot be loaded.\n"
               "  --console        Run the monitor without a window: every active item is checked\n"
               "                   at once and then whenever it is due (every 10 seconds the due\n"
               "                   items are checked again). The status table is printed at start\n"
               "                   and whenever a row changes, and every notification as it would\n"
               "                   be shown. Stops with exit status 0 on SIGINT (Ctrl-C) or\n"
               "                   SIGTERM; 2 when the arguments are wrong or the settings cannot\n"
               "                   be loaded.\n"
               "  --metrics-listen ADDR:PORT\n"
               "                   Serve the status rows as Prometheus metrics at\n"
               "                   http://ADDR:PORT/metrics, without authentication (--console "
               "and\n"
               "                   the window).\n"
               "                   ADDR defaults to 127.0.0.1 (\":9470\" or\n"
               "                   \"9470\"); 0.0.0.0 or [::] serve every network. Without it,\n"
               "                   the settings file's MetricsListen value is used; neither: off.\n"
               "  --hide           Hide the window of the monitor running on the settings file\n"
               "                   to the tray; --show restores it. Exit status 0, or 1 with a\n"
               "                   message when no monitor runs on that file.\n"
               "  -h, --help       Show this help.\n"
               "  Hide BOOLEAN     Start hidden in the tray (True, 1 or T; False, 0 or F).\n"
               "\n"
               "Without --check-once or --console the monitor opens its window when a display\n"
               "is there (DISPLAY or WAYLAND_DISPLAY is set), and runs in console mode\n"
               "otherwise. One window runs per settings file: a second start restores the\n"
               "first one's window (a start with Hide TRUE leaves it as it is) and ends.\n")
        .arg(AProgramName);
}

// Only the Window mode leaves the switch; it reaches the assertion because this function runs
// console modes only.
int RunConsoleCommand(const TConsoleCommand& ACommand) {
    switch (ACommand.Mode) {
    case TConsoleCommand::TMode::Help:
        WriteOut(ConsoleHelpText(QCoreApplication::applicationName()));
        return ExitAllWell;
    case TConsoleCommand::TMode::CheckOnce:
        return RunCheckOnce(ACommand);
    case TConsoleCommand::TMode::Console:
        return RunConsole(ACommand);
    case TConsoleCommand::TMode::Hide:
    case TConsoleCommand::TMode::Show:
        return SendToRunningMonitor(ACommand);
    case TConsoleCommand::TMode::Window:
        break;
    }
    VIGILON_ASSERT(false, QStringLiteral("The window is not a console mode"));
}

std::optional<int> RunConsoleModes(const QStringList& AArguments, bool AWindowAvailable) {
    TConsoleCommand command;
    try {
        command = ParseConsoleCommand(AArguments, AWindowAvailable);
    } catch (const Exception& error) {
        WriteError(error.Message());
        WriteError(QStringLiteral("Try '%1 --help' for more information.")
                       .arg(QCoreApplication::applicationName()));
        return ExitUsage;
    }
    // The Window mode returns nothing, so the caller opens the window itself.
    if (command.Mode == TConsoleCommand::TMode::Window)
        return std::nullopt;
    return RunConsoleCommand(command);
}
