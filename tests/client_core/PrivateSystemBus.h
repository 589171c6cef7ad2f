// A private dbus-daemon with the stand-in systemd manager on it. While the object lives,
// DBUS_SYSTEM_BUS_ADDRESS names that bus, so the code under test reaches it as the system bus.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class PrivateSystemBus {
public:
    // AUnitFiles: unit file name -> text, written into the stand-in's unit folder.
    explicit PrivateSystemBus(const QMap<QString, QString>& AUnitFiles = {},
                              bool AStartManager = true);
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    QString UnitFolder() const;
    QString UnitFilePath(const QString& AName) const;
    // Ends the stand-in manager; the bus stays.
    void StopManager();

    static QString BuiltProgram(const QString& ARelativePath);

private:
    void StartDaemon();
    void StartManager();

    QTemporaryDir FFolder;
    QProcess FDaemon;
    QProcess FManager;
    QByteArray FPreviousAddress;
    bool FHadAddress;
};

// A unit file with the given [X-StandIn] settings (lines "Key=value").
QString StandInUnitFile(const QString& ADescription, const QString& AStandInSettings = QString());
