// The main window's Add, Edit and Delete open the editor dialogs: OK saves at once, and Delete
// removes every selected item without a question.
#include "EditorTestSupport.h"

#include "remoteclient/ui/EditServerFM.h"
#include "remoteclient/ui/EditSiteFM.h"
#include "remoteclient/ui/RemoteClientMain.h"
#include "remoteclient/ui/RowTableView.h"
#include "support/TestHttpServer.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Reads the whole file; a missing or unreadable file gives an empty array, so a later "contains"
// check on it is simply false rather than an error.
QByteArray FileContent(const QString& APath) {
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Two servers are added through the editor, the second one edited, then both deleted; after each
// step the list, the status table and the settings file on disk must agree.
TEST(WindowEditorsTest, AddEditAndDeleteServersThroughTheEditors) {
    TestHttpServer server;
    // The pattern takes any one-word prefix before /Report, so the "a" and "b" URLs both get this
    // report, which has a time and no memory section.
    server.Routes().Get(R"(/\w+/Report)", [](const httplib::Request&, httplib::Response& AR) {
        AR.set_content("<Report><CurrentTime>12:00</CurrentTime></Report>", "text/xml");
    });
    server.Start();
    QTemporaryDir dir;
    TRemoteClientMonitor::TOptions options;
    options.SettingsPath = dir.filePath(QStringLiteral("Settings.xml"));
    TfmRemoteClientMain window(options);
    window.Start();
    QApplication::processEvents();

    QStringList checked;
    for (const char* name : {"a", "b"}) {
        // The answer is set up before the click that opens the editor, since the click does not
        // return to this code while the editor is open.
        WhenShown<TfmEditServer>([&](TfmEditServer& AEditor) {
            Child<QCheckBox>(AEditor, "cbActive")->setChecked(true);
            Child<QLineEdit>(AEditor, "editURL")
                ->setText(server.BaseURL() + QLatin1Char('/') + QLatin1String(name));
            Child(AEditor, "bbCheckCode")->click();
            checked.append(Child<QLabel>(AEditor, "LabelMessage")->text());
            Child(AEditor, "bbOk")->click();
        });
        Child(window, "LabelServerAdd")->click();
    }
    // Each check shows the route's time followed by "Unknown MB", because the report carries no
    // memory figures.
    EXPECT_EQ(checked, QStringList(2, QStringLiteral("12:00: Total free: Unknown MB")));
    TServerList& list = window.Monitor().ServerList();
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(window.Monitor().StatusTable().Count(), 2);
    EXPECT_TRUE(FileContent(options.SettingsPath).contains((server.BaseURL() + "/b").toUtf8()));

    auto* view = window.findChild<TRowTableView*>(QStringLiteral("lvServers"));
    // Row 1 is the server added second, "b", as the URL check inside the editor confirms.
    view->setCurrentIndex(view->model()->index(1, 0));
    WhenShown<TfmEditServer>([&](TfmEditServer& AEditor) {
        EXPECT_EQ(Child<QLineEdit>(AEditor, "editURL")->text(), server.BaseURL() + "/b");
        Child<QSpinBox>(AEditor, "editMinutes")->setValue(42);
        Child(AEditor, "bbOk")->click();
    });
    Child(window, "LabelServerEdit")->click();
    // Cell 0 of the edited item shows its interval in minutes, so the 42 entered in the spin box
    // appears there and in the saved file.
    EXPECT_EQ(list.At(1)->Cell(0), QStringLiteral("42"));
    EXPECT_TRUE(FileContent(options.SettingsPath).contains("<CheckIntervalMinutes>42<"));

    view->selectAll();
    Child(window, "LabelServerDelete")->click();
    // With every row selected, Delete must leave no modal widget open, since it asks nothing, and
    // must clear the list, the table and the file alike.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(window.Monitor().StatusTable().Count(), 0);
    EXPECT_FALSE(FileContent(options.SettingsPath).contains(server.BaseURL().toUtf8()));
}

// Cancelling the site editor must add no site and must not even create the settings file.
TEST(WindowEditorsTest, SiteAddCancelledLeavesNoRowAndNoFile) {
    QTemporaryDir dir;
    TRemoteClientMonitor::TOptions options;
    options.SettingsPath = dir.filePath(QStringLiteral("Settings.xml"));
    TfmRemoteClientMain window(options);
    window.Start();
    QApplication::processEvents();
    WhenShown<TfmEditSite>([](TfmEditSite& AEditor) {
        Child<QLineEdit>(AEditor, "editURL")->setText(QStringLiteral("http://site"));
        Child(AEditor, "bbCancel")->click();
    });
    Child(window, "LabelSiteAdd")->click();
    EXPECT_EQ(window.Monitor().SiteList().Count(), 0);
    EXPECT_FALSE(QFile::exists(options.SettingsPath));
}

} // namespace
