/*
 * Helpers for the window tests. WriteSettings builds a settings file through the same XML store
 * and settings classes the program reads it with. WaitFor and AnswerNextModal keep the event loop
 * turning while a test waits or while a modal dialog runs its own loop; AnswerNextModal polls with
 * a 10 ms timer parented to the application, so it fires inside the nested loop of whichever modal
 * opens next. TSwitchableServer starts a local HTTP server whose report route can be switched to
 * 404.
 */
#include "remote_ui/WindowTestSupport.h"

#include "common/XMLTools.h"
#include "remoteclient/core/CheckSettings.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

void WriteSettings(const QString& APath, const std::vector<TItemSpec>& AServers,
                   const std::vector<TItemSpec>& ASites) {
    QDir().mkpath(QFileInfo(APath).absolutePath());
    auto store = std::make_shared<TXMLOptions>(APath);
    // One counter numbers servers and sites together, so two servers and one site get the keys
    // Server1, Server2 and Site3.
    int number = 0;
    for (const TItemSpec& spec : AServers) {
        TCheckServerSettings settings(store, "Server" + QByteArray::number(++number));
        settings.SetURL(spec.URL);
        settings.SetActive(spec.Active);
        settings.SetTimeIntervalMinutes(spec.Interval);
        settings.Save();
    }
    for (const TItemSpec& spec : ASites) {
        TCheckSiteSettings settings(store, "Site" + QByteArray::number(++number));
        settings.SetURL(spec.URL);
        settings.SetActive(spec.Active);
        settings.SetTimeIntervalMinutes(spec.Interval);
        settings.SetCheckCode(spec.Code);
        settings.Save();
    }
    // The store itself is saved last, after every item's own Save.
    store->Save();
}

bool WaitFor(const std::function<bool()>& ACondition, int ATimeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!ACondition()) {
        if (timer.elapsed() > ATimeoutMs)
            return false;
        // Handles events for up to 20 ms, then sleeps 1 ms so a condition that needs no events
        // does not spin; the time-out is checked only between polls, so a slow condition can run
        // past it.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

void AnswerNextModal(std::function<void(QWidget*)> AAnswer) {
    auto* poll = new QTimer(qApp);
    // The modal already open when this is called is remembered, so only a newly opened one is
    // answered.
    QWidget* before = QApplication::activeModalWidget();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, before, AAnswer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == before || !modal->isVisible())
            return;
        // The timer is stopped and released before the answer runs, since the answer may spin the
        // loop or open another modal and must not be called a second time.
        poll->stop();
        poll->deleteLater();
        AAnswer(modal);
        // An answer that failed may have left its dialog open: close it, so that the test ends
        // with its failure instead of waiting in the dialog's loop until the time-out.
        if (auto* dialog = qobject_cast<QDialog*>(modal);
            dialog && dialog->isVisible() && ::testing::Test::HasFailure())
            dialog->reject();
    });
    poll->start(10);
}

void ChooseFileAndAccept(QFileDialog* ADialog, const QString& APath) {
    // The dialog leaves a focused name box as the user typed it and fills it only otherwise; on
    // a loaded machine the box may already have the focus when the answer comes.
    if (QWidget* focused = ADialog->focusWidget())
        focused->clearFocus();
    ADialog->selectFile(APath);
    static_cast<QDialog*>(ADialog)->accept();
}

// Waits until the server's routes report running, so a test may send requests as soon as the
// object is built.
TSwitchableServer::TSwitchableServer() {
    FServer.Routes().Get(
        R"(/[^/]+/Report)", [this](const httplib::Request&, httplib::Response& response) {
            // Failing is read here in the request handler and set by the test, hence the atomic
            // flag.
            if (Failing) {
                response.status = 404;
                return;
            }
            response.set_content("<Report><CurrentTime>12:00:00</CurrentTime><Memory>"
                                 "<PhysicalFree>512</PhysicalFree><TotalFree>2048</TotalFree>"
                                 "</Memory></Report>",
                                 "text/xml");
        });
    FServer.Routes().Get("/page", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<html><body><p>Alpha</p></body></html>", "text/html");
    });
    FServer.Start();
    while (!FServer.Routes().is_running())
        QThread::msleep(1);
}
