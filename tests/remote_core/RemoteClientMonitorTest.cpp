#include "remoteclient/core/RemoteClientMonitor.h"

#include "common/Clock.h"
#include "common/LiteTools.h"
#include "common/XMLTools.h"
#include "remote_core/MonitorTestSupport.h"
#include "remoteclient/core/TransferEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <thread>

namespace {

const QStringList NeverCheckedCells = {"00:00", "00:00", "   0: 0"};

std::string Describe(const std::map<QString, QString>& AStatusByLink) {
    std::string text;
    for (const auto& [link, status] : AStatusByLink)
        text += (link + " -> " + status + "\n").toStdString();
    return text;
}

class MonitorTest : public ::testing::Test {
protected:
    TRemoteClientMonitor& Make() {
        TRemoteClientMonitor::TOptions options;
        options.SettingsPath = SettingsPath;
        options.Engine = &Engine;
        Monitor = std::make_unique<TRemoteClientMonitor>(Tray, Window, options);
        return *Monitor;
    }
    bool WaitIdle() {
        return WaitUntil([this] { return Monitor->ChecksInFlight() == 0; });
    }
    // Status text by link.
    std::map<QString, QString> StatusByLink() {
        std::map<QString, QString> texts;
        for (int i = 0; i < Monitor->StatusTable().Count(); ++i)
            texts[Monitor->StatusTable().At(i)->Cell(0)] = Monitor->StatusTable().At(i)->Cell(1);
        return texts;
    }
    QStringList Captions(TStatusTable& ATable) {
        QStringList captions;
        for (int i = 0; i < ATable.Count(); ++i)
            captions << ATable.At(i)->Caption();
        return captions;
    }
    QByteArray SettingsFileContent() {
        QFile file(SettingsPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    TStatusRow* StatusRowOf(const QString& ALink) {
        for (int i = 0; i < Monitor->StatusTable().Count(); ++i)
            if (Monitor->StatusTable().At(i)->Cell(0) == ALink)
                return Monitor->StatusTable().At(i);
        return nullptr;
    }

    QTemporaryDir Dir;
    QString SettingsPath = Dir.filePath("config/VigilonRemoteClient/Settings.xml");
    TLocalServers Servers;
    TRecordingTray Tray;
    TScriptedWindow Window;
    // Outlives the monitor: checks still in flight when it goes are aborted with the engine.
    TTransferEngine Engine;
    std::unique_ptr<TRemoteClientMonitor> Monitor;
};

} // namespace

TEST_F(MonitorTest, LoadFillsTheListsAndStartsEveryActiveItemFromItsInitialState) {
    ManualClock clock(QDateTime(QDate(2024, 5, 6), QTime(14, 2, 30)));
    ScopedClockOverride scope(clock.Function());
    const QString server = Servers.Base() + "/ok/";
    const QString site = Servers.Base() + "/page";
    WriteSettingsFile(
        SettingsPath,
        {{server, true, 5, "admin", "secret"}, {"http://0.example/", false, 7, "x", "y"}},
        {{site, true, 10, "Alpha"}, {"http://1.example/", false}});
    TRemoteClientMonitor& monitor = Make();
    monitor.LoadSettings();

    // Both lists hold every item, sorted by URL, checked as the item is active.
    ASSERT_EQ(monitor.ServerList().Count(), 2);
    EXPECT_EQ(monitor.ServerList().At(0)->Caption(), "http://0.example/");
    EXPECT_FALSE(monitor.ServerList().At(0)->Checked());
    EXPECT_EQ(monitor.ServerList().At(1)->Caption(), server);
    EXPECT_TRUE(monitor.ServerList().At(1)->Checked());
    EXPECT_EQ(monitor.ServerList().At(1)->Cells(), QStringList({"5", "admin", "secret"}));
    ASSERT_EQ(monitor.SiteList().Count(), 2);
    EXPECT_EQ(monitor.SiteList().At(1)->Cells(), QStringList({"10", "Alpha", "", "", "", ""}));

    // Only active items get a status row; server rows come before site rows.
    ASSERT_EQ(monitor.StatusTable().Count(), 2);
    EXPECT_EQ(Captions(monitor.StatusTable()), QStringList({"Server", "Site"}));
    EXPECT_EQ(monitor.StatusTable().At(0)->Cells(),
              QStringList({server, "Initial state", "14:02"}) + NeverCheckedCells);
    EXPECT_EQ(monitor.StatusTable().At(1)->Cells(),
              QStringList({site, "Initial state", "14:02"}) + NeverCheckedCells);
    EXPECT_EQ(monitor.OverallState(), osAllWell);

    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(StatusByLink()[server], ReportStatusText("12:00:00"));
    EXPECT_EQ(StatusByLink()[site], "Code found");
    EXPECT_EQ(monitor.StatusTable().At(0)->Cell(4), "14:07"); // next check: interval later
}

// A rebuild's checks reach the engine from the event loop: every row is in the table first, the
// queued checks count as in flight, and a rebuild before they start drops them, so that each
// item is asked once.
TEST_F(MonitorTest, ARebuildQueuesItsChecksAndTheNextRebuildDropsThem) {
    const int count = TRemoteClientMonitor::QueuedCheckSlice * 2 + 10;
    std::vector<TServerSpec> servers;
    for (int i = 0; i < count; ++i)
        servers.push_back(
            {Servers.Base() + QStringLiteral("/ok/%1").arg(i), true, 10, "admin", "secret"});
    WriteSettingsFile(SettingsPath, servers, {});
    TRemoteClientMonitor& monitor = Make();
    monitor.LoadSettings();
    EXPECT_EQ(monitor.StatusTable().Count(), count);
    EXPECT_EQ(monitor.ChecksInFlight(), count);
    monitor.LoadSettings();
    EXPECT_EQ(monitor.ChecksInFlight(), count);

    ASSERT_TRUE(WaitIdle());
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(Servers.RequestsTo("/ok/" + std::to_string(i) + "/Report"), 1) << i;
    const std::map<QString, QString> statuses = StatusByLink();
    EXPECT_EQ(statuses.size(), size_t(count));
    for (const auto& [link, status] : statuses)
        ASSERT_EQ(status, ReportStatusText("12:00:00")) << link.toStdString();
}

// The window's program reads the settings file while the window is built, and Start takes that
// reading over instead of reading the file again.
TEST_F(MonitorTest, StartTakesTheFirstReadMadeBeforeIt) {
    const QString server = Servers.Base() + "/ok/1";
    WriteSettingsFile(SettingsPath,
                      {{server, true, 10, "admin", "secret"}, {"http://0.example/", false}}, {});
    TRemoteClientMonitor::TOptions options;
    options.SettingsPath = SettingsPath;
    options.Engine = &Engine;
    const std::function<TRemoteClientMonitor::TSettingsFile()> reading =
        TRemoteClientMonitor::StartReadingSettingsFile(SettingsPath, options.RequestOptions);
    TRemoteClientMonitor::TSettingsFile file = reading();
    ASSERT_TRUE(QFile::remove(SettingsPath));
    int reads = 0;
    options.FirstRead = [&] {
        ++reads;
        return std::move(file);
    };
    ScopedProgramArguments arguments({"VigilonRemoteClient"});
    Monitor = std::make_unique<TRemoteClientMonitor>(Tray, Window, options);
    Monitor->Start();
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(Monitor->ServerList().Count(), 2);
    ASSERT_EQ(Monitor->StatusTable().Count(), 1);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(StatusByLink()[server], ReportStatusText("12:00:00"));

    // A load after the start reads the file as it is now.
    Monitor->LoadSettings();
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(Monitor->ServerList().Count(), 0);

    // A reading that failed fails the start.
    ASSERT_TRUE(QDir().mkpath(SettingsPath));
    options.FirstRead =
        TRemoteClientMonitor::StartReadingSettingsFile(SettingsPath, options.RequestOptions);
    TRemoteClientMonitor failing(Tray, Window, options);
    EXPECT_THROW(failing.Start(), Exception);
}

// Statuses made together with the reading of the file are taken only for the lists they were
// made from: an event processed first by the rebuild that changes a list has them made anew.
TEST_F(MonitorTest, StatusesMadeWithTheFileFollowAListChangedMeanwhile) {
    const QString first = Servers.Base() + "/ok/1";
    const QString second = Servers.Base() + "/ok/2";
    WriteSettingsFile(SettingsPath,
                      {{first, true, 10, "admin", "secret"}, {second, true, 10, "admin", "secret"}},
                      {});
    TRemoteClientMonitor& monitor = Make();
    bool edited = false;
    Window.OnProcessPendingMessages = [&] {
        if (std::exchange(edited, true))
            return;
        // An editor's OK that was waiting switches the first server off.
        monitor.ServerList().At(0)->Object()->SetActive(false);
        monitor.SaveSettings();
    };
    monitor.LoadSettings();
    ASSERT_TRUE(edited);
    ASSERT_EQ(monitor.StatusTable().Count(), 1);
    EXPECT_EQ(monitor.StatusTable().At(0)->Cell(0), second);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Servers.RequestsTo("/ok/1/Report"), 0);
    EXPECT_EQ(Servers.RequestsTo("/ok/2/Report"), 1);
}

TEST_F(MonitorTest, EmptyOrMissingSettingsGiveEmptyTablesAndStateZero) {
    for (const QByteArray& content : {QByteArray(), QByteArray("")}) {
        QFile::remove(SettingsPath);
        if (!content.isNull()) {
            QDir().mkpath(QFileInfo(SettingsPath).absolutePath());
            QFile file(SettingsPath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        TRemoteClientMonitor& monitor = Make();
        monitor.LoadSettings();
        EXPECT_EQ(monitor.ServerList().Count() + monitor.SiteList().Count(), 0);
        EXPECT_TRUE(monitor.StatusTable().IsEmpty());
        monitor.UpdateTrayState();
        EXPECT_EQ(monitor.OverallState(), osEmpty);
        EXPECT_EQ(Tray.Hint(), "");
        EXPECT_TRUE(Tray.Shown.empty());
    }
}

TEST_F(MonitorTest, EveryOutcomeReachesItsRowAndTheTray) {
    const QString ok = Servers.Base() + "/ok", missing = Servers.Base() + "/missing",
                  text = Servers.Base() + "/text/", page = Servers.Base() + "/page";
    WriteSettingsFile(SettingsPath,
                      {{ok, true, 10, "admin", "secret"}, {Servers.Refused()}, {missing}, {text}},
                      {{page + "?found", true, 10, "Alpha"},
                       {page + "?notfound", true, 10, "alpha"},
                       {page + "?valid", true, 10, "", "//p[@id='a']/text()", "Alpha"},
                       {page + "?mismatch", true, 10, "Beta", "//p", "<p id=\"a\">Alpha</p>"}});
    TRemoteClientMonitor& monitor = Make();
    monitor.LoadSettings();
    ASSERT_TRUE(WaitIdle());

    std::map<QString, QString> status = StatusByLink();
    EXPECT_EQ(status[ok], ReportStatusText("12:00:00"));
    EXPECT_EQ(status[missing], "Failed to connect");
    EXPECT_EQ(status[text], "Bad response");
    EXPECT_NE(status[Servers.Refused()], "Initial state");
    EXPECT_EQ(status[page + "?found"], "Code found");
    EXPECT_EQ(status[page + "?notfound"], "Code not found");
    EXPECT_EQ(status[page + "?valid"], "Validated");
    EXPECT_EQ(status[page + "?mismatch"], "XPath mistmatch");

    // The tray lists the failing items only, in table order, and warned for 5 seconds.
    QString failures;
    for (int i = 0; i < monitor.StatusTable().Count(); ++i) {
        const QString link = monitor.StatusTable().At(i)->Cell(0);
        if (link != ok && link != page + "?found" && link != page + "?valid")
            failures += link + ": Check failed\r\n";
    }
    EXPECT_EQ(Tray.Hint(), failures);
    EXPECT_EQ(Tray.IconIndex(), osFailure);
    ASSERT_FALSE(Tray.Shown.empty());
    EXPECT_EQ(Tray.Shown.back().Type, TTrayNotifyType::bfWarning);
    EXPECT_EQ(Tray.Shown.back().Seconds, 5);
}

// A tick restarts exactly the due items, and never a second check of a status whose check is
// still in flight: the held server is asked once however often it is due meanwhile.
TEST_F(MonitorTest, TickStartsDueItemsButNeverASecondCheckOfOneStatus) {
    ManualClock clock(QDateTime(QDate(2024, 5, 6), QTime(9, 0)));
    ScopedClockOverride scope(clock.Function());
    const QString held = Servers.Base() + "/held";
    WriteSettingsFile(SettingsPath, {{held, true, 1}, {Servers.Refused(), true, 1}},
                      {{Servers.Base() + "/page", true, 1, "Alpha"}});
    TRemoteClientMonitor& monitor = Make();
    monitor.LoadSettings();
    ASSERT_TRUE(WaitUntil([&] { return monitor.ChecksInFlight() == 1; }));

    clock.Advance(10); // the refused server did no bookkeeping and is due; the site is not
    monitor.CheckTimerTimer();
    EXPECT_EQ(monitor.ChecksInFlight(), 2);
    ASSERT_TRUE(WaitUntil([&] { return monitor.ChecksInFlight() == 1; }));

    clock.Advance(60); // now the site is due too
    monitor.CheckTimerTimer();
    EXPECT_EQ(monitor.ChecksInFlight(), 3);
    monitor.StatusTable().At(0)->SetSelected(true);
    monitor.bbRefreshNowClick(); // the held server once more: still in flight
    EXPECT_EQ(monitor.ChecksInFlight(), 3);

    Servers.OpenGate();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Servers.HeldRequests(), 1);
    EXPECT_EQ(StatusByLink()[held], ReportStatusText("answer 1"));
    EXPECT_EQ(StatusRowOf(Servers.Refused())->Cell(5), "   0: 0"); // refused: no downtime
}

// Every completion is weighed on its own, even when completions are taken in together: the
// first result makes the state 1 (both rows still count as well) and the next one makes it 2,
// each with its notification and the summary of that moment. The main thread sleeps until both
// answers are in, so that both completions wait for it at once.
TEST_F(MonitorTest, EveryChangeOfStateNotifiesAlsoWhenCompletionsArriveTogether) {
    const QString ok = Servers.Base() + "/ok", failing = Servers.Base() + "/failslow";
    WriteSettingsFile(SettingsPath, {{ok, true, 10, "admin", "secret"}, {failing}}, {});
    TRemoteClientMonitor& monitor = Make();
    monitor.LoadSettings();
    for (int i = 0; i < 500 && Servers.RequestsTo("/failslow/Report") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    ASSERT_TRUE(WaitIdle());

    ASSERT_EQ(Tray.Shown.size(), 2u);
    EXPECT_EQ(Tray.Shown[0].Text, ok + ": Status Ok\r\n" + failing + ": Status Ok\r\n");
    EXPECT_EQ(Tray.Shown[0].Seconds, 3);
    EXPECT_EQ(Tray.Shown[0].Type, TTrayNotifyType::bfInfo);
    EXPECT_EQ(Tray.Shown[1].Text, failing + ": Check failed\r\n");
    EXPECT_EQ(Tray.Shown[1].Seconds, 5);
    EXPECT_EQ(Tray.Shown[1].Type, TTrayNotifyType::bfWarning);
    EXPECT_EQ(Tray.IconIndex(), osFailure);
    EXPECT_EQ(Tray.Hint(), failing + ": Check failed\r\n");

    // Deleting the failing server brings the state back to 1, once; staying there is quiet.
    for (int i = 0; i < monitor.ServerList().Count(); ++i)
        monitor.ServerList().At(i)->SetSelected(monitor.ServerList().At(i)->Caption() == failing);
    monitor.LabelServerDeleteClick();
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(Tray.Shown.size(), 3u);
    EXPECT_EQ(Tray.Shown[2].Type, TTrayNotifyType::bfInfo);
    EXPECT_EQ(Tray.Hint(), ok + ": Status Ok\r\n");
    monitor.StatusTable().At(0)->SetSelected(true);
    monitor.bbRefreshNowClick();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Tray.Shown.size(), 3u);
    EXPECT_EQ(Tray.IconIndex(), osAllWell);
}

// A status freed from the table by a rebuild stays alive until its check has finished, and its
// completion does not touch the row that replaced its own.
TEST_F(MonitorTest, CompletionAfterARebuildOnlyUpdatesTheTray) {
    const QString held = Servers.Base() + "/held";
    const QString ok = Servers.Base() + "/ok";
    WriteSettingsFile(SettingsPath, {{held, true, 10, "admin", "secret"}}, {});
    TRemoteClientMonitor& monitor = Make();
    monitor.LoadSettings();
    ASSERT_TRUE(WaitUntil([&] { return Servers.HeldRequests() == 1; }));
    const std::weak_ptr<TMonitoredItem> first =
        monitor.StatusTable().At(0)->Object()->weak_from_this();

    // The operator points the server elsewhere: the save rebuilds the status table.
    Window.ServerEditorScripts.push_back([&](TServerListRow& row) {
        row.Object()->SetURL(ok);
        FillServerListRow(row, *row.Object());
        return TModalResult::mrOk;
    });
    monitor.ServerList().SetFocusedRow(monitor.ServerList().At(0));
    monitor.LabelServerEditClick();
    ASSERT_EQ(monitor.StatusTable().Count(), 1);
    EXPECT_FALSE(first.expired()); // its check still runs
    ASSERT_TRUE(WaitUntil([&] { return monitor.ChecksInFlight() == 1; }));
    EXPECT_EQ(StatusByLink()[ok], ReportStatusText("12:00:00"));

    Servers.OpenGate();
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(monitor.StatusTable().Count(), 1);
    EXPECT_EQ(StatusByLink()[ok], ReportStatusText("12:00:00"));
}

// Many checks against real servers while the tables are rebuilt, ticked, refreshed and read.
// Under ThreadSanitizer this proves that workers and the main thread share status objects only
// under their locks and that no freed status is ever touched; the slow servers prove that one
// status is never checked twice at once, however often it is due or refreshed meanwhile.
TEST_F(MonitorTest, ManyChecksWhileTheTableIsRebuiltEndWithEveryRowRight) {
    ManualClock clock(QDateTime(QDate(2024, 5, 6), QTime(9, 0)));
    ScopedClockOverride scope(clock.Function());
    std::vector<TServerSpec> servers;
    std::vector<TSiteSpec> sites;
    std::map<QString, QString> expected;
    for (int i = 0; i < 30; ++i) {
        const QString number = QString::number(i);
        servers.push_back({Servers.Base() + "/ok/" + number, true, 1, "admin", "secret"});
        expected[servers.back().URL] = ReportStatusText("12:00:00");
        servers.push_back({Servers.Base() + "/text/" + number, true, 1});
        expected[servers.back().URL] = "Bad response";
        sites.push_back({Servers.Base() + "/page?" + number, true, 1, "Alpha"});
        expected[sites.back().URL] = "Code found";
        sites.push_back({Servers.Base() + "/page?x" + number, true, 1, "", "//p", "nothing"});
        expected[sites.back().URL] = "XPath mistmatch";
        if (i < 10) {
            servers.push_back({Servers.Base() + "/slow/" + number, true, 1});
            expected[servers.back().URL] = ReportStatusText("slow");
        }
    }
    WriteSettingsFile(SettingsPath, servers, sites);
    TRemoteClientMonitor& monitor = Make();
    monitor.LoadSettings();
    const auto readEverything = [&] {
        monitor.UpdateTrayState();
        for (int i = 0; i < monitor.StatusTable().Count(); ++i)
            monitor.StatusTable().At(i)->Object()->RowCells();
    };
    for (int round = 0; round < 12; ++round) {
        switch (round % 4) {
        case 0:
            monitor.RebuildStatusTable();
            break;
        case 1:
            monitor.SaveSettings();
            break;
        case 2:
            monitor.LoadSettings();
            break;
        case 3:
            clock.Advance(61);
            monitor.CheckTimerTimer();
            break;
        }
        WaitUntil([] { return false; }, 15); // let some completions in
        monitor.StatusTable().At(round)->SetSelected(true);
        monitor.bbRefreshNowClick();
        readEverything();
    }
    ASSERT_TRUE(WaitIdle());

    // Now one status per item: every tick and every refresh while checks run must leave each
    // status with one check at a time.
    Servers.ResetOverlap();
    for (int round = 0; round < 10; ++round) {
        clock.Advance(61);
        monitor.CheckTimerTimer();
        for (int i = 0; i < monitor.StatusTable().Count(); i += 7) {
            monitor.StatusTable().At(i)->SetSelected(true);
            monitor.bbRefreshNowClick();
        }
        WaitUntil([] { return false; }, 10);
        readEverything();
    }
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Servers.MostOverlappingRequests(), 1);
    ASSERT_EQ(monitor.StatusTable().Count(), int(expected.size()));
    EXPECT_EQ(Describe(StatusByLink()), Describe(expected));
    EXPECT_EQ(monitor.OverallState(), osFailure);
}

TEST_F(MonitorTest, EditorContractForAddEditAndDelete) {
    const QString ok = Servers.Base() + "/ok";
    WriteSettingsFile(SettingsPath, {{ok, true, 10, "admin", "secret"}}, {});
    TRemoteClientMonitor& monitor = Make();
    monitor.LoadSettings();
    const QByteArray saved = SettingsFileContent();

    // Add, then Cancel: nothing changes, in the lists or in the file.
    Window.ServerEditorScripts.push_back([](TServerListRow&) { return TModalResult::mrCancel; });
    monitor.LabelServerAddClick();
    EXPECT_EQ(monitor.ServerList().Count(), 1);
    EXPECT_EQ(SettingsFileContent(), saved);

    // Add, then OK: the editor fills the new settings and row; the item is saved at once.
    Window.SiteEditorScripts.push_back([&](TSiteListRow& row) {
        row.Object()->SetURL(Servers.Base() + "/page");
        row.Object()->SetActive(true);
        row.Object()->SetTimeIntervalMinutes(3);
        row.Object()->SetCheckCode("Beta");
        FillSiteListRow(row, *row.Object());
        return TModalResult::mrOk;
    });
    monitor.LabelSiteAddClick();
    auto store = std::make_shared<TXMLOptions>(SettingsPath);
    const std::optional<QStringList> entries = store->GetAsStrings("Sites");
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 1);
    EXPECT_TRUE(QRegularExpression("^Item[0-9A-F]{32}=").match(entries->at(0)).hasMatch());
    EXPECT_EQ(monitor.StatusTable().Count(), 2);

