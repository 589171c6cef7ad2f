/*
 * Tests LangTools: loading an XML language file into the locale manager, translating strings by
 * ID, and applying component entries to QObject properties through Qt's meta-object system. The
 * neutral language restores designed values held in a cache. TPropertyProbe exposes a property of
 * each settable kind, plus read-only and object ones, and records the notices a translation sends.
 * The fixture releases and recreates the manager around each test, so no language or cache carries
 * over. Files go to a temporary folder, and errors are read back through FailureOf.
 */
#include "common/LangTools.h"
#include "common/HashedStringList.h"

#include <QFile>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

namespace {

// A component with one property of every kind a language file can set.
class TPropertyProbe : public QObject, public ILanguageTranslationAware {
    Q_OBJECT
public:
    // Q_ENUM lets the text form be a key name, as Align="alClient" below.
    enum TAlign { alNone, alTop, alClient };
    Q_ENUM(TAlign)
    enum TStyle { fsBold = 1, fsItalic = 2, fsUnderline = 4 };
    Q_DECLARE_FLAGS(TStyles, TStyle)
    Q_FLAG(TStyles)

    Q_PROPERTY(int Width MEMBER FWidth)
    Q_PROPERTY(uint Tag MEMBER FTag)
    Q_PROPERTY(QString Caption MEMBER FCaption)
    Q_PROPERTY(bool Active MEMBER FActive)
    Q_PROPERTY(double Ratio MEMBER FRatio)
    Q_PROPERTY(TAlign Align MEMBER FAlign)
    Q_PROPERTY(TStyles Styles READ Styles WRITE SetStyles)
    Q_PROPERTY(QStringList Lines MEMBER FLines)
    Q_PROPERTY(QVariantList Columns MEMBER FColumns)
    Q_PROPERTY(QObject* Buddy MEMBER FBuddy)
    Q_PROPERTY(int Height READ Height)

public:
    explicit TPropertyProbe(const QString& AName, QObject* AParent = nullptr) : QObject(AParent) {
        setObjectName(AName);
    }
    int Height() const { return 7; }
    TStyles Styles() const { return FStyles; }
    void SetStyles(TStyles AStyles) { FStyles = AStyles; }
    void BeforeTranslation() override { FNotices << QStringLiteral("before"); }
    void AfterTranslation() override { FNotices << QStringLiteral("after"); }

    // The initial values act as the designed values the neutral language restores.
    int FWidth = 100;
    uint FTag = 3;
    QString FCaption = QStringLiteral("Designed");
    bool FActive = false;
    double FRatio = 0.5;
    TAlign FAlign = alNone;
    TStyles FStyles = fsBold;
    QStringList FLines = {QStringLiteral("one"), QStringLiteral("two")};
    QVariantList FColumns = {1, 2};
    QObject* FBuddy = nullptr;
    // Notices are appended in the order they arrive.
    QStringList FNotices;
};

// Each test starts with a fresh manager and the neutral language current.
class LangTools : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FDir.isValid());
        // Releasing first means state left by an earlier test cannot reach this one.
        ReleaseLocaleManager();
        LocaleManager();
    }
    void TearDown() override { ReleaseLocaleManager(); }

    QString WriteFile(const QString& AName, const QByteArray& AContent) {
        const QString path = FDir.filePath(AName);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The file closes when QFile leaves scope, before the path is handed on.
        file.write(AContent);
        return path;
    }

    // A language file with the given string entries and component entries.
    QString WriteLanguage(const QByteArray& AStrings, const QByteArray& AComponents) {
        // Every call writes the same name, so a second call in one test replaces the first file.
        return WriteFile(QStringLiteral("lang.xml"),
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                         "<LanguageData NativeName=\"Deutsch\"><Strings>" +
                             AStrings + "</Strings><Components>" + AComponents +
                             "</Components></LanguageData>");
    }

    // Applies one component element to AComponent.
    static void Apply(const char* AElement, QObject* AComponent) {
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(AElement));
        // Applies the root element directly, with no file or locale involved, so a test sees only
        // the attribute handling.
        ApplyComponentNode(document.document_element(), AComponent);
    }

    QTemporaryDir FDir;
};

