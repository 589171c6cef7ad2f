/*
 * Builds the exception texts and error codes for failed system calls and D-Bus requests.
 * ELastWin32Error takes an errno value, or derives one from a D-Bus error name through
 * ErrorCodeOfDBusError, fetches the system's message when none is given, and fills the translated
 * or default format with both through FormatOSErrorText. The D-Bus mapping first looks for a
 * "System.Error." prefix followed by an errno name and otherwise uses a fixed table, with EIO for
 * anything unknown.
 */
#include "client/core/WinTools.h"

#include "common/LangTools.h"

#include <QDBusError>
#include <QHash>
#include <cerrno>
#include <cstring>

namespace {

const QString OSErrorOccuredID = QStringLiteral("WinTools_OSErrorOccured");
// Passed as the default to the translation and returned as it stands when the lookup throws
// EAssertionFailed; its "%d" and "%s" are the only placeholders FormatOSErrorText fills.
const QString OSErrorOccuredDefault = QStringLiteral("Win32 error code %d message \"%s\" occured");

QString OSErrorOccuredFormat() {
    try {
        // Only EAssertionFailed is caught; any other exception from the locale propagates out of
        // the constructor that asked for the text.
        return CurrentLocale().TranslateString(OSErrorOccuredID, OSErrorOccuredDefault);
    } catch (const EAssertionFailed&) {
        // No language is loaded: the error still gets its message, in the designed wording,
        // rather than being replaced by the localization's complaint.
        return OSErrorOccuredDefault;
    }
}

QString OSErrorText(int code, const QString& systemMessage) {
    return FormatOSErrorText(OSErrorOccuredFormat(), code, systemMessage);
}

// D-Bus error names and their errno values: the standard org.freedesktop.DBus.Error names and
// the names systemd's manager answers with, as systemd's own bus library maps them. Names
// "System.Error.<errno name>" carry their errno directly; every other name is EIO.
const QHash<QString, int>& DBusErrorCodes() {
    static const QHash<QString, int> codes = {
        {QStringLiteral("org.freedesktop.DBus.Error.Failed"), EIO},
        {QStringLiteral("org.freedesktop.DBus.Error.NoMemory"), ENOMEM},
        {QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"), EHOSTUNREACH},
        {QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"), ENXIO},
        {QStringLiteral("org.freedesktop.DBus.Error.NoReply"), ETIMEDOUT},
        {QStringLiteral("org.freedesktop.DBus.Error.IOError"), EIO},
        {QStringLiteral("org.freedesktop.DBus.Error.BadAddress"), EADDRNOTAVAIL},
        {QStringLiteral("org.freedesktop.DBus.Error.NotSupported"), EOPNOTSUPP},
        {QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded"), ENOBUFS},
        {QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"), EACCES},
        {QStringLiteral("org.freedesktop.DBus.Error.AuthFailed"), EACCES},
        {QStringLiteral("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"), EACCES},
        {QStringLiteral("org.freedesktop.DBus.Error.NoServer"), EHOSTDOWN},
        {QStringLiteral("org.freedesktop.DBus.Error.Timeout"), ETIMEDOUT},
        {QStringLiteral("org.freedesktop.DBus.Error.TimedOut"), ETIMEDOUT},
        {QStringLiteral("org.freedesktop.DBus.Error.NoNetwork"), ENONET},
        {QStringLiteral("org.freedesktop.DBus.Error.AddressInUse"), EADDRINUSE},
        {QStringLiteral("org.freedesktop.DBus.Error.Disconnected"), ECONNRESET},
        {QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), EINVAL},
        {QStringLiteral("org.freedesktop.DBus.Error.FileNotFound"), ENOENT},
        {QStringLiteral("org.freedesktop.DBus.Error.FileExists"), EEXIST},
        {QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), EBADR},
        {QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"), EBADR},
        {QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"), EBADR},
        {QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"), EBADR},
        {QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"), EROFS},
        {QStringLiteral("org.freedesktop.DBus.Error.InvalidSignature"), EINVAL},
        {QStringLiteral("org.freedesktop.DBus.Error.InconsistentMessage"), EBADMSG},
        {QStringLiteral("org.freedesktop.DBus.Error.UnixProcessIdUnknown"), ESRCH},
        {QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"), ENOENT},
        {QStringLiteral("org.freedesktop.systemd1.UnitExists"), EEXIST},
        {QStringLiteral("org.freedesktop.systemd1.LoadFailed"), EIO},
        {QStringLiteral("org.freedesktop.systemd1.JobFailed"), EREMOTEIO},
        {QStringLiteral("org.freedesktop.systemd1.NoSuchJob"), ENOENT},
        {QStringLiteral("org.freedesktop.systemd1.OnlyByDependency"), EINVAL},
        {QStringLiteral("org.freedesktop.systemd1.TransactionJobsConflicting"), EDEADLK},
        {QStringLiteral("org.freedesktop.systemd1.TransactionOrderIsCyclic"), EDEADLK},
        {QStringLiteral("org.freedesktop.systemd1.TransactionIsDestructive"), EDEADLK},
        {QStringLiteral("org.freedesktop.systemd1.UnitMasked"), ESHUTDOWN},
        {QStringLiteral("org.freedesktop.systemd1.UnitGenerated"), EADDRNOTAVAIL},
        {QStringLiteral("org.freedesktop.systemd1.UnitLinked"), ELOOP},
        {QStringLiteral("org.freedesktop.systemd1.JobTypeNotApplicable"), EBADR},
        {QStringLiteral("org.freedesktop.systemd1.NoIsolation"), EPERM},
        {QStringLiteral("org.freedesktop.systemd1.ShuttingDown"), ECANCELED},
        // The unit runs no process: what a stop of a stopped service reports.
        {QStringLiteral("org.freedesktop.systemd1.UnitInactive"), ESRCH},
    };
    return codes;
}

int ErrorCodeOfErrnoName(const QString& name) {
    const QByteArray latin = name.toLatin1();
    // Tries each code from 1 to 255 and compares its symbolic name from glibc's strerrorname_np
    // with the text, so "ENOENT" gives ENOENT; codes without a name return null and are skipped,
    // and a name not found in this range gives EIO.
    for (int code = 1; code < 256; ++code) {
        const char* codeName = strerrorname_np(code);
        if (codeName != nullptr && latin == codeName)
            return code;
    }
    return EIO;
}

} // namespace

EOSError::EOSError(int AErrorCode, const QString& AMessage)
    : Exception(AMessage), FErrorCode(AErrorCode) {}

// errno is read here, before the message is built, so calls made while formatting cannot change
// the code that is reported.
ELastWin32Error::ELastWin32Error() : ELastWin32Error(errno, QString()) {}

ELastWin32Error::ELastWin32Error(int AErrorCode, const QString& ASystemMessage)
    : EOSError(AErrorCode,
               OSErrorText(AErrorCode, ASystemMessage.isEmpty() ? SystemErrorMessage(AErrorCode)
                                                                : ASystemMessage)) {}

ELastWin32Error::ELastWin32Error(const QDBusError& AError)
    : ELastWin32Error(ErrorCodeOfDBusError(AError.name()), AError.message()) {}

int ErrorCodeOfDBusError(const QString& AErrorName) {
    // Example: "System.Error.EACCES" loses the 13-character prefix and ErrorCodeOfErrnoName
    // resolves "EACCES"; a name with the prefix never reaches the table, and an unknown rest
    // yields EIO.
    static const QString errnoPrefix = QStringLiteral("System.Error.");
    if (AErrorName.startsWith(errnoPrefix))
        return ErrorCodeOfErrnoName(AErrorName.mid(errnoPrefix.size()));
    // Table lookup with EIO as the fallback, so an unlisted or empty name yields EIO.
    return DBusErrorCodes().value(AErrorName, EIO);
}

QString SystemErrorMessage(int AErrorCode) {
    char buffer[256];
    // GNU strerror_r: thread-safe, returns the text (not always in buffer).
    return QString::fromLocal8Bit(strerror_r(AErrorCode, buffer, sizeof buffer));
}

QString FormatOSErrorText(const QString& AFormat, int ACode, const QString& AMessage) {
    QString result;
    // Twelve extra characters leave room for the code's digits; the reservation only avoids
    // regrowth and does not limit the result.
    result.reserve(AFormat.size() + AMessage.size() + 12);
    bool codeDone = false;
    bool messageDone = false;
    // Worked example: format "code %d: %s" with 2 and "50% done" gives "code 2: 50% done"; a
    // second "%d", an unknown pair such as "%x" and a trailing "%" are copied literally, one
    // character per step.
    for (qsizetype i = 0; i < AFormat.size(); ++i) {
        const QChar next = i + 1 < AFormat.size() ? AFormat[i + 1] : QChar();
        if (AFormat[i] != u'%' || next.isNull()) {
            result += AFormat[i];
        } else if (next == u'd' && !codeDone) {
            result += QString::number(ACode);
            codeDone = true;
            ++i;
        } else if (next == u's' && !messageDone) {
            result += AMessage;
            messageDone = true;
            ++i;
        } else if (next == u'%') {
            result += u'%';
            ++i;
        } else {
            result += AFormat[i];
        }
    }
    return result;
}
