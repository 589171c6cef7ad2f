// The windowed program, built as a module of its own (VigilonRemoteWindow.so beside the program)
// so that the console modes never load the widget libraries.
#pragma once

#include "remoteclient/core/RemoteClientConsole.h"

// The module's entry point, looked up by this name.
#define VIGILON_WINDOW_ENTRY "VigilonRunWindowProgram"

// Makes the application object and runs the window until it closes; the exit status.
extern "C" int VigilonRunWindowProgram(int argc, char** argv, const TConsoleCommand* ACommand);
using TRunWindowProgram = int (*)(int argc, char** argv, const TConsoleCommand* ACommand);
