// Structures that systemd's manager passes over D-Bus, with their marshalling, so that the
// generated manager proxy can return them as typed lists.
#pragma once

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QList>
#include <QMetaType>
#include <QString>

// One entry of ListUnits, D-Bus signature (ssssssouso).
struct SystemdUnitEntry {
    QString Name;
    QString Description;
    QString LoadState;
    QString ActiveState;
    QString SubState;
    QString Following;
    QDBusObjectPath UnitPath;
    quint32 JobId = 0;
    QString JobType;
    QDBusObjectPath JobPath;
};
using SystemdUnitList = QList<SystemdUnitEntry>;

// One entry of ListUnitFiles, D-Bus signature (ss): the file's path and its enablement state.
struct SystemdUnitFileEntry {
    QString Path;
    QString State;
};
using SystemdUnitFileList = QList<SystemdUnitFileEntry>;

// One change reported by EnableUnitFiles and DisableUnitFiles, D-Bus signature (sss).
struct SystemdUnitFileChange {
    QString Type;
    QString FileName;
    QString Destination;
};
using SystemdUnitFileChangeList = QList<SystemdUnitFileChange>;

QDBusArgument& operator<<(QDBusArgument& argument, const SystemdUnitEntry& entry);
const QDBusArgument& operator>>(const QDBusArgument& argument, SystemdUnitEntry& entry);
QDBusArgument& operator<<(QDBusArgument& argument, const SystemdUnitFileEntry& entry);
const QDBusArgument& operator>>(const QDBusArgument& argument, SystemdUnitFileEntry& entry);
QDBusArgument& operator<<(QDBusArgument& argument, const SystemdUnitFileChange& change);
const QDBusArgument& operator>>(const QDBusArgument& argument, SystemdUnitFileChange& change);

// Registers the structures with QtDBus; safe to call more than once and from any thread.
void RegisterSystemdDBusTypes();

Q_DECLARE_METATYPE(SystemdUnitEntry)
Q_DECLARE_METATYPE(SystemdUnitFileEntry)
Q_DECLARE_METATYPE(SystemdUnitFileChange)
