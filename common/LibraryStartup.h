// The common library's start-up, which both programs run before any window exists, and its
// release at program end.
#pragma once

#include "common/WideTools.h"

#include <functional>
#include <iosfwd>

// Starts the library for its lifetime, in this order: the localization manager with the neutral
// language current, the encoder self-check (which stops the start-up on failure), the library
// empty value and the lock watcher. The destructor releases them in reverse order, together with
// the running-tasks manager if anything created one. A failing step raises after releasing the
// steps already done.
class TCommonLibraryLifetime {
public:
    explicit TCommonLibraryLifetime(std::function<void()> ASelfCheck = RunStartupSelfCheck);
    ~TCommonLibraryLifetime();
    TCommonLibraryLifetime(const TCommonLibraryLifetime&) = delete;
    TCommonLibraryLifetime& operator=(const TCommonLibraryLifetime&) = delete;

private:
    enum class TStep { None, Locale, SelfCheck, EmptyValue, Watcher };
    void ReleaseSteps();

    TStep FDone = TStep::None;
};

// For a program's main: starts the library, runs AProgram and returns its exit status. A library
// exception (an assertion failure of the self-check, or any other) from the start-up or from
// AProgram is written to AErrors and gives the exit status 1.
int RunWithCommonLibrary(const std::function<int()>& AProgram, std::ostream& AErrors,
                         std::function<void()> ASelfCheck = RunStartupSelfCheck);
int RunWithCommonLibrary(const std::function<int()>& AProgram);
