/*
 * Checks for root and carries two environment variables across the pkexec relaunch: the parent
 * appends one "--env=NAME=value" per set variable to the relaunch command, and the relaunched
 * process strips those arguments from argv and sets the variables again.
 */
#include "client/core/Elevation.h"

#include <QProcess>
#include <QStandardPaths>
#include <unistd.h>

namespace {

const QStringList CarriedVariables = {QStringLiteral("WAYLAND_DISPLAY"),
                                      QStringLiteral("XDG_RUNTIME_DIR")};
constexpr char EnvPrefix[] = "--env=";

} // namespace

bool HasAdministratorRights() {
    return ::geteuid() == 0;
}

QStringList CarriedEnvironmentArguments() {
    QStringList arguments;
    for (const QString& name : CarriedVariables)
        if (qEnvironmentVariableIsSet(name.toLatin1().constData()))
            arguments.append(QLatin1String(EnvPrefix) + name + u'=' +
                             qEnvironmentVariable(name.toLatin1().constData()));
    return arguments;
}

void ApplyCarriedEnvironment(int& argc, char** argv) {
    // Starts at 1 so argv[0] stays; kept arguments move down over the removed ones.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (!argument.startsWith(EnvPrefix)) {
            argv[kept++] = argv[i];
            continue;
        }
        // sizeof counts the terminating zero, so 6 characters are cut:
        // "--env=WAYLAND_DISPLAY=wayland-0" gives the name WAYLAND_DISPLAY and the value
        // wayland-0.
        const QByteArray assignment = argument.mid(int(sizeof(EnvPrefix)) - 1);
        const qsizetype equals = assignment.indexOf('=');
        const QByteArray name = assignment.left(equals);
        // equals > 0 rejects an argument without "=" (-1) or with an empty name (0); such
        // arguments are still removed.
        if (equals > 0 && CarriedVariables.contains(QString::fromLatin1(name)))
            qputenv(name.constData(), assignment.mid(equals + 1));
    }
    argc = kept;
    // Keeps argv null-terminated; kept never exceeds the old argc, so that slot exists.
    argv[argc] = nullptr;
}

QString FindPkexec() {
    return QStandardPaths::findExecutable(QStringLiteral("pkexec"));
}

QStringList ElevatedRelaunchArguments(const QString& AProgram) {
    return QStringList{AProgram} + CarriedEnvironmentArguments();
}

bool RelaunchElevated(const QString& AProgram) {
    const QString pkexec = FindPkexec();
    return !pkexec.isEmpty() &&
           QProcess::startDetached(pkexec, ElevatedRelaunchArguments(AProgram));
}

QString PkexecMissingMessage(const QString& AProgram) {
    return QStringLiteral("VigilonClient needs administrator rights, and pkexec, which asks for "
                          "them, is not installed.\n\nStart the program as root, for example:\n"
                          "    sudo %1")
        .arg(AProgram);
}
