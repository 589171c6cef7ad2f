// The settings store keeps every character of its values, through a save too, whatever encoding
// the file declared (found by fuzzing).
#include "common/XMLTools.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QByteArray ReadAll(const QString& APath) {
    QFile file(APath);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

} // namespace

// A file declared ISO-8859-1 stays so while its characters fit; a character beyond Latin-1
// makes the store write UTF-8 and declare it, instead of writing "?".
TEST(XMLOptionsEncoding, Latin1FileKeepsCharactersBeyondLatin1) {
    QTemporaryDir folder;
    const QString path = QDir(folder.path()).filePath(QStringLiteral("Settings.xml"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Options><A>\xE9t\xE9</A></Options>");
    file.close();

    auto store = std::make_shared<TXMLOptions>(path);
    store->SetValue(QStringLiteral("B"), QStringLiteral("caf\u00e9"));
    store->Save();
    EXPECT_TRUE(ReadAll(path).contains("caf\xE9</B>")) << "a Latin-1 file stays Latin-1";

    const QString beyond = QStringLiteral("\u041f\u0440\u0438\u0432\u0435\u0442 \u20ac");
    store->SetValue(QStringLiteral("C"), beyond);
    store->Save();
    EXPECT_TRUE(ReadAll(path).startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));

    store = std::make_shared<TXMLOptions>(path);
    EXPECT_EQ(store->GetAsString(QStringLiteral("A")), QStringLiteral("\u00e9t\u00e9"));
    EXPECT_EQ(store->GetAsString(QStringLiteral("B")), QStringLiteral("caf\u00e9"));
    EXPECT_EQ(store->GetAsString(QStringLiteral("C")), beyond);
}

// A malformed declaration in which the reader still finds ISO-8859-1 is written back in Latin-1
// (or, with a character beyond it, under a declaration rebuilt for UTF-8), so that the file reads
// back as it was saved.
TEST(XMLOptionsEncoding, MalformedLatin1DeclarationReadsBackAsSaved) {
    QTemporaryDir folder;
    const QString path = QDir(folder.path()).filePath(QStringLiteral("Settings.xml"));
    for (const QString& added : {QStringLiteral("\u00fc"), QStringLiteral("\u20ac")}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("<?xml version=\"1.0\" \xFF\xFF"
                   "encoding=\"ISO-8859-1\"?><Options><A>\xE9</A>"
                   "</Options>");
        file.close();

        auto store = std::make_shared<TXMLOptions>(path);
        ASSERT_EQ(store->GetAsString(QStringLiteral("A")), QStringLiteral("\u00e9"));
        store->SetValue(QStringLiteral("\u00c4b/C"), added);
        store->Save();

        store = std::make_shared<TXMLOptions>(path);
        EXPECT_EQ(store->GetAsString(QStringLiteral("A")), QStringLiteral("\u00e9"));
        EXPECT_EQ(store->GetAsStringDef(QStringLiteral("\u00c4b/C"), QStringLiteral("<missing>")),
                  added);
    }
}

// A UTF-8 file whose byte-order mark overrules what follows it keeps the mark on a save: a
// declaration of ISO-8859-1 (well-formed, or too malformed to have attributes), or text bytes
// that read as the mark of UTF-16. Without it the next read would take the file for another
// encoding.
TEST(XMLOptionsEncoding, ByteOrderMarkOverrulingWhatFollowsIsKept) {
    QTemporaryDir folder;
    const QString path = QDir(folder.path()).filePath(QStringLiteral("Settings.xml"));
    const QByteArray heads[] = {
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
        "<?xml versiol=\"1. <x\" e\xC3\xA9"
        "encoding=\"ISO-8859-1\"?>",
        "\xFF\xFExm",
    };
    for (const QByteArray& head : heads) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("\xEF\xBB\xBF" + head + "<Options><A>\xC3\xA9t\xC3\xA9</A></Options>");
        file.close();

        auto store = std::make_shared<TXMLOptions>(path);
        ASSERT_EQ(store->GetAsString(QStringLiteral("A")), QStringLiteral("\u00e9t\u00e9"))
            << head.toHex().constData();
        store->SetValue(QStringLiteral("B"), QStringLiteral("\ufffd \u20ac"));
        store->Save();
        EXPECT_TRUE(ReadAll(path).startsWith("\xEF\xBB\xBF")) << head.toHex().constData();

        store = std::make_shared<TXMLOptions>(path);
        EXPECT_EQ(store->GetAsString(QStringLiteral("A")), QStringLiteral("\u00e9t\u00e9"))
            << head.toHex().constData();
        EXPECT_EQ(store->GetAsString(QStringLiteral("B")), QStringLiteral("\ufffd \u20ac"))
            << head.toHex().constData();
    }
}

// A value that begins with U+FEFF keeps it: it is part of the value, not a byte-order mark.
TEST(XMLOptionsEncoding, LeadingZeroWidthNoBreakSpaceIsKept) {
    QTemporaryDir folder;
    const QString path = QDir(folder.path()).filePath(QStringLiteral("Settings.xml"));
    const QString value = QStringLiteral("\ufeffpass");
    auto store = std::make_shared<TXMLOptions>(path);
    store->SetValue(QStringLiteral("Servers/ItemX/Password"), value);
    EXPECT_EQ(store->GetAsString(QStringLiteral("Servers/ItemX/Password")), value);
    store->Save();
    store = std::make_shared<TXMLOptions>(path);
    EXPECT_EQ(store->GetAsString(QStringLiteral("Servers/ItemX/Password")), value);
}
