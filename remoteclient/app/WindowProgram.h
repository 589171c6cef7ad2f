// The windowed program: the main window on the settings file, once per user and file.
#pragma once

#include "remoteclient/core/RemoteClientConsole.h"

// Makes the application object and runs the window until it closes; the exit status.
int RunWindowProgram(int argc, char** argv, const TConsoleCommand& ACommand);