    // Toggling the checked flag alone changes nothing; the editor takes it over on OK.
    monitor.SiteList().At(0)->SetChecked(false);
    EXPECT_TRUE(monitor.SiteList().At(0)->Object()->Active());
    Window.SiteEditorScripts.push_back([](TSiteListRow& row) {
        row.Object()->SetActive(row.Checked());
        FillSiteListRow(row, *row.Object());
        return TModalResult::mrOk;
    });
    monitor.LabelSiteEditClick(); // no focused row: nothing happens
    EXPECT_EQ(Window.SiteEditorScripts.size(), 1u);
    monitor.SiteList().SetFocusedRow(monitor.SiteList().At(0));
    monitor.LabelSiteEditClick();
    EXPECT_EQ(monitor.StatusTable().Count(), 1);
    EXPECT_EQ(
        std::make_shared<TXMLOptions>(SettingsPath)
            ->GetAsString(QStringLiteral("Sites/%1/Active").arg(entries->at(0).section('=', 0, 0))),
        "False");
    ASSERT_TRUE(WaitIdle());

    // Delete removes every selected row and saves at once; the tray keeps its state until the
    // next update, which then goes to state 0 without a notification.
    monitor.UpdateTrayState();
    const size_t notifications = Tray.Shown.size();
    monitor.ServerList().At(0)->SetSelected(true);
    monitor.LabelServerDeleteClick();
    monitor.SiteList().At(0)->SetSelected(true);
    monitor.LabelDeleteClick();
    EXPECT_EQ(monitor.ServerList().Count() + monitor.SiteList().Count(), 0);
    EXPECT_TRUE(monitor.StatusTable().IsEmpty());
    EXPECT_EQ(Tray.IconIndex(), osAllWell);
    monitor.HideToTray();
    EXPECT_EQ(Tray.IconIndex(), osEmpty);
    EXPECT_EQ(Tray.Shown.size(), notifications);
    EXPECT_TRUE(Tray.IconVisible());
    EXPECT_EQ(std::make_shared<TXMLOptions>(SettingsPath)->GetAsStrings("Servers"), QStringList());
}