// The message of the exception ABody raises, or "" when it raises none.
template <class Body> QString FailureOf(Body ABody) {
    try {
        ABody();
    } catch (const Exception& e) {
        return e.Message();
    }
    return {};
}

// Messages end with a source path and line, so only their start is compared.
MATCHER_P(StartsWith, prefix, "") {
    return arg.startsWith(prefix);
}

TEST_F(LangTools, NeutralLanguageReturnsDefaultsTrimmedAtTheEnd) {
    TCustomLocaleData& locale = CurrentLocale();
    EXPECT_EQ(
        locale.TranslateString(QStringLiteral("UMessageDialogFM_Close"), QStringLiteral("Close")),
        QStringLiteral("Close"));
    // Only trailing whitespace is cut; the leading spaces stay.
    EXPECT_EQ(locale.TranslateString(QStringLiteral("X_Y"), QStringLiteral("  Text \t\r\n ")),
              QStringLiteral("  Text"));
    // The byte variant trims the same way and passes non-ASCII bytes through.
    EXPECT_EQ(locale.TranslateAnsiString(QStringLiteral("X_Y"), QByteArray("Grüße  ")),
              QByteArray("Grüße"));
    EXPECT_THAT(FailureOf([&] { locale.TranslateString(QString(), QStringLiteral("x")); }),
                StartsWith(QStringLiteral("ID is empty (common/LangTools.cpp, line ")));
}

TEST_F(LangTools, FileStringsAreFoundWithoutCaseAndTheLaterEntryWins) {
    LocaleManager().LoadLocale(
        WriteLanguage("<s ID=\"UMessageDialogFM_Close\">Schließen </s>"
                      "<s ID=\"Dup_Key\">first</s><s ID=\"DUP_KEY\">second</s>"
                      "<s ID=\"Cdata_Key\"><![CDATA[cdata]]></s>"
                      "<s ID=\"Nested_Key\">a<b/>c</s>",
                      ""));
    TCustomLocaleData& locale = CurrentLocale();
    const auto text = [&](const char* AID) {
        return locale.TranslateString(QString::fromUtf8(AID), QStringLiteral("default"));
    };
    // The ID matches without case, and the file's trailing space is trimmed like a default's.
    EXPECT_EQ(text("umessagedialogfm_close"), QStringLiteral("Schließen"));
    // The two IDs differ only in case; the later entry wins.
    EXPECT_EQ(text("dup_key"), QStringLiteral("second"));
    EXPECT_EQ(text("Missing_Key"), QStringLiteral("default"));
    // Only elements holding one text node are texts.
    EXPECT_EQ(text("Cdata_Key"), QStringLiteral("default"));
    EXPECT_EQ(text("Nested_Key"), QStringLiteral("default"));
    QObject component;
    EXPECT_THAT(FailureOf([&] { locale.TranslateComponent(QString(), &component); }),
                StartsWith(QStringLiteral("ID is empty (")));
}

TEST_F(LangTools, BrokenLanguageFilesFailWithTheirMessageAndLeaveNoLanguage) {
    struct TCase {
        const char* Content;
        const char* Message;
    };
    // Each content must fail to load with a message starting as given; the last is malformed XML,
    // reported by the reader.
    const TCase cases[] = {
        {"<!-- nothing -->", "Document Root is empty ("},
        {"<Language><Strings/><Components/></Language>", "Wrong XML Language File ("},
        {"<LanguageData><Components/></LanguageData>", "No Strings element ("},
        {"<LanguageData><Strings/></LanguageData>", "No Components element ("},
        {"<LanguageData><Strings/><Components><C ID=\"TfmA\"><TfmA/><TfmB/></C></Components>"
         "</LanguageData>",
         "Only one node can be child ("},
        {"<LanguageData><Strings><s>text</s></Strings><Components/></LanguageData>",
         "Element \"s\" has no \"ID\" attribute"},
        {"<LanguageData><Strings></LanguageData>", "Error reading "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Content);
        const QString path = WriteFile(QStringLiteral("broken.xml"), c.Content);
        EXPECT_THAT(FailureOf([&] { LocaleManager().LoadLocale(path); }),
                    StartsWith(QString::fromUtf8(c.Message)));
        // After any failed load no language is current, not even the neutral one.
        EXPECT_THAT(FailureOf([] { CurrentLocale(); }),
                    StartsWith(QStringLiteral("No Locale loaded yet (")));
    }
}

