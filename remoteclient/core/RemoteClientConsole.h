// The console modes of VigilonRemoteClient, kept apart from main so that the windowed program
// can offer them too: --check-once (one pass over every active item, the status table printed as
// tab-separated lines) and --console (the connected monitor without a window, until SIGINT or
// SIGTERM), with --settings PATH for another settings file, --metrics-listen ADDR:PORT for the
// Prometheus metrics and --help; --hide and --show, which hide or restore the window of the
// monitor running on the settings file.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

struct TConsoleCommand {
    // Hide and Show send that command to the windowed monitor running on the settings file.
    enum class TMode { Help, CheckOnce, Console, Window, Hide, Show };
    TMode Mode = TMode::Console;
    // Empty: the default settings file.
    QString SettingsPath;
    // --metrics-listen ADDR:PORT; empty: as the settings file says (off when it says nothing).
    QString MetricsListen;
};

// Exit statuses of the console modes.
constexpr int ExitAllWell = 0;
constexpr int ExitFailure = 1; // --check-once: the overall state is 2; --hide, --show: no monitor
constexpr int ExitUsage = 2;   // wrong arguments, or settings that cannot be loaded

// Reads the program arguments (program path first). AWindowAvailable: a program with a window
// runs it when no mode is named; without one, --console is the default. Raises Exception with a
// message for the operator when the arguments are wrong.
TConsoleCommand ParseConsoleCommand(const QStringList& AArguments, bool AWindowAvailable);

QString ConsoleHelpText(const QString& AProgramName);

// Runs a console mode (not Window) inside the running QCoreApplication and returns the exit
// status. Messages go to stderr, tables and notifications to stdout.
int RunConsoleCommand(const TConsoleCommand& ACommand);

// Parses the arguments and runs the mode; a wrong command line gives ExitUsage with a message.
// Returns nothing when the window should be run instead.
std::optional<int> RunConsoleModes(const QStringList& AArguments, bool AWindowAvailable);