TEST_F(MonitorTest, ImportIsCheckedFirstAndExportCopiesTheFileAsItIs) {
    TRemoteClientMonitor& monitor = Make();
    monitor.LoadSettings();
    const QString exported = Dir.filePath("out.Parapet");
    EXPECT_FALSE(monitor.ExportSettings(exported)); // nothing saved yet: nothing to copy
    EXPECT_FALSE(QFile::exists(exported));

    const QString imported = Dir.filePath("in.Parapet");
    WriteSettingsFile(imported, {{Servers.Base() + "/ok", true, 10, "admin", "secret"}}, {});
    Window.ImportFile = imported;
    monitor.miImportSettingsClick();
    EXPECT_EQ(monitor.ServerList().Count(), 1);
    EXPECT_EQ(monitor.StatusTable().Count(), 1);
    QFile source(imported);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    EXPECT_EQ(SettingsFileContent(), source.readAll());
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther;
    EXPECT_FALSE(QFile::permissions(SettingsPath) & others); // the file holds passwords

    Window.ExportFile = exported;
    monitor.miExportSettingsClick();
    QFile copy(exported);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), SettingsFileContent());

    // A file whose items do not load is refused before it replaces the settings file.
    const QString broken = Dir.filePath("broken.Parapet");
    WriteSettingsFile(broken, {{"http://a/"}}, {});
    auto store = std::make_shared<TXMLOptions>(broken);
    store->SetValue(QStringLiteral("Servers/Server1/CheckIntervalMinutes"), QStringLiteral("ten"));
    store->Save();
    const QByteArray before = SettingsFileContent();
    EXPECT_THROW(monitor.ImportSettings(broken), Exception);
    EXPECT_EQ(SettingsFileContent(), before);
    EXPECT_EQ(monitor.ServerList().Count(), 1);
    ASSERT_TRUE(WaitIdle());
}

