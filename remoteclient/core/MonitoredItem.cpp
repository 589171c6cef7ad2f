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