TEST_F(LangTools, ComponentEntryWithoutChildIsSkippedAndNamespacesAreIgnored) {
    // Namespace prefixes are ignored, Components may come before Strings, and an empty C element
    // is skipped.
    LocaleManager().LoadLocale(WriteFile(
        QStringLiteral("ns.xml"),
        "<l:LanguageData xmlns:l=\"urn:lang\"><l:Components><l:C/>"
        "<l:C l:ID=\"TPropertyProbe\"><l:TPropertyProbe l:Caption=\"Titel\"/></l:C>"
        "</l:Components><l:Strings><l:s l:ID=\"A_B\">ab</l:s></l:Strings></l:LanguageData>"));
    TPropertyProbe probe(QStringLiteral("probe"));
    // The entry ID is the class name, TPropertyProbe, not the object name "probe".
    CurrentLocale().TranslateComponent(&probe);
    EXPECT_EQ(probe.FCaption, QStringLiteral("Titel"));
    EXPECT_EQ(CurrentLocale().TranslateString(QStringLiteral("A_B"), QString()),
              QStringLiteral("ab"));
}

TEST_F(LangTools, LoadLocaleSwitchesLanguagesAndListsEachFileOnce) {
    const QString path = WriteLanguage("<s ID=\"A_B\">file</s>", "");
    LocaleManager().LoadLocale(path);
    // Loading one path twice lists it once in PossibleLanguageFiles.
    LocaleManager().LoadLocale(path);
    EXPECT_EQ(CurrentLocale().TranslateString(QStringLiteral("A_B"), QStringLiteral("neutral")),
              QStringLiteral("file"));
    ASSERT_EQ(LocaleManager().PossibleLanguageFiles().Count(), 1);
    EXPECT_EQ(LocaleManager().PossibleLanguageFiles().Get(0), path);

    // An empty path selects the neutral language.
    LocaleManager().LoadLocale(QString());
    EXPECT_EQ(CurrentLocale().TranslateString(QStringLiteral("A_B"), QStringLiteral("neutral")),
              QStringLiteral("neutral"));

    // A missing file raises nothing here, but leaves no language current until LoadDefaultLocale.
    LocaleManager().LoadLocale(FDir.filePath(QStringLiteral("missing.xml")));
    EXPECT_THAT(FailureOf([] { CurrentLocale(); }),
                StartsWith(QStringLiteral("No Locale loaded yet (common/LangTools.cpp, line ")));
    LocaleManager().LoadDefaultLocale();
    EXPECT_NO_THROW(CurrentLocale());
}

TEST_F(LangTools, ReadNativeNameLeavesTheCurrentLanguageAlone) {
    const QString good = WriteLanguage("<s ID=\"A_B\">file</s>", "");
    // Only the root's NativeName is read; the strings are not loaded.
    EXPECT_EQ(LocaleManager().ReadNativeName(good), QStringLiteral("Deutsch"));
    EXPECT_EQ(CurrentLocale().TranslateString(QStringLiteral("A_B"), QStringLiteral("neutral")),
              QStringLiteral("neutral"));

    const QString wrongRoot = WriteFile(QStringLiteral("root.xml"), "<Other NativeName=\"x\"/>");
    EXPECT_THAT(FailureOf([&] { LocaleManager().ReadNativeName(wrongRoot); }),
                StartsWith(QStringLiteral("Wrong document element in ") + wrongRoot + " ("));
    const QString noName = WriteFile(QStringLiteral("noname.xml"), "<LanguageData/>");
    EXPECT_THAT(FailureOf([&] { LocaleManager().ReadNativeName(noName); }),
                StartsWith(QStringLiteral("No language name defined in ") + noName + " ("));
}