// An entry that fails to load ends the load and leaves the monitor as it was, so that a later
// save cannot drop items of the file.
// A file whose second server lacks its closing tag loads as far as it parses. The load says so,
// and the first save over the file keeps a copy of it, so that the items after the fault that
// the save drops are not lost.
TEST_F(MonitorTest, DamagedSettingsFileIsReportedAndCopiedBeforeTheFirstSave) {
    ManualClock clock(QDateTime(QDate(2024, 5, 6), QTime(9, 30, 15)));
    ScopedClockOverride scope(clock.Function());
    const QByteArray damaged = "<Options><Servers>\n"
                               "<A><Active>False</Active><URL>http://a.example/</URL></A>\n"
                               "<B><Active>False</Active><URL>http://b.example/</URL>\n"
                               "<C><Active>False</Active><URL>http://c.example/</URL></C>\n"
                               "</Servers></Options>\n";
    QDir().mkpath(QFileInfo(SettingsPath).absolutePath());
    {
        QFile file(SettingsPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }
    TRemoteClientMonitor& monitor = Make();
    QStringList reports;
    QObject::connect(&monitor, &TRemoteClientMonitor::SettingsDamaged,
                     [&](const QString& AMessage) { reports << AMessage; });
    monitor.LoadSettings();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].contains(SettingsPath)) << reports[0].toStdString();
    EXPECT_TRUE(reports[0].contains("line 5")) << reports[0].toStdString();
    EXPECT_FALSE(reports[0].contains('\n'));
    EXPECT_EQ(monitor.ServerList().Count(), 2); // what the parser built before the fault
    EXPECT_EQ(SettingsFileContent(), damaged);

    const QString copy = SettingsPath + ".broken-20240506-093015";
    monitor.SaveSettings();
    EXPECT_EQ(monitor.DamagedCopy(), copy);
    QFile kept(copy);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), damaged);
    EXPECT_EQ(kept.permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    // Once: the next save writes over the now sound file without another copy.
    clock.Advance(60);
    monitor.SaveSettings();
    EXPECT_EQ(QDir(QFileInfo(SettingsPath).absolutePath())
                  .entryList({"Settings.xml.broken-*"}, QDir::Files)
                  .size(),
              1);
    monitor.LoadSettings();
    EXPECT_EQ(reports.size(), 1);
    EXPECT_TRUE(monitor.SettingsDamage().isEmpty());
}

