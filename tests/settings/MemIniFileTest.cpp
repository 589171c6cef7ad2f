/*
 * Tests for TMemIniFile. Each test writes raw bytes into a per-test temporary folder, builds a
 * store from that file, and then checks one part of the store's behaviour: the rules for reading
 * values, typed reads, the text that UpdateFile produces, the encoding it keeps, file permissions,
 * and errors. Results are compared either with Text(), the store's current content, or with the
 * bytes read back from disk after UpdateFile.
 */
#include "settings/MemIniFile.h"
#include "common/Errors.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

// EXPECT is used here instead of ASSERT because gtest's ASSERT only works in functions that return
// void. If the open fails, the failure is recorded and an empty array is returned.
QByteArray ReadBytes(const QString& APath) {
    QFile file(APath);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << APath.toStdString();
    return file.readAll();
}

// A failed ASSERT leaves only this helper, not the calling test. The size check catches a short
// write that would otherwise leave a truncated file.
void WriteBytes(const QString& APath, const QByteArray& ABytes) {
    QFile file(APath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << APath.toStdString();
    ASSERT_EQ(file.write(ABytes), ABytes.size());
}

class MemIniFileTest : public ::testing::Test {
protected:
    // The folder is removed with the fixture, so each test starts with an empty directory.
    QString PathOf(const QString& AName) const { return FDir.filePath(AName); }

    // A store read from a file holding the given UTF-8 text.
    TMemIniFile StoreWith(const QByteArray& AText) {
        // Every call overwrites the same settings.ini, so a loop over cases gets a fresh store
        // each time.
        const QString path = PathOf(QStringLiteral("settings.ini"));
        WriteBytes(path, AText);
        return TMemIniFile(path);
    }

    QTemporaryDir FDir;
};

// The cases show the file rules. Section and key names match without regard to case. Headers,
// names and values are trimmed, and a value keeps any later '='. Lines without '=', lines starting
// with ';', and keys before the first header are not values. LF, CRLF and a lone CR all end a
// line.
TEST_F(MemIniFileTest, ReadsKeysByTheFileRules) {
    const TMemIniFile ini = StoreWith("orphan=before any section\n"
                                      "  [ Remote ]  \r\n"
                                      "Login=\r\n"
                                      "  Password =  a=b  \n"
                                      "NoEquals\n"
                                      "; Hidden=1\n"
                                      "\n"
                                      "[Memory]\r"
                                      "CheckBytes=5\r"
                                      "[remote]\n"
                                      "Late=yes\n");
    // This sentinel default tells a missing key apart from a key whose value is empty.
    const QString absent = QStringLiteral("<default>");
    const struct {
        const char* Section;
        const char* Name;
        QString Expected;
    } cases[] = {
        {"remote", "LOGIN", QString()}, // present and empty: not the default
        {"Remote", "Password", QStringLiteral("a=b")},
        {"Remote", "NoEquals", absent},
        {"Remote", "; Hidden", absent},
        {"Remote", "Hidden", absent},
        {"Remote", "orphan", absent},
        {"Remote", "Missing", absent},
        {"Other", "Login", absent},
        {"MEMORY", "checkbytes", QStringLiteral("5")},
        {"Remote", "Late", QStringLiteral("yes")}, // a repeated header continues its section
    };
    for (const auto& c : cases)
        EXPECT_EQ(ini.ReadString(c.Section, c.Name, absent), c.Expected)
            << c.Section << "/" << c.Name;
    // The repeated "[remote]" header adds no second section, and the first spelling, "Remote", is
    // kept in file order.
    EXPECT_EQ(ini.ReadSections(), QStringList({"Remote", "Memory"}));
    EXPECT_TRUE(ini.ValueExists("REMOTE", "login"));
    EXPECT_FALSE(ini.ValueExists("Remote", "NoEquals"));
}

// The default of 42 comes back for anything that is not a whole decimal or hexadecimal int. For
// example, "0xEA1" is 14·256 + 10·16 + 1 = 3745. Values past the 32-bit range, trailing text, a
// bare prefix, a fraction and non-ASCII digits all fall back. The minimum is written as
// -2147483647 - 1 because the literal 2147483648 does not fit in an int.
TEST_F(MemIniFileTest, ReadsIntegersInDecimalAndHexadecimal) {
    const struct {
        const char* Text;
        int Expected;
    } cases[] = {
        {"3745", 3745},
        {"0xEA1", 3745},
        {"0X0EA1", 3745},
        {"$0EA1", 3745},
        {"$ea1", 3745},
        {"-17", -17},
        {"+17", 17},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", 42},
        {"0x80000000", 42},
        {"99999999999999999999", 42},
        {"abc", 42},
        {"", 42},
        {"12 3", 42},
        {"0x", 42},
        {"$", 42},
        {"-", 42},
        {"1.5", 42},
        {"0xG1", 42},
        {"\xd9\xa3", 42}, // ARABIC-INDIC DIGIT THREE
    };
    for (const auto& c : cases) {
        const TMemIniFile ini = StoreWith(QByteArray("[S]\nValue=") + c.Text + "\n");
        EXPECT_EQ(ini.ReadInteger("S", "Value", 42), c.Expected) << c.Text;
    }
    // A missing key also yields the default.
    EXPECT_EQ(StoreWith("[S]\n").ReadInteger("S", "Value", 42), 42);
}

// Each case passes the opposite of the expected result as its default, so a case cannot pass by
// falling back to the default. For example, "" gives false even when the default is true.
TEST_F(MemIniFileTest, ReadsBooleansAsTrueOnlyForTheWordTrue) {
    const struct {
        const char* Text;
        bool Expected;
    } cases[] = {
        {"True", true}, {"TRUE", true},   {"true", true}, {"1", false},
        {"yes", false}, {"False", false}, {"", false},    {"True1", false},
    };
    for (const auto& c : cases) {
        const TMemIniFile ini = StoreWith(QByteArray("[S]\nFlag=") + c.Text + "\n");
        EXPECT_EQ(ini.ReadBool("S", "Flag", !c.Expected), c.Expected) << c.Text;
    }
    // Only a missing key returns the caller's default, whichever way it points.
    const TMemIniFile empty = StoreWith("[S]\n");
    EXPECT_TRUE(empty.ReadBool("S", "Flag", true));
    EXPECT_FALSE(empty.ReadBool("S", "Flag", false));
}

// The expected output shows the rewrite rules. Comments, blank lines and keys before the first
// section are dropped, while "junk line" is kept. Spaces around '=' go away. An existing key is
// rewritten in place, so Port goes from hex to decimal 3745. A new key goes to the end of the
// matching section, which keeps the file's spelling "memory". A new section goes at the end of the
// file, and every section is followed by a blank line. The later WriteBool wins, written as
// "False".
TEST_F(MemIniFileTest, WritesInPlaceAppendsAndDropsComments) {
    TMemIniFile ini = StoreWith("; service settings\n"
                                "orphan=1\n"
                                "[Remote]\n"
                                "  Enabled = True  \n"
                                "; comment inside\n"
                                "Port=0x0EA1\n"
                                "   \n"
                                "junk line\n"
                                "[memory]\n"
                                "CheckBytes = 100\n");
    ini.WriteInteger("Remote", "Port", ini.ReadInteger("Remote", "Port", 0));
    ini.WriteString("MEMORY", "CheckIntervalMSec", "500");
    ini.WriteBool("Behaviour", "DisableShutdown", true);
    ini.WriteBool("Behaviour", "DisableShutdown", false);
    ini.UpdateFile();

    EXPECT_EQ(QString::fromUtf8(ReadBytes(ini.FileName())), QStringLiteral("[Remote]\n"
                                                                           "Enabled=True\n"
                                                                           "Port=3745\n"
                                                                           "junk line\n"
                                                                           "\n"
                                                                           "[memory]\n"
                                                                           "CheckBytes=100\n"
                                                                           "CheckIntervalMSec=500\n"
                                                                           "\n"
                                                                           "[Behaviour]\n"
                                                                           "DisableShutdown=False\n"
                                                                           "\n"));
}

// Each case writes a mark followed by the content encoded as that mark says; with no mark, the
// system encoding is used. The non-ASCII letters and the euro sign make sure a wrong decoder would
// change the values read back.
TEST_F(MemIniFileTest, RewritesInTheEncodingFound) {
    const QString content =
        QStringLiteral("[Remote]\r\nLogin=J\u00fcrgen\r\nPassword=\u043f\u0430\u0440\u20ac\r\n");
    const struct {
        const char* Name;
        QByteArray Mark;
        QStringConverter::Encoding Converter;
        TMemIniFile::TEncoding Expected;
    } cases[] = {
        {"UTF-8 with mark", "\xEF\xBB\xBF", QStringConverter::Utf8, TMemIniFile::TEncoding::Utf8},
        {"UTF-16 LE", "\xFF\xFE", QStringConverter::Utf16LE, TMemIniFile::TEncoding::Utf16LE},
        {"UTF-16 BE", "\xFE\xFF", QStringConverter::Utf16BE, TMemIniFile::TEncoding::Utf16BE},
        {"no mark", "", QStringConverter::System, TMemIniFile::TEncoding::Locale},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = PathOf(QString::fromUtf8(c.Name) + ".ini");
        WriteBytes(path, c.Mark + QStringEncoder(c.Converter).encode(content));

        TMemIniFile ini(path);
        EXPECT_EQ(ini.Encoding(), c.Expected);
        EXPECT_EQ(ini.ReadString("Remote", "Login", ""), QStringLiteral("J\u00fcrgen"));
        EXPECT_EQ(ini.ReadString("Remote", "Password", ""),
                  QStringLiteral("\u043f\u0430\u0440\u20ac"));
        ini.WriteString("Remote", "Port", "1");
        ini.UpdateFile();

        const QByteArray written = ReadBytes(path);
        // The rewrite must begin with the same mark, or with nothing when the file had none.
        ASSERT_TRUE(written.startsWith(c.Mark));
        // The decoder keeps any further mark as text, so a doubled mark shows.
        QStringDecoder decoder(c.Converter, QStringConverter::Flag::ConvertInitialBom);
        // The saved bytes after the mark must decode exactly to the store's text. This also shows
        // the CRLF content still matches Text() after saving.
        EXPECT_EQ(decoder.decode(written.mid(c.Mark.size())).operator QString(), ini.Text());
        EXPECT_EQ(TMemIniFile(path).ReadString("Remote", "Password", ""),
                  QStringLiteral("\u043f\u0430\u0440\u20ac"));
    }
}

// A missing file is not an error. The store starts empty, and the first save creates the file
// without a mark, using LF line ends and a trailing blank line.
TEST_F(MemIniFileTest, MissingFileGivesAnEmptyStoreAndIsCreatedWithoutMark) {
    TMemIniFile ini(PathOf("new.ini"));
    EXPECT_TRUE(ini.ReadSections().isEmpty());
    EXPECT_EQ(ini.ReadString("Remote", "Login", "fallback"), "fallback");
    ini.WriteInteger("Remote", "Port", 1);
    ini.UpdateFile();
    EXPECT_EQ(ReadBytes(PathOf("new.ini")), QByteArray("[Remote]\nPort=1\n\n"));
}

// Both a file that group and others could read and a newly created file must end up readable and
// writable by the owner only. ReadUser and WriteUser are masked out because Qt reports them for
// the current user, and they would otherwise spoil the comparison.
TEST_F(MemIniFileTest, SavedFileIsReadableByItsOwnerOnly) {
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const QString existing = PathOf("existing.ini");
    WriteBytes(existing, "[A]\nx=1\n");
    QFile::setPermissions(existing, ownerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther);

    for (const QString& path : {existing, PathOf("created.ini")}) {
        TMemIniFile ini(path);
        ini.WriteString("Remote", "Password", "secret");
        ini.UpdateFile();
        const QFileDevice::Permissions permissions =
            QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser);
        EXPECT_EQ(permissions, ownerOnly) << path.toStdString();
    }
}

