// The settings pages: keys loaded with their defaults, saved in write order, and the remote
// page's own tools.
#include "client/ui/SettingsPages.h"
#include "client/core/Credentials.h"
#include "client/ui/FrRemote.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

// A settings file in a temporary folder, which is also the current folder while the test runs
// (the remote page writes "iphist.dat" there).
class PagesTest : public ::testing::Test {
protected:
    // The temporary folder is also the current folder, so the remote page's "iphist.dat" lands in
    // it.
    void SetUp() override {
        ASSERT_TRUE(Folder.isValid());
        PreviousFolder = QDir::currentPath();
        QDir::setCurrent(Folder.path());
    }
    void TearDown() override { QDir::setCurrent(PreviousFolder); }

    QString FilePath() const { return Folder.filePath(QStringLiteral("HarrowfieldVigilon.ini")); }
    // Opening write-only truncates, so each call replaces the previous contents; the file is
    // closed when it goes out of scope.
    void WriteFile(const QByteArray& AText) {
        QFile file(FilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(AText);
    }
    template <typename T> T* Control(QWidget* APage, const char* AName) {
        T* control = APage->findChild<T*>(QString::fromLatin1(AName));
        EXPECT_NE(control, nullptr) << AName;
        return control;
    }

    QTemporaryDir Folder;
    QString PreviousFolder;
};

// Only words count as booleans, in any case, so "1" falls back to false; a port in hexadecimal or
// letters falls back to 3745, while -5 is taken; booleans save as "True" or "False" and the port
// in decimal.
TEST_F(PagesTest, RemotePageReadsValuesAsTheStoreDoesAndSavesThemInWriteOrder) {
    struct Case {
        const char* Name;
        QByteArray File;
        bool Enabled;
        int Port;
        QString SavedEnabled;
    };
    const Case cases[] = {
        {"capital TRUE", "[Remote]\nEnabled=TRUE\n", true, 3745, "True"},
        {"1 is no boolean", "[Remote]\nEnabled=1\n", false, 3745, "False"},
        {"hexadecimal 0x", "[Remote]\nPort=0xEA1\n", false, 3745, "False"},
        {"hexadecimal $", "[Remote]\nPort=$0EA1\n", false, 3745, "False"},
        {"letters", "[Remote]\nPort=abc\n", false, 3745, "False"},
        {"negative", "[Remote]\nPort=-5\n", false, -5, "False"},
    };
    for (const Case& c : cases) {
        WriteFile(c.File);
        // Each case reads its freshly written file into a new store and a new page.
        TMemIniFile options(FilePath());
        TFrRemote page;
        page.Load(options);
        EXPECT_EQ(Control<QCheckBox>(&page, "cbEnableRemoteControl")->isChecked(), c.Enabled)
            << c.Name;
        EXPECT_EQ(Control<QSpinBox>(&page, "editPort")->value(), c.Port) << c.Name;
        page.Save(options);
        EXPECT_EQ(options.ReadString("Remote", "Enabled", "absent"), c.SavedEnabled) << c.Name;
        EXPECT_EQ(options.ReadString("Remote", "Port", "absent"), QString::number(c.Port))
            << c.Name << ": the port is saved in decimal";
    }
}

// Login is present but empty and stays empty, while the missing password is generated with 8 to 11
// characters; the leading comment line does not appear in the saved text.
TEST_F(PagesTest, RemotePageGeneratesMissingCredentialsButKeepsAPresentEmptyOne) {
    WriteFile("; a comment\n[Remote]\nLogin=\n");
    TMemIniFile options(FilePath());
    TFrRemote page;
    page.Load(options);
    EXPECT_EQ(Control<QLineEdit>(&page, "EditUserName")->text(), QString());
    const QString password = Control<QLineEdit>(&page, "EditPassword")->text();
    EXPECT_GE(password.size(), 8);
    EXPECT_LE(password.size(), 11);
    page.Save(options);
    // New keys are appended in write order after the one present.
    EXPECT_EQ(options.Text(), QStringLiteral("[Remote]\nLogin=\nEnabled=False\nPort=3745\n"
                                             "Password=%1\nPagesFolder=pages\\\nUseSSL=True\n"
                                             "RootCertFile=cert.pem\nCertFile=ssllocalhost.cer\n"
                                             "KeyFile=ssllocalhost.key\n\n")
                                  .arg(password));
}

// Both pages use the [Memory] section; with no file they load their defaults, and the overflow
// page is saved first, so its keys come before InitialReserveBytes.
TEST_F(PagesTest, MemoryPagesShareTheirSectionAndSaveTheMinimumForTextThatIsNoNumber) {
    TMemIniFile options(FilePath());
    TFrServiceStart serviceStart;
    TFrMemoryOverflow overflow;
    serviceStart.Load(options);
    overflow.Load(options);
    EXPECT_EQ(Control<QSpinBox>(&serviceStart, "editInitialAllocate")->value(), 10240000);
    auto* bytes = Control<QSpinBox>(&overflow, "editBytesToCheck");
    EXPECT_EQ(bytes->value(), 1024000);
    EXPECT_EQ(bytes->maximum(), 2000000000);
    EXPECT_EQ(bytes->singleStep(), 65536);
    EXPECT_EQ(Control<QSpinBox>(&overflow, "editCheckIntervalMSec")->singleStep(), 1000);

    // The user empties the box: no number, so the minimum is saved.
    bytes->setFocus();
    bytes->selectAll();
    // After selecting all, Delete leaves the box empty, which is no number, so the saved value is
    // the minimum 0.
    QTest::keyClick(bytes, Qt::Key_Delete);
    overflow.Save(options);
    serviceStart.Save(options);
    EXPECT_EQ(options.Text(), QStringLiteral("[Memory]\nRebootOnOverflowEnabled=False\n"
                                             "CheckBytes=0\nCheckIntervalMSec=30000\n"
                                             "InitialReserveBytes=10240000\n\n"));
}

// The lowercase "true" is read as checked; the other section survives the save, and each section
// is followed by a blank line.
TEST_F(PagesTest, BehaviourPageTogglesItsOneKey) {
    WriteFile("[Behaviour]\nDisableShutdown=true\n[Other]\nKey=kept\n");
    TMemIniFile options(FilePath());
    TFrBehaviour page;
    page.Load(options);
    auto* box = Control<QCheckBox>(&page, "cbDisableShutdown");
    EXPECT_TRUE(box->isChecked());
    box->setChecked(false);
    page.Save(options);
    EXPECT_EQ(options.Text(),
              QStringLiteral("[Behaviour]\nDisableShutdown=False\n\n[Other]\nKey=kept\n\n"));
}

// Each generate click must replace the text with 8 to 11 characters, all from the alphabet of that
// button.
TEST_F(PagesTest, GenerateButtonsPutNewTextsFromTheirAlphabets) {
    TMemIniFile options(FilePath());
    TFrRemote page;
    page.Load(options);
    struct Case {
        const char* Button;
        const char* Edit;
        const QString& Alphabet;
    };
    const Case cases[] = {{"bbGenerateUserName", "EditUserName", UserNameAlphabet},
                          {"bbGeneratePassword", "EditPassword", PasswordAlphabet}};
    for (const Case& c : cases) {
        auto* edit = Control<QLineEdit>(&page, c.Edit);
        const QString before = edit->text();
        QTest::mouseClick(Control<QPushButton>(&page, c.Button), Qt::LeftButton);
        const QString after = edit->text();
        EXPECT_NE(after, before) << c.Button;
        EXPECT_GE(after.size(), 8);
        EXPECT_LE(after.size(), 11);
        for (QChar character : after)
            EXPECT_TRUE(c.Alphabet.contains(character)) << c.Button;
    }
}

// The scheme follows the SSL flag, and an empty host still yields the scheme and port.
TEST_F(PagesTest, ManagementLinkFollowsPortAndSchemeAndIsCopied) {
    EXPECT_EQ(FormatManagementLink(QString(), 3745, true), QStringLiteral("https://:3745"));
    EXPECT_EQ(FormatManagementLink(QStringLiteral("10.0.0.5"), 80, false),
              QStringLiteral("http://10.0.0.5:80"));

    TMemIniFile options(FilePath());
    TFrRemote page;
    // The page is shown so that the later visibility check of the link means something.
    page.show();
    page.Load(options);
    const QString host = FirstLocalAddress();
    auto* link = Control<QPushButton>(&page, "LabelManagementLink");
    EXPECT_EQ(link->text(),
              QStringLiteral("IP Link: https://%1:3745 (copy into clipboard)").arg(host));
    Control<QSpinBox>(&page, "editPort")->setValue(8080);
    // "Use SSL" alone changes the link on screen too.
    Control<QCheckBox>(&page, "cbUseSSL")->setChecked(false);
    EXPECT_EQ(link->text(),
              QStringLiteral("IP Link: http://%1:8080 (copy into clipboard)").arg(host));

    // Clicking copies the bare link, without the caption around it; the click returns only after
    // the label's blink, when it must be visible again.
    QTest::mouseClick(link, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("http://%1:8080").arg(host));
    EXPECT_TRUE(link->isVisible()) << "the label shows again after its blink";
}

// The choosers are replaced by lambdas, so no dialog opens; the file chooser returns whatever
// answer holds at the time.
TEST_F(PagesTest, BrowseButtonsFillTheirOwnBoxesAndACancelChangesNothing) {
    TMemIniFile options(FilePath());
    auto page = std::make_unique<TFrRemote>();
    page->Load(options);
    QString answer;
    page->FileChooser = [&](QWidget*) { return answer; };
    page->FolderChooser = [](QWidget*) { return QStringLiteral("/srv/pages"); };
    const std::pair<const char*, const char*> rows[] = {
        {"bbRootCertFileBrowse", "editRootCertFile"},
        {"bbCertFileBrowse", "editCertFile"},
        {"bbKeyFileBrowse", "editKeyFile"},
    };
    for (const auto& [button, edit] : rows) {
        answer = QStringLiteral("/etc/ssl/%1").arg(QString::fromLatin1(edit));
        QTest::mouseClick(Control<QPushButton>(page.get(), button), Qt::LeftButton);
        for (const auto& [otherButton, otherEdit] : rows) {
            const QString text = Control<QLineEdit>(page.get(), otherEdit)->text();
            // Only the clicked row's box may hold the answer; the other boxes must differ from it.
            EXPECT_EQ(text == answer, otherEdit == edit) << button << " -> " << otherEdit;
        }
    }
    QTest::mouseClick(Control<QPushButton>(page.get(), "bbTemplatesFolderBrowse"), Qt::LeftButton);
    EXPECT_EQ(Control<QLineEdit>(page.get(), "editPagesFolder")->text(),
              QStringLiteral("/srv/pages"));
    // An empty answer acts as a cancelled dialog and must leave the certificate box as it was.
    answer.clear();
    QTest::mouseClick(Control<QPushButton>(page.get(), "bbCertFileBrowse"), Qt::LeftButton);
    EXPECT_EQ(Control<QLineEdit>(page.get(), "editCertFile")->text(),
              QStringLiteral("/etc/ssl/editCertFile"));

    // The address history is written when the page goes.
    page->GetManagementLink();
    page.reset();
    QFile history(QStringLiteral("iphist.dat"));
    ASSERT_TRUE(history.open(QIODevice::ReadOnly));
    const QString host = FirstLocalAddress();
    EXPECT_EQ(QString::fromLatin1(history.readAll()), host.isEmpty() ? QString() : host + u'\n');
}

} // namespace
