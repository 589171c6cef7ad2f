/*
 * Brings the common library up step by step and tears it down in reverse. FDone records the last
 * step that finished, so both a failed start-up and the destructor release only the steps already
 * done. RunWithCommonLibrary wraps a program's body in that lifetime and turns library or standard
 * exceptions into one error line and exit status 1.
 */
#include "common/LibraryStartup.h"

#include "common/LangTools.h"
#include "common/ThreadTools.h"

#include <iostream>

TCommonLibraryLifetime::TCommonLibraryLifetime(std::function<void()> ASelfCheck) {
    try {
        PreparePrimaryThreadWaker();
        LocaleManager().LoadDefaultLocale();
        FDone = TStep::Locale;
        if (ASelfCheck)
            ASelfCheck();
        FDone = TStep::SelfCheck;
        CreateLibraryEmptyValue();
        FDone = TStep::EmptyValue;
        StartCriticalSectionWatcher();
        FDone = TStep::Watcher;
    } catch (...) {
        // FDone names only completed steps. A throw from the self-check (FDone is Locale)
        // therefore releases just the locale manager before rethrowing.
        ReleaseSteps();
        throw;
    }
}

TCommonLibraryLifetime::~TCommonLibraryLifetime() {
    ReleaseSteps();
}

void TCommonLibraryLifetime::ReleaseSteps() {
    if (FDone >= TStep::Watcher) {
        FreeRunningTasksManager();
        StopCriticalSectionWatcher();
    }
    if (FDone >= TStep::EmptyValue)
        ReleaseLibraryEmptyValue();
    if (FDone >= TStep::Locale)
        ReleaseLocaleManager();
    FDone = TStep::None;
}

int RunWithCommonLibrary(const std::function<int()>& AProgram, std::ostream& AErrors,
                         std::function<void()> ASelfCheck) {
    try {
        // The library object is destroyed as the try block is left, so it is already released when
        // either handler writes the message.
        TCommonLibraryLifetime library(std::move(ASelfCheck));
        return AProgram();
    } catch (const Exception& e) {
        AErrors << e.Message().toStdString() << std::endl;
    } catch (const std::exception& e) {
        AErrors << e.what() << std::endl;
    }
    return 1;
}

int RunWithCommonLibrary(const std::function<int()>& AProgram) {
    return RunWithCommonLibrary(AProgram, std::cerr);
}
