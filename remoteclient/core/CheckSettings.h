// Check items: what the operator configured for a server or a site, kept in the settings store,
// and the status record that the checks of both kinds fill.
#pragma once

#include "common/LiteTools.h"
#include "common/XMLTools.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <memory>
#include <mutex>
#include <vector>

// A monitored server: a machine running the Vigilon service. Its keys live in the store under
// Servers/<item name>/.
class TCheckServerSettings {
public:
    static constexpr const char* SectionName = "Servers";

    // Keeps the store and the entry name; reads nothing.
    TCheckServerSettings(ICommonOptionsPtr AConfiguration, QByteArray AItemName);

    // Reads every key; a missing key gives its default. Raises EConvertError when the stored
    // interval is not a whole number (the keys read before it keep their new values).
    void Load();
    // Every item of the section, loaded in store order; a failing entry ends the read.
    static std::vector<std::unique_ptr<TCheckServerSettings>>
    LoadAll(const ICommonOptionsPtr& AConfiguration);
    // Writes every key, creating missing elements.
    void Save() const;

    qint32 TimeIntervalMinutes() const { return FTimeIntervalMinutes; }
    void SetTimeIntervalMinutes(qint32 AValue) { FTimeIntervalMinutes = AValue; }
    const QString& Password() const { return FPassword; }
    void SetPassword(const QString& AValue) { FPassword = AValue; }
    const QString& URL() const { return FURL; }
    void SetURL(const QString& AValue) { FURL = AValue; }
    bool Active() const { return FActive; }
    void SetActive(bool AValue) { FActive = AValue; }
    const QString& Username() const { return FUsername; }
    void SetUsername(const QString& AValue) { FUsername = AValue; }
    // The server's public key as it was first seen over TLS, "sha256//" and the base64 SHA-256
    // of its subject public key info; empty until then. Every later request insists on it.
    const QString& PinnedPublicKey() const { return FPinnedPublicKey; }
    void SetPinnedPublicKey(const QString& AValue) { FPinnedPublicKey = AValue; }
    // Writes the pin alone (removes the key for an empty pin): recording a pin changes nothing
    // else of the item.
    void SavePinnedPublicKey() const;

    const QByteArray& ItemName() const { return FItemName; }

private:
    qint32 FTimeIntervalMinutes;
    QString FPassword;
    QString FURL;
    bool FActive;
    QString FUsername;
    QString FPinnedPublicKey;
    ICommonOptionsPtr FConfiguration;
    QByteArray FItemName;
};

// A monitored web site. Its keys live in the store under Sites/<item name>/.
class TCheckSiteSettings {
public:
    static constexpr const char* SectionName = "Sites";

    // Keeps the store and the entry name; reads nothing.
    TCheckSiteSettings(ICommonOptionsPtr AConfiguration, QByteArray AItemName);

    // As TCheckServerSettings::Load, Save and LoadAll.
    void Load();
    static std::vector<std::unique_ptr<TCheckSiteSettings>>
    LoadAll(const ICommonOptionsPtr& AConfiguration);
    void Save() const;

    const QString& CheckCode() const { return FCheckCode; }
    void SetCheckCode(const QString& AValue) { FCheckCode = AValue; }
    qint32 TimeIntervalMinutes() const { return FTimeIntervalMinutes; }
    void SetTimeIntervalMinutes(qint32 AValue) { FTimeIntervalMinutes = AValue; }
    const QString& URL() const { return FURL; }
    void SetURL(const QString& AValue) { FURL = AValue; }
    bool Active() const { return FActive; }
    void SetActive(bool AValue) { FActive = AValue; }
    const QString& XPathToCheck() const { return FXPathToCheck; }
    void SetXPathToCheck(const QString& AValue) { FXPathToCheck = AValue; }
    const QString& AwaitingXMLResponse() const { return FAwaitingXMLResponse; }
    void SetAwaitingXMLResponse(const QString& AValue) { FAwaitingXMLResponse = AValue; }
    const QString& Password() const { return FPassword; }
    void SetPassword(const QString& AValue) { FPassword = AValue; }
    const QString& UserName() const { return FUserName; }
    void SetUserName(const QString& AValue) { FUserName = AValue; }

    const QByteArray& ItemName() const { return FItemName; }

private:
    QString FCheckCode;
    qint32 FTimeIntervalMinutes;
    QString FURL;
    bool FActive;
    ICommonOptionsPtr FConfiguration;
    QByteArray FItemName;
    QString FXPathToCheck;
    QString FAwaitingXMLResponse;
    QString FPassword;
    QString FUserName;
};

// The fields of a check status, as one copyable value. A null date-time means "never".
struct TCheckStatusData {
    // When the item is next due; never until the first check has completed.
    QDateTime NextCheckDT;
    QString CurrentStatusText;
    // When the last completed check ended; the creation time before that.
    QDateTime LastCheckDT;
    // When the last successful check ended.
    QDateTime LastSuccessDT;
    // Minutes counted as down, summed over failed checks.
    qint32 DowntimeMinutes = 0;
    bool CurrentStatusSuccess = true;
};

// The status record shared by the server and the site status. A check writes it on a worker
// thread while the main thread reads it, so every access goes through the record's own lock:
// getters read one field, Snapshot() all of them at one instant, and Update() changes any number
// of them in one step, so that a reader never sees half an outcome.
class TCheckStatusRecord : public TSkipRefObject {
public:
    QDateTime NextCheckDT() const;
    QDateTime LastCheckDT() const;
    QDateTime LastSuccessDT() const;
    qint32 DowntimeMinutes() const;
    QString CurrentStatusText() const;
    bool CurrentStatusSuccess() const;

    TCheckStatusData Snapshot() const;

    // Calls AChange(TCheckStatusData&) under the lock. AChange must not call back into this
    // record (the lock is not recursive).
    template <class TChange> void Update(TChange&& AChange) {
        std::lock_guard guard(FLock);
        AChange(FData);
    }

protected:
    // The initial state: success, "Initial state", last check now, everything else never/zero.
    TCheckStatusRecord();

private:
    mutable std::mutex FLock;
    TCheckStatusData FData;
};

// A status record bound to the settings it checks. The settings must outlive the status.
template <class TSettings> class TCheckStatusOf : public TCheckStatusRecord {
public:
    const TSettings& Settings() const { return FSettings; }

protected:
    explicit TCheckStatusOf(const TSettings& ASettings) : FSettings(ASettings) {}

private:
    const TSettings& FSettings;
};
