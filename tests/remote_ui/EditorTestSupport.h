// Helpers of the editor tests: waiting on the event loop, acting on a modal dialog once it is
// up, and recording what the program asks the desktop to open.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <functional>

// Runs the event loop until the condition holds; false after the time-out.
inline bool WaitUntil(const std::function<bool()>& ACondition, int ATimeoutMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!ACondition()) {
        if (timer.elapsed() > ATimeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs AAction on the modal dialog of class TDialog as soon as it is shown.
template <class TDialog> void WhenShown(std::function<void(TDialog&)> AAction) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, AAction] {
        auto* dialog = qobject_cast<TDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        AAction(*dialog);
    });
    poll->start(10);
}

template <class TWidget = QPushButton> TWidget* Child(const QObject& AParent, const char* AName) {
    return AParent.findChild<TWidget*>(QLatin1String(AName));
}

// Takes the URLs the program opens in the browser, for as long as it lives.
class TOpenedUrls : public QObject {
    Q_OBJECT
public:
    explicit TOpenedUrls(QStringList ASchemes);
    ~TOpenedUrls() override;

    QList<QUrl> Opened;

public slots:
    void Open(const QUrl& AUrl) { Opened.append(AUrl); }

private:
    QStringList FSchemes;
};
