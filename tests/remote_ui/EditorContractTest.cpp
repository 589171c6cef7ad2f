// The editors behind the monitor's Add, Edit and Delete: OK saves at once, Cancel leaves the
// settings file as it was, and an XPath check set up in the dialogs from the live page is saved
// and still validates in the site check after a restart.
#include "EditorTestSupport.h"

#include "common/LangTools.h"
#include "remoteclient/core/RemoteClientMonitor.h"
#include "remoteclient/core/TrayState.h"
#include "remoteclient/ui/EditServerFM.h"
#include "remoteclient/ui/EditSiteFM.h"
#include "remoteclient/ui/XPathChecksFM.h"
#include "support/TestHttpServer.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <Qsci/qsciscintilla.h>
#include <gtest/gtest.h>

namespace {

// A window without a screen of its own whose editors are the real dialogs.
class TEditorWindow : public IMonitorWindow {
public:
    // The window hooks do nothing and both file choosers return no path, so only the two editor
    // factories take part in these tests.
    void ShowWindow() override {}
    void HideWindow() override {}
    void BringToFront() override {}
    void PostClose() override {}
    bool ProcessPendingMessages() override { return true; }
    std::optional<QString> ChooseImportFile() override { return std::nullopt; }
    std::optional<QString> ChooseExportFile() override { return std::nullopt; }
    // Each Add or Edit gets a new real dialog owned by the caller; WhenShown finds it once it
    // becomes the active modal widget.
    std::unique_ptr<IServerEditor> CreateServerEditor() override {
        return std::make_unique<TfmEditServer>();
    }
    std::unique_ptr<ISiteEditor> CreateSiteEditor() override {
        return std::make_unique<TfmEditSite>();
    }
};

class EditorContractTest : public ::testing::Test {
protected:
    void SetUp() override {
        LocaleManager();
        // On this page the XPath //p matches both paragraphs, so the real response the XPath
        // dialog fetches holds two elements, and Beta is text the page contains.
        FServer.Routes().Get("/page", [](const httplib::Request&, httplib::Response& AResponse) {
            AResponse.set_content("<html><body><p id=\"a\">Alpha</p><p>Beta</p></body></html>",
                                  "text/html");
        });
        // The server runs before any test body, so BaseURL can be typed into editURL.
        FServer.Start();
    }

