// VigilonRemoteClient: the monitor's window, or one of its console modes.
#include "common/LibraryStartup.h"
#include "remoteclient/core/RemoteClientConsole.h"
#include "remoteclient/core/TransferEngine.h"

#ifdef VIGILON_REMOTE_WINDOW
#include "remoteclient/app/WindowProgram.h"
#endif

#include <QCoreApplication>
#include <QThread>
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <system_error>

namespace {

// A window can be shown: an X or Wayland display, or a Qt platform that needs none (offscreen).
[[maybe_unused]] bool DisplayAvailable() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

QStringList ProgramArguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

int RunConsoleProgram(int argc, char** argv, bool AHintConsole) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("VigilonRemoteClient"));
    if (AHintConsole)
        std::fputs("VigilonRemoteClient: no display (DISPLAY and WAYLAND_DISPLAY are unset), so "
                   "it runs in console mode; --console asks for that mode.\n",
                   stderr);
    return RunWithCommonLibrary(
        [] { return RunConsoleModes(QCoreApplication::arguments(), false).value_or(ExitUsage); });
}

#ifdef VIGILON_REMOTE_WINDOW
// The window lives in a module beside the program, loaded only when a window is shown: the
// console modes then start without the widget libraries and their dependencies, which cost a
// third of a short run's time. nullptr, with the reason printed, when the module cannot load.
TRunWindowProgram LoadWindowProgram() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::string module = (program.parent_path() / "VigilonRemoteWindow.so").string();
    void* handle = error ? nullptr : ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* entry = handle ? ::dlsym(handle, VIGILON_WINDOW_ENTRY) : nullptr;
    if (!entry) {
        const char* reason = error ? "cannot find the program's own path" : ::dlerror();
        std::fprintf(stderr,
                     "VigilonRemoteClient: the window cannot be shown (%s); it runs in "
                     "console mode.\n",
                     reason ? reason : module.c_str());
        return nullptr;
    }
    return reinterpret_cast<TRunWindowProgram>(entry);
}

// A window start reads its settings file on a thread of its own from here on: a large file is
// then loaded by the time the window's libraries are loaded and its widgets built. When the
// default path cannot be found, nothing is read and the window reports why.
TWindowStart StartWindow(const TConsoleCommand& ACommand) {
    TWindowStart start{ACommand, {}};
    try {
        start.Options.SettingsPath = ACommand.SettingsPath.isEmpty()
                                         ? TRemoteClientMonitor::DefaultSettingsPath()
                                         : ACommand.SettingsPath;
    } catch (const std::exception&) {
        return start;
    }
    start.Options.FirstRead = TRemoteClientMonitor::StartReadingSettingsFile(
        start.Options.SettingsPath, start.Options.RequestOptions);
    return start;
}
#endif

} // namespace

int main(int argc, char** argv) {
    TTransferEngine::RaiseOpenFileLimit();
    bool windowAsked = false;
    TConsoleCommand command;
    try {
        command = ParseConsoleCommand(ProgramArguments(argc, argv), true);
        windowAsked = command.Mode == TConsoleCommand::TMode::Window;
    } catch (const std::exception&) {
        // The console start reports a wrong command line in its own words.
    }
#ifdef VIGILON_REMOTE_WINDOW
    const bool display = DisplayAvailable();
    if (windowAsked && display) {
        // Qt takes the first thread that asks for its thread data as the program's main thread:
        // ask here, before the reading thread that StartWindow starts can, or the application
        // and every window would belong to a thread that ends once the file is read.
        static_cast<void>(QThread::currentThread());
        TWindowStart start = StartWindow(command);
        if (const TRunWindowProgram runWindow = LoadWindowProgram())
            return runWindow(argc, argv, &start);
    }
    const int status = RunConsoleProgram(argc, argv, windowAsked && !display);
#else
    // Built without its window: console mode is the default.
    static_cast<void>(windowAsked);
    const int status = RunConsoleProgram(argc, argv, false);
#endif
    return status;
}
