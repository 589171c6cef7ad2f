// Translating a real widget tree (a window with nested controls and a menu with actions) from a
// language file, and restoring its designed values with the neutral language.
#include "common/LangTools.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// Q_OBJECT gives the class a meta-object carrying its class name, which the language file uses as
// Form ID and root element while the object name set below differs; it also requires the .moc file
// included at the end. The check box sits inside the panel and the menus hold actions and a
// sub-menu, so translation must reach nested objects of each kind.
class TfmLangTest : public QWidget {
    Q_OBJECT
public:
    TfmLangTest() {
        setObjectName(QStringLiteral("fmLangTest"));
        setWindowTitle(QStringLiteral("Settings"));
        auto* layout = new QVBoxLayout(this);
        Label1 = Add<QLabel>(this, "Label1", QStringLiteral("Name"));
        bbClose = Add<QPushButton>(this, "bbClose", QStringLiteral("Close"));
        // The designed minimum width is the base that the language file's signed offsets apply to.
        bbClose->setMinimumWidth(100);
        pnlBottom = Add<QFrame>(this, "pnlBottom");
        cbActive = Add<QCheckBox>(pnlBottom, "cbActive", QStringLiteral("Active"));
        layout->addWidget(Label1);
        layout->addWidget(bbClose);
        layout->addWidget(pnlBottom);

        miFile = Add<QMenu>(this, "miFile");
        miFile->setTitle(QStringLiteral("File"));
        miOpen = miFile->addAction(QStringLiteral("Open"));
        miOpen->setObjectName(QStringLiteral("miOpen"));
        miRecent = Add<QMenu>(miFile, "miRecent");
        miRecent->setTitle(QStringLiteral("Recent"));
        miFile->addMenu(miRecent);
        miRecent1 = miRecent->addAction(QStringLiteral("First"));
        miRecent1->setObjectName(QStringLiteral("miRecent1"));
    }

    // The requires-expression compiles the setText call only for types that have one, so QFrame
    // and QMenu get just their parent and name.
    template <class T> static T* Add(QWidget* AParent, const char* AName, QString AText = {}) {
        auto* widget = new T(AParent);
        widget->setObjectName(QString::fromUtf8(AName));
        if constexpr (requires { widget->setText(AText); })
            widget->setText(AText);
        return widget;
    }

    QLabel* Label1;
    QPushButton* bbClose;
    QFrame* pnlBottom;
    QCheckBox* cbActive;
    QMenu* miFile;
    QAction* miOpen;
    QMenu* miRecent;
    QAction* miRecent1;
};

// Every translated value of the window in one record; the defaulted == compares all fields, so one
// EXPECT_EQ covers the whole window.
struct TWindowTexts {
    QString Title, Label, Close, Active, File, Open, Recent, Recent1;
    int CloseMinimumWidth;
    bool operator==(const TWindowTexts&) const = default;
};

// Google Test calls this to print a record on failure, as its fields joined by '|'.
void PrintTo(const TWindowTexts& A, std::ostream* AOut) {
    *AOut << qPrintable(QStringList({A.Title, A.Label, A.Close, A.Active, A.File, A.Open, A.Recent,
                                     A.Recent1, QString::number(A.CloseMinimumWidth)})
                            .join(u'|'));
}

// Menus are read by title and actions by text, matching the properties the language file sets on
// them.
TWindowTexts TextsOf(const TfmLangTest& AWindow) {
    return {AWindow.windowTitle(),     AWindow.Label1->text(),    AWindow.bbClose->text(),
            AWindow.cbActive->text(),  AWindow.miFile->title(),   AWindow.miOpen->text(),
            AWindow.miRecent->title(), AWindow.miRecent1->text(), AWindow.bbClose->minimumWidth()};
}

const TWindowTexts Designed{"Settings", "Name",   "Close", "Active", "File",
                            "Open",     "Recent", "First", 100};

class LangToolsWidgets : public ::testing::Test {
protected:
    // Releasing and creating the locale manager gives each test a fresh one, so neither a loaded
    // language nor remembered designed values leak in from another test.
    void SetUp() override {
        ASSERT_TRUE(FDir.isValid());
        ReleaseLocaleManager();
        LocaleManager();
    }
    void TearDown() override { ReleaseLocaleManager(); }

