/*
 * Tests how server and site check settings write their keys into a shared TXMLOptions store and
 * read them back, and how the status record kept for a settings object starts out and behaves
 * under a concurrent writer. The fixture writes raw XML to a temporary Settings.xml and opens a
 * store on it, or saves a store and returns the file's bytes. Settings objects take a store and an
 * item name: Save puts the item's keys under the Servers or Sites section, Load reads them back,
 * giving defaults for missing keys and an EConvertError for a bad interval, and the store's own
 * Save writes the file.
 */
#include "remoteclient/core/CheckSettings.h"
#include "common/Clock.h"

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

class CheckSettingsTest : public ::testing::Test {
protected:
    QString FileName() const { return FDir.filePath(QStringLiteral("Settings.xml")); }

    // The file is closed before the store is built on it, so the store reads the complete content.
    std::shared_ptr<TXMLOptions> StoreWith(const QByteArray& AContent) {
        QFile file(FileName());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(AContent);
        file.close();
        return std::make_shared<TXMLOptions>(FileName());
    }

    // Saves the store first, so the bytes read are what the store itself wrote.
    QByteArray SavedFile(TXMLOptions& AStore) const {
        AStore.Save();
        QFile file(FileName());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    QTemporaryDir FDir;
};

} // namespace

TEST_F(CheckSettingsTest, SaveWritesEveryKeyInTableOrder) {
    auto store = std::make_shared<TXMLOptions>(FileName());
    TCheckServerSettings server(store, "ItemS");
    server.SetActive(true);
    server.SetURL(QStringLiteral("https://host:8443/"));
    server.SetTimeIntervalMinutes(5);
    server.SetUsername(QStringLiteral("admin"));
    server.SetPassword(QStringLiteral("p<&>w"));
    server.Save();

    TCheckSiteSettings site(store, "ItemS");
    site.SetURL(QStringLiteral("http://site/%yyyy%"));
    site.SetCheckCode(QStringLiteral("OK"));
    site.SetXPathToCheck(QStringLiteral("/a/b"));
    site.SetAwaitingXMLResponse(QStringLiteral("<b>1</b>"));
    site.SetUserName(QStringLiteral("u"));
    site.Save();

    // Keys come in a fixed order per section; site keys never set still appear with their defaults
    // (Active False, interval 10, an empty Password), and <, & and > in values become entities.
    EXPECT_EQ(SavedFile(*store),
              "<Options><Servers><ItemS><Active>True</Active><URL>https://host:8443/</URL>"
              "<CheckIntervalMinutes>5</CheckIntervalMinutes><Username>admin</Username>"
              "<Password>p&lt;&amp;&gt;w</Password></ItemS></Servers>"
              "<Sites><ItemS><Active>False</Active><URL>http://site/%yyyy%</URL>"
              "<CheckIntervalMinutes>10</CheckIntervalMinutes><CodeToCheck>OK</CodeToCheck>"
              "<XPathToCheck>/a/b</XPathToCheck><AwaitingXMLResponse>&lt;b&gt;1&lt;/b&gt;"
              "</AwaitingXMLResponse><Username>u</Username><Password/></ItemS></Sites></Options>");
}

