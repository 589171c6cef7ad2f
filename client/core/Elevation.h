// Administrator rights and the relaunch of the program as root through pkexec.
//
// pkexec keeps DISPLAY and XAUTHORITY for programs whose polkit action allows a GUI, and drops
// every other variable. The relaunched program gets the Wayland display and the runtime folder
// as "--env=NAME=value" arguments and puts them back into its environment before the
// application object exists.
#pragma once

#include <QString>
#include <QStringList>

// True when the process runs as root (effective user id 0).
bool HasAdministratorRights();

// The variables carried across pkexec, as "--env=NAME=value" for each one that is set.
QStringList CarriedEnvironmentArguments();
// Sets the carried variables named by "--env=" arguments among argv[1..] (only the carried
// names; anything else is ignored) and removes those arguments from argv, updating argc.
void ApplyCarriedEnvironment(int& argc, char** argv);

// The pkexec program found on PATH, or empty.
QString FindPkexec();
// The command line of the relaunch: the program and its arguments for pkexec.
QStringList ElevatedRelaunchArguments(const QString& AProgram);
// Starts pkexec with the relaunch arguments and does not wait for it. False when pkexec is
// missing or could not be started.
bool RelaunchElevated(const QString& AProgram);

// The error text when pkexec is not installed.
QString PkexecMissingMessage(const QString& AProgram);
