// The application object of the windowed programs: an exception that escapes an event handler
// is shown in the standard error box and the program carries on.
#pragma once

#include <QApplication>
#include <functional>

class TGuiApplication : public QApplication {
    Q_OBJECT
public:
    using TErrorHandler = std::function<void(const QString& AMessage)>;

    TGuiApplication(int& argc, char** argv);

    bool notify(QObject* AReceiver, QEvent* AEvent) override;

    // The standard error box: a critical message box over the active window.
    static void ShowErrorBox(const QString& AMessage);
    // Where escaped exceptions go; ShowErrorBox by default. Tests record them instead.
    static void SetErrorHandler(TErrorHandler AHandler);
    static void ReportError(const QString& AMessage);
};
