/*
 * Turns the command line into TServiceOptions and then, with those options, the settings file into
 * a checked TServiceConfig, so ParseServiceOptions must run first and its result is the only input
 * LoadServiceConfig needs besides the file. The command line wins where both speak: --port
 * replaces the file's port and --reboot-command is taken as given. Relative certificate and key
 * paths are resolved against the settings file's own folder. Memory amounts and intervals are held
 * to the bounds of the key table and logged when they had to be moved, while wrong remote settings
 * stop the start with an Exception.
 */
#include "service/ServiceConfig.h"

#include "common/Errors.h"
#include "service/ServiceLog.h"
#include "settings/MemIniFile.h"
#include "settings/ServiceSettings.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>

namespace {

// Overflow checks closer together than this would keep a processor busy allocating memory.
constexpr std::chrono::milliseconds MinimumCheckInterval{100};

// Writes in the local 8-bit encoding and flushes at once, so help or an error shows before the
// caller exits with AExitCode.
void Print(FILE* AStream, const QString& AText) {
    const QByteArray bytes = AText.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), AStream);
    std::fflush(AStream);
}

// Gives the quoted section and key name as messages show them, as in "Remote"/"Port".
QString KeyLabel(TServiceKey AKey) {
    const TServiceSettingKey& key = ServiceSettingKey(AKey);
    return QStringLiteral("\"%1\"/\"%2\"").arg(key.Section, key.Name);
}

// A memory amount or interval, held to the range the settings page allows.
qint64 ReadBoundedSetting(const TMemIniFile& AIni, TServiceKey AKey) {
    // Only keys whose table entry has Bounds may be passed, as the pointer is used without a
    // check; with bounds 100 to 1000, a value of 50 becomes 100 and one log line tells so.
    const TServiceSettingKey& key = ServiceSettingKey(AKey);
    const int value = ReadIntegerSetting(AIni, AKey);
    const int bounded = std::clamp(value, key.Bounds->Minimum, key.Bounds->Maximum);
    if (bounded != value)
        LogLine(QStringLiteral("%1 is %2, outside %3 to %4; using %5")
                    .arg(KeyLabel(AKey))
                    .arg(value)
                    .arg(key.Bounds->Minimum)
                    .arg(key.Bounds->Maximum)
                    .arg(bounded));
    return bounded;
}

// An empty setting stays empty, so LoadServiceConfig can still tell that a certificate or key was
// not set; "../cert.pem" beside a file in /etc/v becomes /etc/cert.pem.
QString ResolvePath(const QDir& AFolder, const QString& APath) {
    return APath.isEmpty() ? QString() : QDir::cleanPath(AFolder.absoluteFilePath(APath));
}

} // namespace

std::optional<TServiceOptions> ParseServiceOptions(const QStringList& AArguments,
                                                   const QString& AExecutableFolder,
                                                   int& AExitCode) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Stand-in for the Vigilon service: serves GET <any prefix>/Report (time and free "
        "memory as XML)\nand GET <any prefix>/Reboot over HTTP or HTTPS with Basic "
        "authentication, as the settings file's\n[Remote] section says; reserves memory at "
        "start and can reboot on memory overflow ([Memory]).\nLogs one line per request on "
        "stderr. SIGTERM or SIGINT ends it."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Shows the version."));
    const QCommandLineOption config(
        QStringLiteral("config"),
        QStringLiteral("Settings file to read (default: %1 beside the executable; a missing "
                       "default file means all defaults).")
            .arg(ServiceSettingsFileName()),
        QStringLiteral("path"));
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("Listens on this port instead of \"Remote\"/\"Port\"; 0 picks a free port "
                       "(the log tells which)."),
        QStringLiteral("n"));
    const QCommandLineOption rebootCommand(
        QStringLiteral("reboot-command"),
        QStringLiteral("Shell command run to reboot, e.g. \"systemctl reboot\". Without it a "
                       "reboot is only logged."),
        QStringLiteral("command"));
    parser.addOptions({help, version, config, port, rebootCommand});

    // Set to 2 first, so every error return below reports 2 without setting it again.
    AExitCode = 2;
    // QCommandLineParser takes the first entry as the program name, and AArguments comes without
    // it, so one is put in front.
    if (!parser.parse(QStringList(QStringLiteral("VigilonService")) + AArguments)) {
        Print(stderr, parser.errorText() + QStringLiteral("\nTry --help.\n"));
        return std::nullopt;
    }
    // With both options given, the help is printed and the version is not.
    if (parser.isSet(help) || parser.isSet(version)) {
        AExitCode = 0;
        Print(stdout,
              parser.isSet(help) ? parser.helpText() : QStringLiteral("VigilonService 1.0\n"));
        return std::nullopt;
    }
    if (!parser.positionalArguments().isEmpty()) {
        Print(stderr, QStringLiteral("Unexpected argument: %1\nTry --help.\n")
                          .arg(parser.positionalArguments().constFirst()));
        return std::nullopt;
    }

    TServiceOptions options;
    options.SettingsFileGiven = parser.isSet(config);
    // A relative --config is taken from the current directory; the default file lies beside the
    // executable.
    options.SettingsFile = options.SettingsFileGiven
                               ? QFileInfo(parser.value(config)).absoluteFilePath()
                               : ServiceSettingsFilePath(AExecutableFolder);
    if (parser.isSet(port)) {
        bool ok = false;
        const int value = parser.value(port).toInt(&ok);
        // 0 passes here, as on the command line it asks for any free port.
        if (!ok || value < 0 || value > 65535) {
            Print(stderr, QStringLiteral("--port: \"%1\" is not a port number (0 to 65535)\n")
                              .arg(parser.value(port)));
            return std::nullopt;
        }
        options.Port = value;
    }
    options.RebootCommand = parser.value(rebootCommand);
    AExitCode = 0;
    return options;
}

