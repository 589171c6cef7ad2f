// The windowed program, built as a module of its own (VigilonRemoteWindow.so beside the program)
// so that the console modes never load the widget libraries.
#pragma once

#include "remoteclient/core/RemoteClientConsole.h"
#include "remoteclient/core/RemoteClientMonitor.h"

// The module's entry point, looked up by this name.
#define VIGILON_WINDOW_ENTRY "VigilonRunWindowProgram"

// What the program hands its window: the command line, and the options of the window's
// monitor, with the reading of its settings file already started (FirstRead) unless the path
// is empty (the default one could not be found).
struct TWindowStart {
    TConsoleCommand Command;
    TRemoteClientMonitor::TOptions Options;
};

// Makes the application object and runs the window until it closes; the exit status.
extern "C" int VigilonRunWindowProgram(int argc, char** argv, TWindowStart* AStart);
using TRunWindowProgram = int (*)(int argc, char** argv, TWindowStart* AStart);