    // Each call builds a new monitor on the same settings file; a second call after the first
    // monitor is gone is how a restart is simulated, since LoadSettings reads only what reached
    // the file.
    std::unique_ptr<TRemoteClientMonitor> StartMonitor() {
        TRemoteClientMonitor::TOptions options;
        options.SettingsPath = SettingsPath();
        auto monitor = std::make_unique<TRemoteClientMonitor>(FTray, FWindow, options);
        monitor->LoadSettings();
        return monitor;
    }
    QString SettingsPath() const { return FDir.filePath(QStringLiteral("Settings.xml")); }
    QByteArray SettingsFile() const {
        QFile file(SettingsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A fresh temporary directory per test, removed with the fixture, so every test starts without
    // a Settings.xml.
    QTemporaryDir FDir;
    TestHttpServer FServer;
    TMemoryTray FTray;
    TEditorWindow FWindow;
};

TEST_F(EditorContractTest, XPathAnswerFromTheLivePageIsSavedAndValidatesAfterARestart) {
    {
        auto monitor = StartMonitor();
        // WhenShown is armed before LabelSiteAddClick because the dialog is modal and that call
        // does not return until bbOk is clicked; the nested WhenShown likewise waits for the XPath
        // dialog that the LabelXPath click opens.
        WhenShown<TfmEditSite>([this](TfmEditSite& AEditor) {
            Child<QCheckBox>(AEditor, "cbActive")->setChecked(true);
            Child<QLineEdit>(AEditor, "editURL")->setText(FServer.BaseURL() + "/page");
            Child<QLineEdit>(AEditor, "editCode")->setText(QStringLiteral("Beta"));
            WhenShown<TfmXPathChecks>([](TfmXPathChecks& ADialog) {
                Child<QLineEdit>(ADialog, "LabEdXPath")->setText(QStringLiteral("//p"));
                // The check fetches the live page; copying EdRealResponse into EdAwaitingResponse
                // makes the expected answer exactly what the page returns.
                Child(ADialog, "bbCheckCode")->click();
                auto* real = Child<QsciScintilla>(ADialog, "EdRealResponse");
                Child<QsciScintilla>(ADialog, "EdAwaitingResponse")->setText(real->text());
                Child(ADialog, "bbOk")->click();
            });
            Child(AEditor, "LabelXPath")->click();
            Child(AEditor, "bbOk")->click();
        });
        monitor->LabelSiteAddClick();
        ASSERT_EQ(monitor->SiteList().Count(), 1);
        // The code to check ends each matched element with CRLF: the Alpha paragraph with its id,
        // then the Beta one.
        EXPECT_EQ(monitor->SiteList().At(0)->Cell(3),
                  QStringLiteral("<p id=\"a\">Alpha</p>\r\n<p>Beta</p>\r\n"));
    }
    // The new monitor reads the file and checks the site at once.
    auto monitor = StartMonitor();
    // The first monitor was destroyed with its block, so this list comes from the file alone.
    ASSERT_EQ(monitor->SiteList().Count(), 1);
    EXPECT_EQ(monitor->SiteList().At(0)->Cell(3),
              QStringLiteral("<p id=\"a\">Alpha</p>\r\n<p>Beta</p>\r\n"));
    ASSERT_EQ(monitor->StatusTable().Count(), 1);
    // The site check runs asynchronously; WaitUntil pumps the event loop until the status reads
    // Validated, and on time-out the message shows the status that was reached.
    EXPECT_TRUE(WaitUntil([&] {
        return monitor->StatusTable().At(0)->Cell(1) == QStringLiteral("Validated");
    })) << monitor->StatusTable().At(0)->Cell(1).toStdString();
}

TEST_F(EditorContractTest, CancelLeavesTheFileAndOkSavesAtOnce) {
    auto monitor = StartMonitor();
    WhenShown<TfmEditServer>([this](TfmEditServer& AEditor) {
        Child<QLineEdit>(AEditor, "editURL")->setText(FServer.BaseURL());
        Child(AEditor, "bbOk")->click();
    });
    monitor->LabelServerAddClick();
    // The file after the single OK is the reference every cancelled edit below is compared with.
    const QByteArray saved = SettingsFile();
    ASSERT_TRUE(saved.contains(FServer.BaseURL().toUtf8()));

    // Add and Edit of both kinds, each cancelled after a change.
    const auto cancelAfterChange = [](auto& AEditor) {
        // One generic lambda serves both editor types, as both have editURL and bbCancel.
        Child<QLineEdit>(AEditor, "editURL")->setText(QStringLiteral("http://changed"));
        Child(AEditor, "bbCancel")->click();
    };
    WhenShown<TfmEditServer>(cancelAfterChange);
    monitor->LabelServerAddClick();
    WhenShown<TfmEditSite>(cancelAfterChange);
    monitor->LabelSiteAddClick();
    // The only server row is focused before Edit, so the editor opens on it.
    monitor->ServerList().SetFocusedRow(monitor->ServerList().At(0));
    WhenShown<TfmEditServer>(cancelAfterChange);
    monitor->LabelServerEditClick();
    // Three dialogs were changed and cancelled, yet the file is byte for byte the one saved after
    // OK.
    EXPECT_EQ(SettingsFile(), saved);
    EXPECT_EQ(monitor->ServerList().Count(), 1);
    EXPECT_EQ(monitor->SiteList().Count(), 0);
    EXPECT_EQ(monitor->ServerList().At(0)->Caption(), FServer.BaseURL());
}

} // namespace
