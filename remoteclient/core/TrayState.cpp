/*
 * Keeps a headless tray's state and folds status rows, added in table order, into a summary that
 * ApplyTraySummary pushes onto any ITrayHost.
 */
#include "remoteclient/core/TrayState.h"

namespace {
const QString LineBreak = QStringLiteral("\r\n");
}

bool TMemoryTray::SetIconVisible(bool visible) {
    // Hiding always succeeds; showing is refused, with the visibility left unchanged, when no icon
    // can be shown.
    if (visible && !FCanShowIcon)
        return false;
    FVisible = visible;
    return true;
}

void TMemoryTray::ShowTrayNotification(const QString& text, int seconds, TTrayNotifyType type) {
    if (FOnNotify)
        FOnNotify(text, seconds, type);
}

void TTraySummaryBuilder::AddRow(bool checked, bool success, const QString& itemURL) {
    ++FRowCount;
    // Unchecked rows still count, so rows that are all unchecked give osAllWell with an empty
    // text, not osEmpty.
    if (!checked)
        return;
    if (success) {
        // Success lines are shown only while every row is well; past the first failure they
        // would be thrown away.
        if (FAllWell)
            FSuccessLines += itemURL + QStringLiteral(": Status Ok") + LineBreak;
    } else {
        FAllWell = false;
        FFailureLines += itemURL + QStringLiteral(": Check failed") + LineBreak;
    }
}

TTraySummary TTraySummaryBuilder::Finish() const {
    TTraySummary summary;
    summary.Text = FAllWell ? FSuccessLines : FFailureLines;
    summary.State = FRowCount == 0 ? osEmpty : FAllWell ? osAllWell : osFailure;
    return summary;
}

void ApplyTraySummary(ITrayHost& tray, const TTraySummary& summary) {
    if (summary.Text != tray.Hint())
        tray.SetHint(summary.Text);
    // The hint updates first, even when the state stays the same; a notification comes only on a
    // change of state, and none on a change to osEmpty.
    if (summary.State == tray.IconIndex())
        return;
    tray.SetIconIndex(summary.State);
    if (summary.State == osAllWell)
        tray.ShowTrayNotification(summary.Text, 3, TTrayNotifyType::bfInfo);
    else if (summary.State == osFailure)
        tray.ShowTrayNotification(summary.Text, 5, TTrayNotifyType::bfWarning);
}
