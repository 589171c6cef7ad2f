// Starting and stopping the Vigilon service with waiting, and the two command-line switches
// that do it without a window.
#pragma once

#include <QString>
#include <QStringList>

class QTextStream;
class TNTServiceControlManager;

// The service's name in every call; its unit is "Vigilon.service".
extern const QString VigilonServiceName;

// Starts the service (with the manager's own polls), then reads its state up to 60 times,
// 500 ms apart, until it runs. Reports no time-out; raises when the service is missing.
void StartServiceAndWait(TNTServiceControlManager& AManager, const QString& AServiceName);
// Asks the service to stop (errors not raised), then reads its state up to 60 times, 500 ms
// apart, until it is stopped. Reports no time-out; raises when the service is missing.
void StopServiceAndWait(TNTServiceControlManager& AManager, const QString& AServiceName);

// The window's start and stop of the Vigilon service on the shared manager: nothing at all
// when the service is not accessible, else the waits above.
void StartService();
void StopService();

// The command-line switches; "/StartService" wins when both are given.
enum class TServiceSwitch { None, Start, Stop };

// The switch among AArguments (the program path first), letter case ignored.
TServiceSwitch ServiceSwitchOf(const QStringList& AArguments);

// Carries out a switch on the shared manager: 0 when done, else the error's message on
// AErrors and 1. A missing service is an error here, since nothing was started or stopped.
int RunServiceSwitch(TServiceSwitch ASwitch, QTextStream& AErrors);