TEST_F(CheckSettingsTest, SaveThenLoadOnAFreshObjectGivesEveryFieldBack) {
    auto store = std::make_shared<TXMLOptions>(FileName());
    TCheckServerSettings server(store, "ItemA");
    server.SetActive(true);
    server.SetURL(QStringLiteral("http://a"));
    // A million minutes, to show the interval is not narrowed on its way through the file.
    server.SetTimeIntervalMinutes(1000000);
    server.SetUsername(QStringLiteral(" user "));
    // Leading and trailing blanks, a tab and non-ASCII letters must survive the round trip
    // unchanged, as must the CR LF in the awaiting response below.
    server.SetPassword(QString::fromUtf8(" pässwörd\twith blanks "));
    server.Save();
    TCheckSiteSettings site(store, "ItemA");
    site.SetActive(true);
    site.SetURL(QStringLiteral("http://b"));
    site.SetTimeIntervalMinutes(3);
    site.SetCheckCode(QStringLiteral("code"));
    site.SetXPathToCheck(QStringLiteral("//x"));
    site.SetAwaitingXMLResponse(QStringLiteral("<x>\r\n</x>"));
    site.SetUserName(QStringLiteral("n"));
    site.SetPassword(QStringLiteral("p"));
    site.Save();
    store->Save();

    // A new store reads the saved file, so equal values prove the round trip through disk rather
    // than through memory.
    auto reopened = std::make_shared<TXMLOptions>(FileName());
    TCheckServerSettings server2(reopened, "ItemA");
    server2.Load();
    EXPECT_EQ(server2.Active(), true);
    EXPECT_EQ(server2.URL(), server.URL());
    EXPECT_EQ(server2.TimeIntervalMinutes(), 1000000);
    EXPECT_EQ(server2.Username(), server.Username());
    EXPECT_EQ(server2.Password(), server.Password());

    TCheckSiteSettings site2(reopened, "ItemA");
    site2.Load();
    EXPECT_EQ(site2.Active(), true);
    EXPECT_EQ(site2.URL(), site.URL());
    EXPECT_EQ(site2.TimeIntervalMinutes(), 3);
    EXPECT_EQ(site2.CheckCode(), site.CheckCode());
    EXPECT_EQ(site2.XPathToCheck(), site.XPathToCheck());
    EXPECT_EQ(site2.AwaitingXMLResponse(), site.AwaitingXMLResponse());
    EXPECT_EQ(site2.UserName(), site.UserName());
    EXPECT_EQ(site2.Password(), site.Password());
}

// Both an empty element and an empty pair of tags load as an item with no keys.
TEST_F(CheckSettingsTest, AnItemWithoutKeysLoadsTheDefaults) {
    auto store =
        StoreWith("<Options><Servers><ItemE/></Servers><Sites><ItemE></ItemE></Sites></Options>");
    TCheckServerSettings server(store, "ItemE");
    server.SetActive(true);
    server.SetURL(QStringLiteral("old"));
    server.SetTimeIntervalMinutes(1);
    // Load replaces the values set above with defaults: inactive, empty texts and an interval of
    // 10.
    server.Load();
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(server.URL(), QString());
    EXPECT_EQ(server.TimeIntervalMinutes(), 10);
    EXPECT_EQ(server.Username(), QString());
    EXPECT_EQ(server.Password(), QString());

    TCheckSiteSettings site(store, "ItemE");
    site.SetCheckCode(QStringLiteral("old"));
    site.Load();
    EXPECT_FALSE(site.Active());
    EXPECT_EQ(site.CheckCode(), QString());
    EXPECT_EQ(site.TimeIntervalMinutes(), 10);
    EXPECT_FALSE(store->IsModified()) << "loading writes nothing";
}

TEST_F(CheckSettingsTest, ActiveIsReadAsABooleanWordAndAnythingElseIsInactive) {
    // The word is matched ignoring case ("True", "TRUE", "t") or is "1"; anything else, even "
    // True" with a leading blank, "yes" or an empty element, reads as inactive.
    const std::pair<const char*, bool> cases[] = {
        {"True", true}, {"t", true},    {"1", true},      {"TRUE", true}, {"False", false},
        {"0", false},   {"yes", false}, {" True", false}, {"", false},
    };
    for (const auto& [text, active] : cases) {
        auto store = StoreWith(QByteArray("<Options><Servers><I><Active>") + text +
                               "</Active></I></Servers></Options>");
        TCheckServerSettings server(store, "I");
        server.Load();
        EXPECT_EQ(server.Active(), active) << text;
    }
}