TEST_F(MonitorTest, FailedLoadKeepsTheLoadedItems) {
    WriteSettingsFile(SettingsPath, {{"http://0.example/", false}}, {{"http://1.example/", false}});
    TRemoteClientMonitor& monitor = Make();
    monitor.LoadSettings();
    auto store = std::make_shared<TXMLOptions>(SettingsPath);
    store->SetValue(QStringLiteral("Servers/ItemBad/CheckIntervalMinutes"), QStringLiteral("x"));
    store->Save();
    EXPECT_THROW(monitor.LoadSettings(), Exception);
    ASSERT_EQ(monitor.ServerList().Count(), 1);
    ASSERT_EQ(monitor.SiteList().Count(), 1);
    monitor.SaveSettings();
    auto saved = std::make_shared<TXMLOptions>(SettingsPath);
    EXPECT_EQ(saved->GetAsString("Servers/Server1/URL"), "http://0.example/");
    EXPECT_EQ(saved->GetAsString("Sites/Site2/URL"), "http://1.example/");
}

TEST_F(MonitorTest, StartReadsTheHideSwitchAndLoads) {
    WriteSettingsFile(SettingsPath, {{"http://0.example/", false}}, {});
    const struct {
        QStringList Arguments;
        bool CanShowIcon;
        bool Hidden;
    } cases[] = {
        {{"Hide", "TRUE"}, true, true}, {{"hide", "t"}, true, true},
        {{"Hide", "yes"}, true, false}, {{}, true, false},
        {{"Hide", "1"}, false, false}, // no notification area: the window stays shown
    };
    for (const auto& c : cases) {
        ScopedProgramArguments arguments(QStringList({"VigilonRemoteClient"}) + c.Arguments);
        TRecordingTray tray(c.CanShowIcon);
        TScriptedWindow window;
        TRemoteClientMonitor::TOptions options;
        options.SettingsPath = SettingsPath;
        TRemoteClientMonitor monitor(tray, window, options);
        monitor.Start();
        EXPECT_EQ(monitor.ServerList().Count(), 1);
        QCoreApplication::processEvents();
        EXPECT_EQ(window.Shown, !c.Hidden) << c.Arguments.join(' ').toStdString();
        EXPECT_EQ(tray.IconVisible(), c.Hidden);
    }
    ScopedProgramArguments last({"VigilonRemoteClient", "Hide"});
    TRemoteClientMonitor& monitor = Make();
    try {
        monitor.Start();
        FAIL() << "started without a value for Hide";
    } catch (const Exception& error) {
        EXPECT_EQ(error.Message(), "Parameter name \"Hide\" not found in application path");
    }
}

