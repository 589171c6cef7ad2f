// The overall monitor state and what it drives: the tray icon (image index, hint, visibility)
// and the tray notification. The window supplies the real icon and notification window; without
// a window a TMemoryTray keeps the same state, so that the monitor runs headless.
#pragma once

#include <QString>
#include <functional>

// How a notification is shown: no image, information, warning or error image.
enum class TTrayNotifyType { bfNone, bfInfo, bfWarning, bfError };

class ITrayHost {
public:
    virtual ~ITrayHost() = default;
    virtual int IconIndex() const = 0;
    // Shows the image list icon of that index.
    virtual void SetIconIndex(int index) = 0;
    virtual QString Hint() const = 0;
    virtual void SetHint(const QString& hint) = 0;
    virtual bool IconVisible() const = 0;
    // False when the icon could not be shown (no notification area).
    virtual bool SetIconVisible(bool visible) = 0;
    virtual void ShowTrayNotification(const QString& text, int seconds, TTrayNotifyType type) = 0;
};

// A tray that only keeps its state and hands notifications to a callback.
class TMemoryTray : public ITrayHost {
public:
    using TNotifyCallback = std::function<void(const QString&, int, TTrayNotifyType)>;
    explicit TMemoryTray(TNotifyCallback onNotify = {}, bool canShowIcon = true)
        : FOnNotify(std::move(onNotify)), FCanShowIcon(canShowIcon) {}

    int IconIndex() const override { return FIconIndex; }
    void SetIconIndex(int index) override { FIconIndex = index; }
    QString Hint() const override { return FHint; }
    void SetHint(const QString& hint) override { FHint = hint; }
    bool IconVisible() const override { return FVisible; }
    bool SetIconVisible(bool visible) override;
    void ShowTrayNotification(const QString& text, int seconds, TTrayNotifyType type) override;

private:
    TNotifyCallback FOnNotify;
    bool FCanShowIcon;
    int FIconIndex = 0;
    QString FHint;
    bool FVisible = false;
};

// Overall state: 0 no status rows, 1 every checked row well, 2 a failure.
enum TOverallState { osEmpty = 0, osAllWell = 1, osFailure = 2 };

struct TTraySummary {
    int State = osEmpty;
    QString Text;
};

// Collects the status rows in table order into the overall state and the summary text: the
// "Status Ok" lines while every checked row succeeds, else the "Check failed" lines.
class TTraySummaryBuilder {
public:
    void AddRow(bool checked, bool success, const QString& itemURL);
    TTraySummary Finish() const;

private:
    int FRowCount = 0;
    bool FAllWell = true;
    QString FSuccessLines;
    QString FFailureLines;
};

// Brings the tray up to date with a summary: hint, icon index and, on a change of state to 1 or
// 2, one notification (3 seconds information, 5 seconds warning).
void ApplyTraySummary(ITrayHost& tray, const TTraySummary& summary);