TEST_F(CheckSettingsTest, TheIntervalMustBeAWholeNumber) {
    // Blanks around the number, a sign and leading zeros are accepted; empty text, decimals,
    // trailing letters and values beyond 2147483647, the largest 32-bit int, fail.
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"15", 15},
        {" 15 ", 15},
        {"+5", 5},
        {"-3", -3},
        {"007", 7},
        {"", std::nullopt},
        {"1.5", std::nullopt},
        {"abc", std::nullopt},
        {"12abc", std::nullopt},
        {"99999999999", std::nullopt},
        {"999999999", 999999999},
        {"2147483647", 2147483647},
        {"2147483648", std::nullopt},
    };
    for (const auto& [text, interval] : cases) {
        auto store = StoreWith(QByteArray("<Options><Sites><I><Active>True</Active><URL>u</URL>"
                                          "<CheckIntervalMinutes>") +
                               text +
                               "</CheckIntervalMinutes><CodeToCheck>c</CodeToCheck>"
                               "</I></Sites></Options>");
        TCheckSiteSettings site(store, "I");
        if (interval) {
            site.Load();
            EXPECT_EQ(site.TimeIntervalMinutes(), *interval) << text;
            continue;
        }
        // A bad interval must throw EConvertError whose message ends with the key's path in
        // parentheses; returning normally is reported as a failure.
        try {
            site.Load();
            ADD_FAILURE() << "no conversion error for " << text;
        } catch (const EConvertError& error) {
            EXPECT_TRUE(error.Message().endsWith("(Sites/I/CheckIntervalMinutes)"))
                << error.Message().toStdString();
        }
        // The keys before the interval were taken over, those after it were not.
        EXPECT_TRUE(site.Active()) << text;
        EXPECT_EQ(site.URL(), QStringLiteral("u")) << text;
        // CodeToCheck follows the interval in the table, so the "c" in the file never reaches it.
        EXPECT_EQ(site.CheckCode(), QString()) << text;
    }
}

TEST_F(CheckSettingsTest, ServerAndSiteOfTheSameNameLiveInTheirOwnSections) {
    auto store = std::make_shared<TXMLOptions>(FileName());
    TCheckServerSettings server(store, "ItemSame");
    server.SetURL(QStringLiteral("server"));
    server.Save();
    TCheckSiteSettings site(store, "ItemSame");
    site.SetURL(QStringLiteral("site"));
    site.Save();
    // The same item name is written under Servers and Sites, and each settings class reads only
    // its own section.
    EXPECT_EQ(store->GetAsString(QStringLiteral("Servers/ItemSame/URL")), QStringLiteral("server"));
    EXPECT_EQ(store->GetAsString(QStringLiteral("Sites/ItemSame/URL")), QStringLiteral("site"));
    TCheckServerSettings reread(store, "ItemSame");
    reread.Load();
    EXPECT_EQ(reread.URL(), QStringLiteral("server"));
}

TEST_F(CheckSettingsTest, ItemNamesBeyondAsciiAreKeptAsTheyAre) {
    auto store = std::make_shared<TXMLOptions>(FileName());
    // The name is handed over as local 8-bit bytes and must appear as the same characters in the
    // element path.
    const QByteArray name = QString::fromUtf8("Gerät-Süd").toLocal8Bit();
    TCheckServerSettings server(store, name);
    server.SetURL(QStringLiteral("http://g"));
    server.Save();
    EXPECT_EQ(store->GetAsString(QString::fromUtf8("Servers/Gerät-Süd/URL")),
              QStringLiteral("http://g"));
    TCheckServerSettings reread(store, name);
    reread.Load();
    EXPECT_EQ(reread.URL(), QStringLiteral("http://g"));
}

// An item is read as path lookups of its keys read it, however its element is written.
TEST_F(CheckSettingsTest, KeysAreFoundAsTheirPathsFindThem) {
    const struct {
        const char* Item;
        const char* URL;
        int Interval;
        const char* Username;
    } cases[] = {
        // Names in another letter case.
        {"<I><url>a</url><checkintervalminutes>3</checkintervalminutes><USERNAME>u</USERNAME></I>",
         "a", 3, "u"},
        // The first of two equal keys.
        {"<I><URL>first</URL><Url>second</Url></I>", "first", 10, ""},
        // A key that the item's first element lacks is read below a later one of its name.
        {"<I><URL>first</URL></I><I><URL>second</URL><Username>later</Username></I>", "first", 10,
         "later"},
        // Text around and inside the key's elements.
        {"<I> <URL>x<b>y</b>z</URL><!-- c --></I>", "xyz", 10, ""},
    };
    // Only the first case sets an interval; the others read the default 10, and a missing Username
    // reads empty.
    for (const auto& c : cases) {
        auto store = StoreWith(QByteArray("<Options><Servers>") + c.Item + "</Servers></Options>");
        TCheckServerSettings server(store, "I");
        server.Load();
        EXPECT_EQ(server.URL(), QString::fromUtf8(c.URL)) << c.Item;
        EXPECT_EQ(server.TimeIntervalMinutes(), c.Interval) << c.Item;
        EXPECT_EQ(server.Username(), QString::fromUtf8(c.Username)) << c.Item;
        // Read with the whole section, every entry named I reads as the item does.
        const auto all = TCheckServerSettings::LoadAll(store);
        ASSERT_FALSE(all.empty()) << c.Item;
        for (const auto& item : all) {
            EXPECT_EQ(item->ItemName(), "I") << c.Item;
            EXPECT_EQ(item->URL(), server.URL()) << c.Item;
            EXPECT_EQ(item->TimeIntervalMinutes(), c.Interval) << c.Item;
            EXPECT_EQ(item->Username(), server.Username()) << c.Item;
        }
    }
}

