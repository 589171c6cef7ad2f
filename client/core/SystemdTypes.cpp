/*
 * Converts the three systemd manager structures to and from D-Bus structures and registers them,
 * with their list types, with QtDBus. Each pair of operators reads and writes the fields in the
 * order of the D-Bus signature given in the header, so a pair must change together with its
 * signature. RegisterSystemdDBusTypes has to run before a proxy call marshals or demarshals these
 * types; the registration itself happens once per process.
 */
#include "client/core/SystemdTypes.h"

#include <QDBusMetaType>
#include <mutex>

QDBusArgument& operator<<(QDBusArgument& argument, const SystemdUnitEntry& entry) {
    argument.beginStructure();
    // The order here is the wire order (ssssssouso): Following is the sixth string, UnitPath the
    // seventh element as an object path and JobId the eighth as an unsigned 32-bit value, so
    // swapping two fields of the same type would still marshal without any error.
    argument << entry.Name << entry.Description << entry.LoadState << entry.ActiveState
             << entry.SubState << entry.Following << entry.UnitPath << entry.JobId << entry.JobType
             << entry.JobPath;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, SystemdUnitEntry& entry) {
    argument.beginStructure();
    argument >> entry.Name >> entry.Description >> entry.LoadState >> entry.ActiveState >>
        entry.SubState >> entry.Following >> entry.UnitPath >> entry.JobId >> entry.JobType >>
        entry.JobPath;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const SystemdUnitFileEntry& entry) {
    argument.beginStructure();
    argument << entry.Path << entry.State;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, SystemdUnitFileEntry& entry) {
    argument.beginStructure();
    argument >> entry.Path >> entry.State;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const SystemdUnitFileChange& change) {
    argument.beginStructure();
    argument << change.Type << change.FileName << change.Destination;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, SystemdUnitFileChange& change) {
    argument.beginStructure();
    argument >> change.Type >> change.FileName >> change.Destination;
    argument.endStructure();
    return argument;
}

void RegisterSystemdDBusTypes() {
    static std::once_flag registered;
    // call_once makes concurrent first calls wait until one of them has registered everything, and
    // every later call returns at once.
    std::call_once(registered, [] {
        qDBusRegisterMetaType<SystemdUnitEntry>();
        qDBusRegisterMetaType<SystemdUnitList>();
        qDBusRegisterMetaType<SystemdUnitFileEntry>();
        qDBusRegisterMetaType<SystemdUnitFileList>();
        qDBusRegisterMetaType<SystemdUnitFileChange>();
        qDBusRegisterMetaType<SystemdUnitFileChangeList>();
        // The list names as aliases too: out-parameters of exported slots are looked up by
        // the name written in the signature.
        qRegisterMetaType<SystemdUnitList>("SystemdUnitList");
        qRegisterMetaType<SystemdUnitFileList>("SystemdUnitFileList");
        qRegisterMetaType<SystemdUnitFileChangeList>("SystemdUnitFileChangeList");
    });
}