TEST_F(MonitorTest, CommandsFollowTheSelection) {
    const QString ok = Servers.Base() + "/ok";
    WriteSettingsFile(SettingsPath, {{ok, true, 10, "admin", "secret"}},
                      {{Servers.Base() + "/page", true, 10, "Alpha"}});
    TRemoteClientMonitor& monitor = Make();
    monitor.LoadSettings();
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(monitor.CheckTimerEnabled());
    EXPECT_FALSE(monitor.ConnectEnabled());
    monitor.bbDisconnectClick();
    EXPECT_FALSE(monitor.CheckTimerEnabled());
    EXPECT_TRUE(monitor.ConnectEnabled());
    EXPECT_FALSE(monitor.DisconnectEnabled());

    // Nothing selected: both commands are disabled and do nothing when pressed anyway.
    monitor.UpdateStatusButtons();
    EXPECT_FALSE(monitor.RefreshNowEnabled());
    EXPECT_FALSE(monitor.RebootEnabled());
    monitor.bbRefreshNowClick();
    monitor.bbRebootClick();
    EXPECT_EQ(monitor.ChecksInFlight(), 0);

    TStatusRow* site = monitor.StatusTable().At(1);
    site->SetSelected(true);
    monitor.UpdateStatusButtons();
    EXPECT_TRUE(monitor.RefreshNowEnabled());
    EXPECT_FALSE(monitor.RebootEnabled());
    monitor.bbRebootClick(); // sites have no reboot
    EXPECT_EQ(Servers.RequestsTo("/ok/Reboot"), 0);

    TStatusRow* server = monitor.StatusTable().At(0);
    server->SetSelected(true);
    monitor.UpdateStatusButtons();
    EXPECT_TRUE(monitor.RebootEnabled());
    monitor.bbRebootClick();
    EXPECT_EQ(Servers.RequestsTo("/ok/Reboot"), 1);
    EXPECT_EQ(server->Cell(1), "Reboot initiated");

    // Refresh now works while disconnected.
    monitor.bbRefreshNowClick();
    EXPECT_EQ(monitor.ChecksInFlight(), 1);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(server->Cell(1), ReportStatusText("12:00:00"));
    EXPECT_EQ(Servers.RequestsTo("/ok/Report"), 2);

    monitor.miExitClick();
    EXPECT_EQ(Window.CloseRequests, 1);
}

