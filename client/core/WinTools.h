// Operating-system errors as exceptions: the numeric code with the system's own message,
// worded by the translatable "WinTools_OSErrorOccured" text.
#pragma once

#include "common/Errors.h"

#include <QString>

class QDBusError;

// An operating-system failure: the numeric error code besides the message.
class EOSError : public Exception {
public:
    EOSError(int AErrorCode, const QString& AMessage);
    int ErrorCode() const { return FErrorCode; }

private:
    int FErrorCode;
};

// A failed system call or system-manager request. The code is an errno value; D-Bus errors are
// turned into errno values by ErrorCodeOfDBusError. The message is the "WinTools_OSErrorOccured"
// text filled with the code and the system's message for it.
class ELastWin32Error : public EOSError {
public:
    // Reads errno of the calling thread, so create it right after the failing call.
    ELastWin32Error();
    // An empty ASystemMessage stands for the system's text for the code.
    ELastWin32Error(int AErrorCode, const QString& ASystemMessage);
    // The code mapped from the error's name; the message is the one the remote side sent, or
    // the system's text for the code when it sent none.
    explicit ELastWin32Error(const QDBusError& AError);
};

// The errno value that stands for a D-Bus error name, following the table systemd's own bus
// library uses: access denied (EACCES) and a missing unit (ENOENT) stay distinguishable.
int ErrorCodeOfDBusError(const QString& AErrorName);

// The system's text for an errno value ("No such file or directory").
QString SystemErrorMessage(int AErrorCode);

// AFormat with its first "%d" replaced by ACode and its first "%s" by AMessage, in one pass, so
// that a "%" inside AMessage stays as it is; "%%" gives "%".
QString FormatOSErrorText(const QString& AFormat, int ACode, const QString& AMessage);
