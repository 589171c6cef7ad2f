#include "remoteclient/core/MonitoredItem.h"

QString TMonitoredItem::Caption() const {
    return IsServer() ? QStringLiteral("Server") : QStringLiteral("Site");
}

QStringList TMonitoredItem::RowCells() const {
    const TCheckStatusData data = Record().Snapshot();
    TStatusRowValues values;
    values.Link = ItemURL();
    values.StatusText = data.CurrentStatusText;
    values.LastCheckDT = data.LastCheckDT;
    values.LastSuccessDT = data.LastSuccessDT;
    values.NextCheckDT = data.NextCheckDT;
    values.DowntimeMinutes = data.DowntimeMinutes;
    return StatusRowCells(values);
}

// Two fields only: the last check time is set once at creation and never cleared, so reading
// the two apart cannot mix up a row's outcome.
TMonitoredItem::TTrayCount TMonitoredItem::CurrentTrayCount() const {
    const TCheckStatusRecord& record = Record();
    if (!record.LastCheckDT().isValid())
        return TTrayCount::Unchecked;
    return record.CurrentStatusSuccess() ? TTrayCount::Well : TTrayCount::Failed;
}
