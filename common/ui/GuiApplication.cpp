/*
 * Catches any std::exception that escapes event delivery and hands its message to the current
 * error handler, which shows a critical message box unless replaced.
 */
#include "common/ui/GuiApplication.h"

#include "common/Errors.h"

#include <QMessageBox>

namespace {

// A function-local static, so the handler exists, and can be set, before any application object is
// made.
TGuiApplication::TErrorHandler& ErrorHandler() {
    static TGuiApplication::TErrorHandler handler = &TGuiApplication::ShowErrorBox;
    return handler;
}

} // namespace

TGuiApplication::TGuiApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TGuiApplication::notify(QObject* AReceiver, QEvent* AEvent) {
    try {
        return QApplication::notify(AReceiver, AEvent);
    } catch (const std::exception& error) {
        ReportError(ExceptionMessage(error));
    }
    // False tells Qt the event went unhandled.
    return false;
}

void TGuiApplication::ShowErrorBox(const QString& AMessage) {
    QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationDisplayName(),
                          AMessage);
}

void TGuiApplication::SetErrorHandler(TErrorHandler AHandler) {
    ErrorHandler() = AHandler ? std::move(AHandler) : TErrorHandler(&ShowErrorBox);
}

void TGuiApplication::ReportError(const QString& AMessage) {
    ErrorHandler()(AMessage);
}