TEST_F(CheckSettingsTest, StoreFailuresPassOut) {
    auto store = StoreWith("not xml");
    TCheckServerSettings server(store, "ItemX");
    // Load on unparsable content does not throw; Save on the same store does.
    EXPECT_NO_THROW(server.Load());
    EXPECT_THROW(server.Save(), Exception);
}

namespace {

// Adds nothing to TCheckStatusOf; the record tests build it on a settings object.
class TTestStatus : public TCheckStatusOf<TCheckServerSettings> {
public:
    explicit TTestStatus(const TCheckServerSettings& ASettings) : TCheckStatusOf(ASettings) {}
};

} // namespace

TEST(CheckStatusRecord, StartsInTheInitialState) {
    const QDateTime created(QDate(2024, 5, 6), QTime(7, 8, 9));
    ManualClock clock(created);
    // The override makes this clock the time source, so the record's creation time is known
    // exactly.
    ScopedClockOverride scope(clock.Function());
    // Settings without a store are enough for a status record.
    TCheckServerSettings settings(nullptr, "ItemX");
    TTestStatus status(settings);

    const TCheckStatusData data = status.Snapshot();
    EXPECT_TRUE(data.CurrentStatusSuccess);
    EXPECT_EQ(data.CurrentStatusText, QStringLiteral("Initial state"));
    EXPECT_EQ(data.LastCheckDT, created);
    EXPECT_TRUE(data.NextCheckDT.isNull());
    EXPECT_TRUE(data.LastSuccessDT.isNull());
    EXPECT_EQ(data.DowntimeMinutes, 0);
    // The record refers to the given settings object rather than a copy, as the equal addresses
    // show.
    EXPECT_EQ(&status.Settings(), &settings);
    EXPECT_EQ(status.CurrentStatusText(), data.CurrentStatusText);
    EXPECT_EQ(status.LastCheckDT(), created);
}

TEST(CheckStatusRecord, ReadersSeeWholeOutcomesWhileACheckWrites) {
    TCheckServerSettings settings(nullptr, "ItemX");
    TTestStatus status(settings);
    // UTC: local-time arithmetic goes through the C library's time-zone state, whose own lock
    // the thread sanitizer cannot see.
    const QDateTime base(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    // The writer thread sets every field from one counter i in each Update, so a snapshot is whole
    // only if all its fields agree on the same i.
    std::atomic<bool> done = false;
    std::thread check([&] {
        for (int i = 1; i <= 20000; ++i)
            status.Update([&](TCheckStatusData& AData) {
                AData.CurrentStatusText = QString::number(i);
                AData.CurrentStatusSuccess = i % 2 == 0;
                AData.DowntimeMinutes = i;
                AData.LastCheckDT = base.addSecs(i);
                AData.NextCheckDT = AData.LastCheckDT.addSecs(60);
            });
        done = true;
    });
    int torn = 0;
    while (!done) {
        const TCheckStatusData data = status.Snapshot();
        // Snapshots taken before the first update still hold the initial record, which no i
        // describes.
        if (data.CurrentStatusText == QStringLiteral("Initial state"))
            continue;
        const int i = data.DowntimeMinutes;
        if (data.CurrentStatusText != QString::number(i) ||
            data.CurrentStatusSuccess != (i % 2 == 0) || data.LastCheckDT != base.addSecs(i) ||
            data.NextCheckDT != base.addSecs(i + 60))
            ++torn;
        // A single-field reader runs against the writer too, so it is exercised concurrently as
        // well.
        status.CurrentStatusSuccess();
    }
    check.join();
    EXPECT_EQ(torn, 0);
    // The last update, i = 20000, is the one left standing once the writer has joined.
    EXPECT_EQ(status.DowntimeMinutes(), 20000);
}