TEST_F(LangTools, IntegerValuesAndOffsetsAlwaysStartFromTheDesignedValue) {
    struct TCase {
        const char* Value;
        int Expected;
    };
    // "+20" and "-5" are offsets from the designed 100, giving 120 and 95; plain numbers replace
    // it.
    const TCase cases[] = {{"+20", 120}, {"-5", 95}, {"250", 250}, {"100", 100}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Value);
        TPropertyProbe probe(QStringLiteral("probe"));
        // Applied twice: an offset is never taken from the current value.
        ApplyProperty(&probe, QStringLiteral("width"), QString::fromUtf8(c.Value));
        ApplyProperty(&probe, QStringLiteral("WIDTH"), QString::fromUtf8(c.Value));
        EXPECT_EQ(probe.FWidth, c.Expected);
    }
    TPropertyProbe probe(QStringLiteral("probe"));
    EXPECT_THAT(FailureOf([&] { ApplyProperty(&probe, QStringLiteral("Width"), "wide"); }),
                StartsWith(QStringLiteral("\"wide\" is not a valid value for property Width")));
    // "-5" is refused for the unsigned Tag, and its value stays 3.
    EXPECT_THAT(FailureOf([&] { ApplyProperty(&probe, QStringLiteral("Tag"), "-5"); }),
                StartsWith(QStringLiteral("\"-5\" is not a valid value for property Tag")));
    EXPECT_EQ(probe.FTag, 3u);
}

TEST_F(LangTools, OtherPropertiesTakeTheirTextForm) {
    TPropertyProbe probe(QStringLiteral("probe"));
    // Lines splits on both CRLF and LF. Columns and an unknown attribute are passed over without
    // error, leaving Columns unchanged.
    Apply("<P Caption=\"Titel\" Active=\"True\" Ratio=\"1.25\" Align=\"alClient\""
          " Styles=\"fsItalic|fsUnderline\" Lines=\"eins&#13;&#10;zwei&#10;drei\""
          " Columns=\"ignored\" NoSuchProperty=\"x\"/>",
          &probe);
    EXPECT_EQ(probe.FCaption, QStringLiteral("Titel"));
    EXPECT_TRUE(probe.FActive);
    EXPECT_DOUBLE_EQ(probe.FRatio, 1.25);
    EXPECT_EQ(probe.FAlign, TPropertyProbe::alClient);
    EXPECT_EQ(probe.FStyles,
              TPropertyProbe::TStyles(TPropertyProbe::fsItalic) | TPropertyProbe::fsUnderline);
    EXPECT_EQ(probe.FLines, QStringList({"eins", "zwei", "drei"}));
    EXPECT_EQ(probe.FColumns, QVariantList({1, 2}));

    struct TCase {
        const char* Property;
        const char* Value;
        const char* Message;
    };
    const TCase failures[] = {
        {"Active", "yes", "\"yes\" is not a valid value for property Active"},
        {"Align", "alBottom", "\"alBottom\" is not a valid value for property Align"},
        {"Ratio", "1,5x", "\"1,5x\" is not a valid value for property Ratio"},
        {"Buddy", "x", "Unknown property type: QObject (name Buddy)"},
        {"Height", "9", "Property Height of TPropertyProbe \"probe\" is read-only"},
    };
    for (const TCase& c : failures) {
        SCOPED_TRACE(c.Property);
        EXPECT_THAT(FailureOf([&] {
                        ApplyProperty(&probe, QString::fromUtf8(c.Property),
                                      QString::fromUtf8(c.Value));
                    }),
                    StartsWith(QString::fromUtf8(c.Message)));
    }
    QObject buddy;
    probe.FBuddy = &buddy;
    // A non-null object pointer fails the same way as a null one.
    EXPECT_THAT(FailureOf([&] { ApplyProperty(&probe, QStringLiteral("Buddy"), "x"); }),
                StartsWith(QStringLiteral("Unknown property type: QObject (name Buddy)")));
}