TEST_F(MonitorTest, StartingACheckWithoutOrWithForeignSettingsIsAnAssertionFailure) {
    WriteSettingsFile(SettingsPath, {{"http://0.example/", true}}, {{"http://1.example/", true}});
    TRemoteClientMonitor& monitor = Make();
    monitor.bbDisconnectClick();
    monitor.LoadSettings();
    const QRegularExpression message(
        R"(^Assertion failure \(remoteclient/core/RemoteClientMonitor\.cpp, line \d+\)$)");
    const auto expectAssertion = [&](const std::function<void()>& call) {
        try {
            call();
            ADD_FAILURE() << "no assertion failure";
        } catch (const EAssertionFailed& error) {
            EXPECT_TRUE(message.match(error.Message()).hasMatch()) << error.what();
        }
    };
    TStatusRow* empty = monitor.StatusTable().AddRow();
    expectAssertion([&] { monitor.StartServerCheck(empty); });
    expectAssertion([&] { monitor.StartSiteCheck(empty); });
    monitor.StatusTable().DeleteRow(empty);
    TCheckServerSettings otherServer(monitor.Settings(), "Other");
    TCheckSiteSettings otherSite(monitor.Settings(), "Other");
    expectAssertion([&] { monitor.StartServerCheck(monitor.StatusTable().At(0), &otherServer); });
    expectAssertion([&] { monitor.StartSiteCheck(monitor.StatusTable().At(1), &otherSite); });
    ASSERT_TRUE(WaitIdle());
}
