// The monitor's main window on the offscreen platform, against real local servers: its layout
// and texts, the buttons following the selection, the row colours as painted, the tray state
// with its notifications, the file dialogs and the error box.
#include "common/XMLTools.h"
#include "common/ui/Skins.h"
#include "common/ui/TrayNotification.h"
#include "remote_ui/WindowTestSupport.h"
#include "remoteclient/ui/RemoteClientMain.h"
#include "remoteclient/ui/RowTableModel.h"
#include "remoteclient/ui/RowTableView.h"
#include "remoteclient/ui/TrayIconHost.h"

#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Each test writes its settings under a fresh temporary directory, opens the real main window on
// them and finds its widgets by object name; the servers come from TSwitchableServer.
class MainWindowTest : public ::testing::Test {
protected:
    // With AStart false the window exists but is not started, so a test can look at the state
    // before Start; Window replaces any earlier window.
    TfmRemoteClientMain& Open(bool AStart = true) {
        TRemoteClientMonitor::TOptions options;
        options.SettingsPath = SettingsPath;
        Window = std::make_unique<TfmRemoteClientMain>(options);
        if (AStart) {
            Window->Start();
            QApplication::processEvents(); // the queued restore shows the window
        }
        return *Window;
    }
    template <class T> T* Find(const char* AName) {
        return Window->findChild<T*>(QLatin1String(AName));
    }
    // Idle means the monitor has no check in flight; the result is returned so a caller can ASSERT
    // on it instead of reading a stale state.
    bool WaitIdle() {
        return WaitFor([this] { return Window->Monitor().ChecksInFlight() == 0; });
    }
    // The union of the first and the last column's cells spans the whole row, so its centre lies
    // inside the row whatever the column widths.
    QRect RowRect(TRowTableView* AView, int ARow) {
        const QModelIndex first = AView->model()->index(ARow, 0);
        const QModelIndex last = AView->model()->index(ARow, AView->model()->columnCount() - 1);
        return AView->visualRect(first).united(AView->visualRect(last));
    }
    // A real mouse click on the row's centre, so the selection goes through the view as an
    // operator's would.
    void ClickRow(TRowTableView* AView, int ARow, Qt::KeyboardModifiers AModifiers = {}) {
        QTest::mouseClick(AView->viewport(), Qt::LeftButton, AModifiers,
                          RowRect(AView, ARow).center());
    }
    // An unreadable or missing file reads as an empty array.
    QByteArray FileContent(const QString& APath) {
        QFile file(APath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir Dir;
    // Dir is declared first, so it exists when this initializer runs; the settings sit in a config
    // subfolder of it.
    QString SettingsPath = Dir.filePath("config/Settings.xml");
    // Its Failing flag makes the served checks fail while it is set; tests switch it around a
    // refresh.
    TSwitchableServer Servers;
    std::unique_ptr<TfmRemoteClientMain> Window;
};

TEST_F(MainWindowTest, LayoutTextsAndStartState) {
    WriteSettings(SettingsPath, {{Servers.URL("a")}}, {{Servers.Page(), true, 10, "Alpha"}});
    TfmRemoteClientMain& window = Open();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowTitle(), "Harrowfield Vigilon Remote Client");
    // The central widget, the font and the buttons below are checked to the pixel, so any layout
    // change shows here.
    EXPECT_EQ(window.centralWidget()->size(), QSize(670, 288));
    EXPECT_EQ(window.font().pixelSize(), 15);

    auto* pages = Find<QTabWidget>("pgMain");
    ASSERT_EQ(pages->count(), 3);
    EXPECT_EQ(pages->currentIndex(), 0);
    // The ampersand marks the mnemonic letter, so it is part of each expected text.
    EXPECT_EQ(pages->tabText(0), "Current s&tatus");
    EXPECT_EQ(pages->tabText(1), "&Servers");
    EXPECT_EQ(pages->tabText(2), "S&ites");

    struct TButton {
        const char* Name;
        const char* Text;
        bool Enabled;
    };
    for (const TButton& b :
         {TButton{"bbConnect", "&Connect", false}, TButton{"bbDisconnect", "&Disconnect", true},
          TButton{"bbRefreshNow", "&Refresh now", true}, TButton{"bbReboot", "&Reboot", true}}) {
        auto* button = Find<QPushButton>(b.Name);
        ASSERT_NE(button, nullptr) << b.Name;
        EXPECT_EQ(button->text(), b.Text);
        EXPECT_EQ(button->isEnabled(), b.Enabled) << b.Name;
        EXPECT_EQ(button->size(), QSize(108, 35));
    }
    // Refresh now and Reboot keep their distance to the right edge.
    const int panelWidth = Find<QWidget>("PanelStatusButtons")->width();
    // right() is the last pixel column inside the button, hence the -1: a button flush with the
    // panel's edge gives 0, and a panel 400 wide with right() at 388 gives the expected 11.
    EXPECT_EQ(panelWidth - Find<QPushButton>("bbReboot")->geometry().right() - 1, 11);
    // 134 is Reboot's 11, one button width of 108 and a gap of 15 between the two buttons.
    EXPECT_EQ(panelWidth - Find<QPushButton>("bbRefreshNow")->geometry().right() - 1, 134);
    EXPECT_EQ(Find<QPushButton>("bbDisconnect")->x(), 120);

    // The Add, Edit and Delete links are push buttons with an underlined font, and each must also
    // carry an accessible name.
    for (const auto& [name, text] : {std::pair{"LabelServerAdd", "&Add"},
                                     {"LabelServerEdit", "&Edit"},
                                     {"LabelServerDelete", "&Delete"},
                                     {"LabelSiteAdd", "&Add"},
                                     {"LabelSiteEdit", "&Edit"},
                                     {"LabelDelete", "&Delete"}}) {
        auto* label = Find<QPushButton>(name);
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(label->text(), text);
        EXPECT_TRUE(label->font().underline());
        EXPECT_FALSE(label->accessibleName().isEmpty());
    }
    EXPECT_FALSE(Find<QToolButton>("sbHideToTray")->accessibleName().isEmpty());

    // Reads each title from the model's horizontal header, column by column.
    const auto headers = [&](const char* AView) {
        QStringList titles;
        QAbstractItemModel* model = Find<TRowTableView>(AView)->model();
        for (int i = 0; i < model->columnCount(); ++i)
            titles << model->headerData(i, Qt::Horizontal).toString();
        return titles;
    };
    EXPECT_EQ(headers("lvStatus"), QStringList({"Type", "Link", "Status", "Last check time",
                                                "Last success", "Next check time", "Downtime"}));
    EXPECT_EQ(headers("lvServers"),
              QStringList({"Host:port", "Check interval, minutes", "Login", "Password"}));
    EXPECT_EQ(headers("lvSites"), QStringList({"URL", "Check interval, minutes", "Code to check"}));
    EXPECT_EQ(Find<TRowTableView>("lvStatus")->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(Find<TRowTableView>("lvServers")->selectionMode(),
              QAbstractItemView::ExtendedSelection);

    // Menus and their items are flattened into one list, items indented by two spaces and
    // separators skipped, so one comparison checks both order and nesting.
    QStringList menus;
    for (QAction* menu : window.menuBar()->actions()) {
        menus << menu->text();
        for (QAction* item : menu->menu()->actions())
            if (!item->isSeparator())
                menus << "  " + item->text();
    }
    EXPECT_EQ(menus, QStringList({"&File", "  Hide to tray", "  &Exit", "&Settings", "  &Import",
                                  "  &Export", "  Use desktop notifications"}));
}

// Refresh now and Reboot follow the selection of a status row, from the first selection on.
TEST_F(MainWindowTest, ButtonsFollowTheSelectedRow) {
    // One server and one site give the two status rows the cases click: the server at row 0, the
    // site at row 1.
    WriteSettings(SettingsPath, {{Servers.URL("a")}}, {{Servers.Page(), true, 10, "Alpha"}});
    Open();
    ASSERT_TRUE(WaitIdle());
    auto* view = Find<TRowTableView>("lvStatus");
    auto* refresh = Find<QPushButton>("bbRefreshNow");
    auto* reboot = Find<QPushButton>("bbReboot");
    ASSERT_EQ(view->model()->rowCount(), 2);
    struct TCase {
        const char* Name;
        int Row; // -1: a click below the rows
        bool Refresh;
        bool Reboot;
    };
    // The cases run in order, each starting from the selection the previous one left; the last
    // checks that selecting again after clearing works as the first selection did.
    for (const TCase& c :
         {TCase{"site row", 1, true, false}, TCase{"server row", 0, true, true},
          TCase{"nothing", -1, false, false}, TCase{"site again", 1, true, false}}) {
        SCOPED_TRACE(c.Name);
        if (c.Row >= 0)
            ClickRow(view, c.Row);
        else // below the last row: the selection is cleared
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                              RowRect(view, 1).center() + QPoint(0, 40));
        // Refresh now is enabled for any selected row, Reboot only for a server row.
        EXPECT_EQ(refresh->isEnabled(), c.Refresh);
        EXPECT_EQ(reboot->isEnabled(), c.Reboot);
        // The count in the monitor's status table shows the view's selection reached the core, not
        // just the buttons.
        EXPECT_EQ(Window->Monitor().StatusTable().SelectedCount(), c.Row >= 0 ? 1 : 0);
    }
}

// Parameterised by skin name; TearDown sets Office2010Blue back so the tests after it run under
// that skin.
class RowColourTest : public MainWindowTest, public ::testing::WithParamInterface<QString> {
protected:
    void TearDown() override { Skins::SetActiveSkin(Skins::Office2010Blue); }
};

// Read from the painted view: green for a row that is well, red for a failed one, and neither
// for the selected row, under each skin.
TEST_P(RowColourTest, RowsAreGreenOrRedAndTheSelectedOneIsNeither) {
    WriteSettings(SettingsPath, {{Servers.URL("well")}, {Servers.URL("missing")}});
    TfmRemoteClientMain& window = Open();
    Skins::SetActiveSkin(GetParam());
    ASSERT_TRUE(WaitIdle());
    auto* view = Find<TRowTableView>("lvStatus");
    ASSERT_EQ(view->model()->rowCount(), 2);
    // The failing row is made so through the server: both start well, one is switched.
    Servers.Failing = true;
    // Only row 1 is selected for the refresh, so only its check runs while the server fails and
    // row 0 keeps its good status.
    view->selectionModel()->select(view->model()->index(1, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    window.Monitor().bbRefreshNowClick();
    ASSERT_TRUE(WaitIdle());
    // The selection is cleared and the server made well again without another refresh, so the
    // colours painted next come from the stored statuses.
    view->clearSelection();
    Servers.Failing = false;
    QApplication::processEvents();

    // The viewport is grabbed and a pixel 3 to the right of the row's left edge at its vertical
    // centre is read, i.e. the colour as painted rather than what the model reports.
    const auto colourOf = [&](int ARow) {
        const QImage image = view->viewport()->grab().toImage();
        const QRect row = RowRect(view, ARow);
        return image.pixelColor(row.left() + 3, row.center().y());
    };
    EXPECT_EQ(colourOf(0), QColor(0, 255, 0)) << colourOf(0).name().toStdString();
    EXPECT_EQ(colourOf(1), QColor(255, 0, 0)) << colourOf(1).name().toStdString();

    // After a real click row 1 must show the palette's Highlight, neither red nor green, while row
    // 0 stays green.
    ClickRow(view, 1);
    const QColor selected = colourOf(1);
    EXPECT_NE(selected, QColor(255, 0, 0));
    EXPECT_NE(selected, QColor(0, 255, 0));
    EXPECT_EQ(selected, view->palette().color(QPalette::Highlight))
        << selected.name().toStdString();
    EXPECT_EQ(colourOf(0), QColor(0, 255, 0));
}

INSTANTIATE_TEST_SUITE_P(BuiltInSkins, RowColourTest,
                         ::testing::Values(Skins::Office2010Blue, Skins::SnowLeopard),
                         [](const auto& info) {
                             // gtest parameter names may not contain spaces, so only the skin name
                             // up to its first space is used.
                             return info.param.split(QLatin1Char(' ')).first().toStdString();
                         });

// The tray follows the overall state 0 -> 1 -> 2 -> 1 with exactly one notification per change:
// information for 3 seconds, warning for 5, shown in the notification window.
TEST_F(MainWindowTest, TrayIconHintAndNotificationsFollowTheState) {
    WriteSettings(SettingsPath, {{Servers.URL("one")}, {Servers.URL("two")}});
    // Not started yet, so the tray can be checked before any state exists: the design icon at
    // index 0.
    TfmRemoteClientMain& window = Open(false);
    TTrayIconHost& tray = window.Tray();
    // Every NotificationShown signal is recorded; its arguments are the text, the seconds and the
    // type, read by position below.
    QSignalSpy shown(&tray, &TTrayIconHost::NotificationShown);
    EXPECT_TRUE(tray.ShowsDesignIcon());
    EXPECT_EQ(tray.IconIndex(), 0);
    window.Start();
    ASSERT_TRUE(WaitIdle());

    // Checks the icon index, that the drawn 16-pixel icon equals StateIcon of that index, the
    // total count of notifications, the last one's seconds and type, and the notification window's
    // countdown and title.
    const auto expectState = [&](int AIndex, int ANotifications, int ASeconds,
                                 TTrayNotifyType AType) {
        EXPECT_EQ(tray.IconIndex(), AIndex);
        EXPECT_FALSE(tray.ShowsDesignIcon());
        EXPECT_EQ(tray.TrayIcon().icon().pixmap(16).toImage(),
                  TTrayIconHost::StateIcon(AIndex).pixmap(16).toImage());
        ASSERT_EQ(shown.size(), ANotifications);
        EXPECT_EQ(shown.last().at(1).toInt(), ASeconds);
        EXPECT_EQ(shown.last().at(2).value<TTrayNotifyType>(), AType);
        TfmTrayNotification* notification = TrayNotificationWindow();
        ASSERT_NE(notification, nullptr);
        EXPECT_TRUE(notification->isVisible());
        EXPECT_EQ(notification->SecondsToHide(), ASeconds);
        EXPECT_EQ(notification->windowTitle(), QGuiApplication::applicationDisplayName());
    };
    const QString one = Servers.URL("one"), two = Servers.URL("two");
    // Both servers are well after the first checks: state 1 with one information notification of 3
    // seconds.
    expectState(1, 1, 3, TTrayNotifyType::bfInfo);
    // The hint ends every line with CRLF, while the tool tip uses LF between lines and no final
    // break.
    EXPECT_EQ(tray.Hint(), one + ": Status Ok\r\n" + two + ": Status Ok\r\n");
    EXPECT_EQ(tray.TrayIcon().toolTip(), one + ": Status Ok\n" + two + ": Status Ok");

    Servers.Failing = true;
    // Only row 0 is rechecked while failing, so the warning names only server one and the hint
    // lists only the failed server.
    window.Monitor().StatusTable().At(0)->SetSelected(true);
    window.Monitor().bbRefreshNowClick();
    ASSERT_TRUE(WaitIdle());
    expectState(2, 2, 5, TTrayNotifyType::bfWarning);
    EXPECT_EQ(shown.last().at(0).toString(), one + ": Check failed\r\n");
    EXPECT_EQ(tray.Hint(), one + ": Check failed\r\n");

    // The failing set grows while the state stays 2: the hint follows, nobody is notified.
    window.Monitor().StatusTable().At(1)->SetSelected(true);
    window.Monitor().bbRefreshNowClick();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(shown.size(), 2);
    EXPECT_EQ(tray.Hint(), one + ": Check failed\r\n" + two + ": Check failed\r\n");

    Servers.Failing = false;
    // Each row is refreshed on its own while the server is well; after both the state is back at 1
    // with a third, information notification.
    for (int row = 0; row < 2; ++row) {
        window.Monitor().StatusTable().At(row)->SetSelected(true);
        window.Monitor().bbRefreshNowClick();
        ASSERT_TRUE(WaitIdle());
    }
    expectState(1, 3, 3, TTrayNotifyType::bfInfo);
}

// Import and export through the real dialogs, answered as an operator would.
TEST_F(MainWindowTest, ImportAndExportThroughTheirDialogs) {
    WriteSettings(SettingsPath, {{Servers.URL("before"), false}});
    TfmRemoteClientMain& window = Open();
    const QString exported = Dir.filePath("exported.Parapet");
    QFile::copy(SettingsPath, Dir.filePath("unrelated")); // any file
    {
        QFile existing(exported);
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("old");
    }

    QStringList seen;
    // The handler for the overwrite question is queued inside the save dialog's handler, before
    // the file is chosen, since accepting the dialog opens the question at once.
    AnswerNextModal([&](QWidget* AModal) {
        auto* dialog = qobject_cast<QFileDialog*>(AModal);
        ASSERT_NE(dialog, nullptr);
        seen << dialog->windowTitle() << dialog->nameFilters() << dialog->defaultSuffix();
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        // The target exists: the dialog asks before overwriting.
        AnswerNextModal([&](QWidget* AQuestion) {
            auto* box = qobject_cast<QMessageBox*>(AQuestion);
            ASSERT_NE(box, nullptr);
            seen << QStringLiteral("asked");
            box->button(QMessageBox::Yes)->click();
        });
        ChooseFileAndAccept(dialog, exported);
    });
    // The action runs its dialog modally, so seen is complete once trigger returns.
    window.findChild<QAction*>(QStringLiteral("miExportSettings"))->trigger();
    // Title, both name filters and the default suffix of the save dialog, then the overwrite
    // question.
    EXPECT_EQ(seen, QStringList({"Export settings", "Settings (*.Parapet)", "All Files (*)",
                                 "Parapet", "asked"}));
    // The export is a byte copy of the current settings file.
    EXPECT_EQ(FileContent(exported), FileContent(SettingsPath));

    // An import replaces the settings with the chosen file; a name that does not exist is
    // refused by the dialog.
    const QString imported = Dir.filePath("other.Parapet");
    WriteSettings(imported, {{Servers.URL("imported")}, {Servers.URL("second")}});
    seen.clear();
    // The first choice names a file that does not exist, which the dialog refuses with a warning;
    // the real file is chosen afterwards while the same dialog is still open.
    AnswerNextModal([&](QWidget* AModal) {
        auto* dialog = qobject_cast<QFileDialog*>(AModal);
        ASSERT_NE(dialog, nullptr);
        seen << dialog->windowTitle();
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
        // The dialog is captured by value because the outer lambda's parameter is gone when this
        // handler runs.
        AnswerNextModal([&, dialog](QWidget* AWarning) {
            seen << QStringLiteral("refused");
            qobject_cast<QMessageBox*>(AWarning)->accept();
            // The zero timer lets the warning box close before the file is chosen again in the
            // dialog.
            QTimer::singleShot(0, dialog,
                               [dialog, &imported] { ChooseFileAndAccept(dialog, imported); });
        });
        ChooseFileAndAccept(dialog, Dir.filePath("no such file.Parapet"));
    });
    window.findChild<QAction*>(QStringLiteral("miImportSettings"))->trigger();
    EXPECT_EQ(seen, QStringList({"Import Settings", "refused"}));
    // After the import the settings file is the imported one, and both lists show its two servers.
    EXPECT_EQ(FileContent(SettingsPath), FileContent(imported));
    EXPECT_EQ(Find<TRowTableView>("lvServers")->model()->rowCount(), 2);
    EXPECT_EQ(Find<TRowTableView>("lvStatus")->model()->rowCount(), 2);
}

// What the core raises in a handler shows in the error box, and the window goes on.
TEST_F(MainWindowTest, AFailingImportShowsTheErrorBoxAndKeepsTheLists) {
    WriteSettings(SettingsPath, {{Servers.URL("kept"), false}});
    TfmRemoteClientMain& window = Open();
    const QString broken = Dir.filePath("broken.Parapet");
    WriteSettings(broken, {{Servers.URL("x"), false}});
    // A value that is not a number in the copy's first server is what makes its import fail in the
    // core.
    auto store = std::make_shared<TXMLOptions>(broken);
    store->SetValue(QStringLiteral("Servers/Server1/CheckIntervalMinutes"), QStringLiteral("x"));
    store->Save();

    QString message;
    AnswerNextModal([&](QWidget* AModal) {
        auto* dialog = qobject_cast<QFileDialog*>(AModal);
        ASSERT_NE(dialog, nullptr);
        // The error box is queued before the file is accepted; its text is kept to check that a
        // message was shown.
        AnswerNextModal([&](QWidget* ABox) {
            auto* box = qobject_cast<QMessageBox*>(ABox);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->icon(), QMessageBox::Critical);
            message = box->text();
            box->accept();
        });
        ChooseFileAndAccept(dialog, broken);
    });
    window.findChild<QAction*>(QStringLiteral("miImportSettings"))->trigger();
    EXPECT_FALSE(message.isEmpty());
    // After the box closes the window is still up and the list still holds the server from before
    // the import.
    EXPECT_TRUE(window.isVisible());
    ASSERT_EQ(window.Monitor().ServerList().Count(), 1);
    EXPECT_EQ(window.Monitor().ServerList().At(0)->Caption(), Servers.URL("kept"));
}

// Toggling a list check box changes the row only, never the settings or the file.
TEST_F(MainWindowTest, ListCheckBoxesChangeOnlyTheRow) {
    // The servers are written b then a; the list sorts them by caption, so row 0 is a.
    WriteSettings(SettingsPath, {{Servers.URL("b"), false}, {Servers.URL("a"), false}});
    TfmRemoteClientMain& window = Open();
    const QByteArray before = FileContent(SettingsPath);
    auto* view = Find<TRowTableView>("lvServers");
    ASSERT_EQ(view->model()->rowCount(), 2);
    EXPECT_EQ(view->model()->index(0, 0).data().toString(), Servers.URL("a")); // by caption
    // Checking through the model's check-state role marks the row only: the server stays inactive,
    // the file is unchanged and no status row appears.
    EXPECT_TRUE(
        view->model()->setData(view->model()->index(0, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_TRUE(window.Monitor().ServerList().At(0)->Checked());
    EXPECT_FALSE(window.Monitor().ServerList().At(0)->Object()->Active());
    EXPECT_EQ(FileContent(SettingsPath), before);
    EXPECT_EQ(window.Monitor().StatusTable().Count(), 0);
}

// The model follows its table with row moves, removals and insertions, never a reset: the
// selection and the current row stay on their rows across a re-sort.
TEST(RowTableModelTest, SelectionAndCurrentRowFollowTheirRowsAcrossChanges) {
    TRowTable<int> table(TRowTableBase::TSelectionMode::Multiple);
    // The ints only give each row a distinct object address.
    int objects[4] = {0, 1, 2, 3};
    const auto add = [&](const char* ACaption, int& AObject) {
        auto* row = table.AddRow();
        row->SetObject(&AObject);
        row->SetCaption(QLatin1String(ACaption));
        row->SetCells({QStringLiteral("cell of ") + QLatin1String(ACaption)});
        return row;
    };
    auto* b = add("b", objects[0]);
    add("c", objects[1]);
    auto* d = add("d", objects[2]);
    TRowTableModel model(table, {QStringLiteral("Name"), QStringLiteral("Cell")}, true);
    TRowTableView view;
    view.SetRowModel(&model, true);
    // Counts model resets, which must stay at zero through every change below.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    // Row 2 (d) is selected, and the current row is set to 0 (b) without touching the selection.
    view.selectionModel()->select(model.index(2, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view.selectionModel()->setCurrentIndex(model.index(0, 0), QItemSelectionModel::NoUpdate);
    EXPECT_TRUE(d->Selected());
    EXPECT_EQ(table.FocusedRow(), b);

    // The table keeps rows sorted by caption: after these renames and the new bb the order is a
    // (d), bb, c, e (b), so the selection must be at row 0 and the current row at 3.
    d->SetCaption(QStringLiteral("a")); // moves to the top
    b->SetCaption(QStringLiteral("e")); // moves to the end
    add("bb", objects[3]);
    EXPECT_EQ(model.rowCount(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(model.index(i, 0).data().toString(), table.At(i)->Caption());
    EXPECT_EQ(model.index(0, 1).data().toString(), "cell of d");
    EXPECT_EQ(view.selectionModel()->selectedRows(), QModelIndexList({model.index(0, 0)}));
    EXPECT_EQ(view.currentIndex().row(), 3);
    EXPECT_EQ(model.RowOf(view.currentIndex()), b);

    // Deleting the selected row leaves nothing selected, while the current row stays on b.
    table.DeleteRow(d);
    EXPECT_TRUE(view.selectionModel()->selectedRows().isEmpty());
    EXPECT_EQ(model.RowOf(view.currentIndex()), b);
    {
        // Clear and add happen inside one update scope; after it one row remains, the current
        // index is gone with b, and still no reset was sent.
        TRowTableUpdate update(table);
        table.Clear();
        add("x", objects[0]);
    }
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_FALSE(view.currentIndex().isValid());
    EXPECT_EQ(resets.size(), 0);
}

} // namespace

// Outside the anonymous namespace, but still on the same fixture.
TEST_F(MainWindowTest, UseDesktopNotificationsIsOffByDefaultAndKeptInTheSettingsFile) {
    WriteSettings(SettingsPath, {{Servers.URL("kept"), false}});
    Open();
    QAction* item = Find<QAction>("miUseDesktopNotifications");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), QStringLiteral("Use desktop notifications"));
    EXPECT_TRUE(item->isCheckable());
    EXPECT_FALSE(item->isChecked());

    // One trigger both checks the item and writes the key to the file at once.
    item->trigger();
    {
        const TXMLOptions file(SettingsPath);
        EXPECT_EQ(file.GetAsWideString(QStringLiteral("UseDesktopNotifications")),
                  QStringLiteral("True"));
        // Only that key was written: the item is still there.
        EXPECT_TRUE(FileContent(SettingsPath).contains(Servers.URL("kept").toUtf8()));
    }
    // The window is destroyed before a new one opens on the same file, so the checked state shown
    // next comes from the file; triggering again writes False.
    Window.reset();
    Open();
    item = Find<QAction>("miUseDesktopNotifications");
    EXPECT_TRUE(item->isChecked());
    item->trigger();
    EXPECT_EQ(TXMLOptions(SettingsPath).GetAsWideString(QStringLiteral("UseDesktopNotifications")),
              QStringLiteral("False"));
}