TServiceConfig LoadServiceConfig(const TServiceOptions& AOptions) {
    using K = TServiceKey;
    const QFileInfo file(AOptions.SettingsFile);
    // A file named with --config must exist, while a missing default file only leads to the key
    // table's defaults.
    if (AOptions.SettingsFileGiven && !file.exists())
        throw Exception(
            QStringLiteral("Settings file \"%1\" does not exist").arg(AOptions.SettingsFile));
    if (!file.exists())
        LogLine(QStringLiteral("Settings file \"%1\" not found; using the defaults")
                    .arg(AOptions.SettingsFile));
    const TMemIniFile ini(AOptions.SettingsFile);
    const QDir folder = file.absoluteDir();

    TServiceConfig config;
    config.SettingsFile = AOptions.SettingsFile;
    config.RebootCommand = AOptions.RebootCommand;
    config.RemoteEnabled = ReadBoolSetting(ini, K::RemoteEnabled);
    // --port replaces the file's value even when it is 0.
    config.Port = AOptions.Port.value_or(ReadIntegerSetting(ini, K::RemotePort));
    config.Login = ReadTextSetting(ini, K::RemoteLogin);
    config.Password = ReadTextSetting(ini, K::RemotePassword);
    config.UseSSL = ReadBoolSetting(ini, K::RemoteUseSSL);
    config.CertFile = ResolvePath(folder, ReadTextSetting(ini, K::RemoteCertFile));
    config.KeyFile = ResolvePath(folder, ReadTextSetting(ini, K::RemoteKeyFile));
    config.RootCertFile = ResolvePath(folder, ReadTextSetting(ini, K::RemoteRootCertFile));

    config.InitialReserveBytes = ReadBoundedSetting(ini, K::MemoryInitialReserveBytes);
    config.RebootOnOverflow = ReadBoolSetting(ini, K::MemoryRebootOnOverflowEnabled);
    config.CheckBytes = ReadBoundedSetting(ini, K::MemoryCheckBytes);
    // Bounded first by the key table, then raised to at least 100 ms, so an interval of 20 ms
    // becomes 100 ms.
    config.CheckInterval =
        std::max(std::chrono::milliseconds(ReadBoundedSetting(ini, K::MemoryCheckIntervalMSec)),
                 MinimumCheckInterval);
    config.DisableShutdown = ReadBoolSetting(ini, K::BehaviourDisableShutdown);

    // These checks run only with remote control enabled; otherwise an empty user or a bad port is
    // left alone.
    if (config.RemoteEnabled) {
        // --port was checked already and may be 0 (any free port); the file's port may not.
        if (!AOptions.Port && (config.Port < 1 || config.Port > 65535))
            throw Exception(QStringLiteral("%1 is %2: not a port number (1 to 65535)")
                                .arg(KeyLabel(K::RemotePort))
                                .arg(config.Port));
        if (config.Login.isEmpty() || config.Password.isEmpty())
            throw Exception(QStringLiteral("Remote control needs a user: set %1 and %2 in \"%3\"")
                                .arg(KeyLabel(K::RemoteLogin), KeyLabel(K::RemotePassword),
                                     AOptions.SettingsFile));
        // Only the presence of the paths is checked here; whether the files are readable and fit
        // together is left to the server start.
        if (config.UseSSL && (config.CertFile.isEmpty() || config.KeyFile.isEmpty()))
            throw Exception(QStringLiteral("HTTPS needs %1 and %2")
                                .arg(KeyLabel(K::RemoteCertFile), KeyLabel(K::RemoteKeyFile)));
    }
    return config;
}
