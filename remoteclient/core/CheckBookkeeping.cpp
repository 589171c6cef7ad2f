/*
 * Each outcome is written inside one Update call, so the text, flag, times and downtime change
 * together.
 */
#include "remoteclient/core/CheckBookkeeping.h"

#include "common/Clock.h"

#include <limits>

qint32 WholeMinutesBetween(const QDateTime& AFrom, const QDateTime& ATo) {
    if (!AFrom.isValid() || !ATo.isValid())
        return 0;
    // Integer division rounds down: 150 seconds gives 2 minutes; a negative span from a clock set
    // back ends up 0.
    const qint64 minutes = AFrom.msecsTo(ATo) / 60000;
    if (minutes <= 0)
        return 0;
    return qint32(std::min<qint64>(minutes, std::numeric_limits<qint32>::max()));
}

void RecordCheckedOutcome(TCheckStatusRecord& ARecord, const QString& AText, bool ASuccess,
                          qint32 AIntervalMinutes) {
    ARecord.Update([&](TCheckStatusData& AData) {
        const QDateTime now = CurrentDateTime();
        if (!ASuccess) {
            // Summed in 64 bits and clamped, and read before LastCheckDT is replaced below, since
            // the gap is measured from the previous check.
            const qint64 downtime =
                qint64(AData.DowntimeMinutes) + WholeMinutesBetween(AData.LastCheckDT, now);
            AData.DowntimeMinutes =
                qint32(std::min<qint64>(downtime, std::numeric_limits<qint32>::max()));
        }
        AData.LastCheckDT = now;
        AData.NextCheckDT = now.addSecs(qint64(AIntervalMinutes) * 60);
        if (ASuccess)
            AData.LastSuccessDT = now;
        AData.CurrentStatusText = AText;
        AData.CurrentStatusSuccess = ASuccess;
    });
}

void RecordStatusOnly(TCheckStatusRecord& ARecord, const QString& AText, bool ASuccess) {
    ARecord.Update([&](TCheckStatusData& AData) {
        AData.CurrentStatusText = AText;
        AData.CurrentStatusSuccess = ASuccess;
    });
}