// The 4096-character value makes the saved file far larger than the 100-byte limit set below.
// SIGXFSZ is ignored so that going over the limit makes the write fail instead of ending the
// process. The test expects an Exception that names the path, the old file unchanged, no leftover
// temporary file in the folder, and the new value still in memory.
TEST_F(MemIniFileTest, FailedWriteRaisesAndLeavesTheOldFileIntact) {
    const QString path = PathOf("settings.ini");
    const QByteArray old = "[Remote]\nPassword=old\n";
    WriteBytes(path, old);
    TMemIniFile ini(path);
    ini.WriteString("Remote", "Password", QString(4096, u'n'));

    // The file size limit makes the write of the temporary file fail half-way.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool raised = false;
    try {
        ini.UpdateFile();
    } catch (const Exception& e) {
        raised = e.Message().contains(path);
    }
    // The limit and the signal handler are restored before the expectations run, so nothing after
    // this point runs under the 100-byte limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_TRUE(raised);
    EXPECT_EQ(ReadBytes(path), old);
    EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files), QStringList({"settings.ini"}));
    EXPECT_EQ(ini.ReadString("Remote", "Password", ""), QString(4096, u'n'));
}

// Two cases must throw. A path whose parent folder is missing fails only when UpdateFile saves it.
// A path that names a directory fails already in the constructor.
TEST_F(MemIniFileTest, FileThatCannotBeOpenedRaises) {
    TMemIniFile inMissingFolder(PathOf("missing/settings.ini"));
    inMissingFolder.WriteBool("Behaviour", "DisableShutdown", true);
    EXPECT_THROW(inMissingFolder.UpdateFile(), Exception);

    ASSERT_TRUE(QDir(FDir.path()).mkdir("folder.ini"));
    EXPECT_THROW(TMemIniFile(PathOf("folder.ini")), Exception);
}

// Values containing CR or LF are refused for both existing and new keys, and the text stays
// unchanged, so a value cannot start a new line or a forged section header.
TEST_F(MemIniFileTest, ValueWithLineBreakIsRefused) {
    TMemIniFile ini = StoreWith("[Remote]\nLogin=admin\n");
    const QString before = ini.Text();
    for (const char* value : {"a\nb", "a\r\n[Memory]", "\r"}) {
        EXPECT_THROW(ini.WriteString("Remote", "Login", value), Exception);
        EXPECT_THROW(ini.WriteString("Remote", "New", value), Exception);
    }
    EXPECT_EQ(ini.Text(), before);
}

} // namespace
