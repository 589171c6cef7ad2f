// How a check writes its outcome into a status record: each outcome in one step, so that a
// reader never sees half of it.
#pragma once

#include "remoteclient/core/CheckSettings.h"

#include <QDateTime>

// Whole minutes from AFrom to ATo, rounded down; 0 when ATo is not later (a clock set back, or
// "never").
qint32 WholeMinutesBetween(const QDateTime& AFrom, const QDateTime& ATo);

// A finished check: the status text and flag, and its timing from the current local time: a
// failure adds the whole minutes since the last check to the downtime; the last check becomes
// now, the next check now plus the interval; a success also becomes the last success.
void RecordCheckedOutcome(TCheckStatusRecord& ARecord, const QString& AText, bool ASuccess,
                          qint32 AIntervalMinutes);

// An outcome that leaves every time and the downtime as they were.
void RecordStatusOnly(TCheckStatusRecord& ARecord, const QString& AText, bool ASuccess);
