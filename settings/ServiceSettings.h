// The service settings file: its name and place, and the one table of its sections and keys
// with their types, defaults and the bounds of the page controls that edit them. The settings
// pages and VigilonService read and write the file only through this table.
#pragma once

#include "settings/MemIniFile.h"

#include <QString>
#include <QVariant>
#include <optional>
#include <vector>

// "HarrowfieldVigilon.ini"
QString ServiceSettingsFileName();
// The settings file inside the given folder (the folder of the program's executable).
QString ServiceSettingsFilePath(const QString& AExecutableFolder);

enum class TSettingKind { Boolean, Integer, Text };

// The settings page that owns a key; a page saves its keys in table order.
enum class TSettingsPage { Behaviour, ServiceStart, MemoryOverflow, Remote };

enum class TServiceKey {
    RemoteEnabled,
    RemotePort,
    RemoteLogin,
    RemotePassword,
    RemotePagesFolder,
    RemoteUseSSL,
    RemoteRootCertFile,
    RemoteCertFile,
    RemoteKeyFile,
    MemoryRebootOnOverflowEnabled,
    MemoryCheckBytes,
    MemoryCheckIntervalMSec,
    MemoryInitialReserveBytes,
    BehaviourDisableShutdown,
};

struct TIntegerBounds {
    int Minimum;
    int Maximum;
};

struct TServiceSettingKey {
    TServiceKey Id;
    QString Section;
    QString Name;
    TSettingKind Kind;
    TSettingsPage Page;
    // bool, int or QString; invalid for the keys whose default the page generates afresh
    // ("Login", "Password").
    QVariant Default;
    // The range of the page control; none for texts, booleans and the port (any integer).
    std::optional<TIntegerBounds> Bounds;
};

// Every key, in file order (which is also each page's write order).
const std::vector<TServiceSettingKey>& ServiceSettingKeys();
const TServiceSettingKey& ServiceSettingKey(TServiceKey AKey);
// The keys a page loads and saves, in its write order.
std::vector<TServiceSettingKey> SettingsPageKeys(TSettingsPage APage);

// Typed access with the table's defaults. Reading a key of another type is an assertion failure.
bool ReadBoolSetting(const TMemIniFile& AOptions, TServiceKey AKey);
int ReadIntegerSetting(const TMemIniFile& AOptions, TServiceKey AKey);
// AGeneratedDefault stands in for the default of "Login" and "Password"; other text keys use
// the table's default and ignore it.
QString ReadTextSetting(const TMemIniFile& AOptions, TServiceKey AKey,
                        const QString& AGeneratedDefault = QString());

void WriteBoolSetting(TMemIniFile& AOptions, TServiceKey AKey, bool AValue);
void WriteIntegerSetting(TMemIniFile& AOptions, TServiceKey AKey, int AValue);
void WriteTextSetting(TMemIniFile& AOptions, TServiceKey AKey, const QString& AValue);
