// What the service runs with: its command line and its settings file, checked.
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

struct TServiceOptions {
    QString SettingsFile; // --config, or the file beside the executable
    bool SettingsFileGiven = false;
    std::optional<int> Port; // --port: replaces "Remote"/"Port"
    QString RebootCommand;   // --reboot-command
};

struct TServiceConfig {
    QString SettingsFile;

    bool RemoteEnabled = false;
    int Port = 0; // 0: any free port
    QString Login;
    QString Password;
    bool UseSSL = false;
    // Absolute paths; relative ones in the file are relative to the settings file's folder.
    QString CertFile;
    QString KeyFile;
    QString RootCertFile;

    qint64 InitialReserveBytes = 0;
    bool RebootOnOverflow = false;
    qint64 CheckBytes = 0;
    std::chrono::milliseconds CheckInterval{0};

    bool DisableShutdown = false;
    QString RebootCommand;
};

// Parses the arguments (without the program name). Returns nothing after printing help or
// version to stdout (AExitCode 0) or an error to stderr (AExitCode 2).
std::optional<TServiceOptions> ParseServiceOptions(const QStringList& AArguments,
                                                   const QString& AExecutableFolder,
                                                   int& AExitCode);

// Reads the settings file with the key table's defaults and checks what the service needs.
// Raises Exception with a message for the user on a settings file that cannot be read and on
// values the service cannot run with.
TServiceConfig LoadServiceConfig(const TServiceOptions& AOptions);