TEST_F(LangTools, NeutralLanguageRestoresEveryChangedPropertyIncludingStringLists) {
    TPropertyProbe probe(QStringLiteral("probe"));
    TPropertyProbe child(QStringLiteral("child"), &probe);
    // The child element matches the object named "child" without case.
    Apply("<P Width=\"+20\" Caption=\"Titel\" Align=\"alTop\" Lines=\"x\">"
          "<CHILD Caption=\"Kind\"/></P>",
          &probe);
    ASSERT_EQ(child.FCaption, QStringLiteral("Kind"));
    // Cleared so that only notices from the neutral pass are counted.
    probe.FNotices.clear();
    child.FNotices.clear();

    LocaleManager().LoadDefaultLocale();
    // The neutral pass restores each remembered value on the component and its child, string lists
    // included.
    CurrentLocale().TranslateComponent(&probe);
    EXPECT_EQ(probe.FWidth, 100);
    EXPECT_EQ(probe.FCaption, QStringLiteral("Designed"));
    EXPECT_EQ(probe.FAlign, TPropertyProbe::alNone);
    EXPECT_EQ(probe.FLines, QStringList({"one", "two"}));
    EXPECT_EQ(child.FCaption, QStringLiteral("Designed"));
    EXPECT_EQ(probe.FNotices, QStringList({"before", "after"}));
    EXPECT_EQ(child.FNotices, QStringList({"before", "after"}));
}

TEST_F(LangTools, UnchangedValuesAreNotRememberedAndDestroyedComponentsAreForgotten) {
    TNeutralLocaleDataCache& cache = LocaleManager().NeutralLocaleDataCache();
    auto* probe = new TPropertyProbe(QStringLiteral("probe"));
    Apply("<P Width=\"100\" Caption=\"Designed\" Align=\"alNone\"/>", probe);
    // Values equal to the designed ones leave nothing in the cache.
    EXPECT_TRUE(cache.IsEmpty());

    Apply("<P Width=\"+1\" Caption=\"Neu\"/>", probe);
    ASSERT_NE(cache.FindComponentInfo(probe), nullptr);
    // Width and Caption changed, so two properties are kept, each with its designed value; the
    // lookup name matches without case.
    EXPECT_EQ(cache.FindComponentInfo(probe)->PropertyCount(), 2);
    EXPECT_EQ(cache.FindPropertyInfo(probe, QStringLiteral("CAPTION"))->PropertyValue(),
              QVariant(QStringLiteral("Designed")));
    delete probe;
    // Deleting the component removes its entry from the cache.
    EXPECT_TRUE(cache.IsEmpty());
}

TEST_F(LangTools, TranslationNoticesAreGivenAlsoWhenTranslationFailsPartWay) {
    TPropertyProbe probe(QStringLiteral("probe"));
    TPropertyProbe child(QStringLiteral("child"), &probe);
    // Attributes are applied from the last to the first: Caption is set before Width fails.
    EXPECT_THAT(
        FailureOf([&] { Apply("<P><child Width=\"wide\" Caption=\"Kind\"/></P>", &probe); }),
        StartsWith(QStringLiteral("\"wide\" is not a valid value")));
    EXPECT_EQ(child.FCaption, QStringLiteral("Kind"));
    // Both components still get both notices despite the exception.
    EXPECT_EQ(probe.FNotices, QStringList({"before", "after"}));
    EXPECT_EQ(child.FNotices, QStringList({"before", "after"}));

    // The neutral language with nothing remembered only gives the notices.
    ReleaseLocaleManager();
    // A new manager has nothing remembered, so "Kind" survives the neutral pass.
    LocaleManager();
    probe.FNotices.clear();
    CurrentLocale().TranslateComponent(&probe);
    EXPECT_EQ(probe.FNotices, QStringList({"before", "after"}));
    EXPECT_EQ(child.FCaption, QStringLiteral("Kind"));
}

} // namespace

#include "LangToolsTest.moc"
