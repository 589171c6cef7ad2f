// The service settings file keeps its encoding through rewrites, on inputs found by fuzzing.
#include "settings/MemIniFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// A file with a byte-order mark but no section is rewritten with its mark, so that the keys
// saved into it later still go out in the file's encoding.
TEST(MemIniFileEncoding, MarkSurvivesAnEmptyRewrite) {
    const struct {
        QByteArray Mark;
        TMemIniFile::TEncoding Encoding;
    } cases[] = {
        {"\xEF\xBB\xBF", TMemIniFile::TEncoding::Utf8},
        {"\xFF\xFE", TMemIniFile::TEncoding::Utf16LE},
        {"\xFE\xFF", TMemIniFile::TEncoding::Utf16BE},
    };
    QTemporaryDir folder;
    const QString path = QDir(folder.path()).filePath(QStringLiteral("HarrowfieldVigilon.ini"));
    for (const auto& c : cases) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.Mark);
        file.close();

        TMemIniFile(path).UpdateFile();
        TMemIniFile reread(path);
        EXPECT_EQ(reread.Encoding(), c.Encoding);
        reread.WriteString(QStringLiteral("Remote"), QStringLiteral("Port"), QStringLiteral("1"));
        reread.UpdateFile();
        EXPECT_EQ(TMemIniFile(path).Encoding(), c.Encoding);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll().startsWith(c.Mark));
        file.close();
    }
}