    // Wraps the given component elements in a complete language file; EXPECT rather than ASSERT,
    // since ASSERT macros can only be used in functions returning void.
    QString WriteLanguage(const QString& AName, const QByteArray& AComponents) {
        const QString path = FDir.filePath(AName);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<LanguageData NativeName=\"Deutsch\">\n"
                   "  <Strings><s ID=\"UMessageDialogFM_Close\">Schließen</s></Strings>\n"
                   "  <Components>\n" +
                   AComponents + "\n  </Components>\n</LanguageData>\n");
        return path;
    }

    QTemporaryDir FDir;
};

// Names are matched without regard to case; a control nested in a panel is found from the root
// element; a menu's actions and sub-menus are found below its element; unknown names and
// properties are ignored.
const QByteArray German = R"(
    <Form ID="TfmLangTest">
      <TfmLangTest windowTitle="Einstellungen">
        <label1 text="Name:"/>
        <bbClose Text="Schließen" minimumWidth="+20" NoSuchProperty="1"/>
        <cbActive text="Aktiv"/>
        <miFile title="Datei">
          <miOpen text="Öffnen"/>
          <MIRECENT title="Zuletzt"><miRecent1 text="Erste"/></MIRECENT>
        </miFile>
        <NoSuchControl text="nichts"/>
      </TfmLangTest>
    </Form>)";

// The minimum width is the designed 100 plus the file's "+20".
const TWindowTexts GermanTexts{"Einstellungen", "Name:",   "Schließen", "Aktiv", "Datei",
                               "Öffnen",        "Zuletzt", "Erste",     120};

TEST_F(LangToolsWidgets, WindowIsTranslatedFromFileAndRestoredToItsDesign) {
    TfmLangTest window;
    // Not translated before the neutral language is loaded, to show that translating an untouched
    // window keeps it at its design.
    TfmLangTest untouched;
    LocaleManager().LoadLocale(WriteLanguage(QStringLiteral("de.xml"), German));
    CurrentLocale().TranslateComponent(&window);
    EXPECT_EQ(TextsOf(window), GermanTexts);
    // Translating again changes nothing: offsets are taken from the designed value.
    CurrentLocale().TranslateComponent(&window);
    EXPECT_EQ(TextsOf(window), GermanTexts);

    // Loading the default language and translating again puts back the values the window had
    // before its first translation.
    LocaleManager().LoadDefaultLocale();
    CurrentLocale().TranslateComponent(&window);
    CurrentLocale().TranslateComponent(&untouched);
    EXPECT_EQ(TextsOf(window), Designed);
    EXPECT_EQ(TextsOf(untouched), Designed);
}

TEST_F(LangToolsWidgets, SecondFileChangesOnlyWhatItNamesAndNeutralRestoresBoth) {
    TfmLangTest window;
    LocaleManager().LoadLocale(WriteLanguage(QStringLiteral("de.xml"), German));
    CurrentLocale().TranslateComponent(&window);
    // This file names only bbClose's minimum width, so every text keeps its German value.
    LocaleManager().LoadLocale(WriteLanguage(
        QStringLiteral("fr.xml"),
        R"(<Form ID="TfmLangTest"><TfmLangTest><bbClose minimumWidth="-10"/></TfmLangTest></Form>)"));
    CurrentLocale().TranslateComponent(&window);
    TWindowTexts expected = GermanTexts;
    // The offset applies to the designed 100, not to the German 120, which gives 90 rather than
    // 110.
    expected.CloseMinimumWidth = 90;
    EXPECT_EQ(TextsOf(window), expected);

    LocaleManager().LoadDefaultLocale();
    CurrentLocale().TranslateComponent(&window);
    EXPECT_EQ(TextsOf(window), Designed);
}

TEST_F(LangToolsWidgets, DestroyedWindowLeavesNothingRemembered) {
    LocaleManager().LoadLocale(WriteLanguage(QStringLiteral("de.xml"), German));
    {
        TfmLangTest window;
        CurrentLocale().TranslateComponent(&window);
        // While the window lives, its designed values are held in the neutral cache.
        EXPECT_GT(LocaleManager().NeutralLocaleDataCache().ComponentCount(), 5);
    }
    // Destroying the window empties the cache, so nothing is kept for an object that no longer
    // exists.
    EXPECT_TRUE(LocaleManager().NeutralLocaleDataCache().IsEmpty());
}

} // namespace

#include "LangToolsWidgetsTest.moc"
