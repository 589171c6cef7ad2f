// Round trips of the text encoders on inputs found by fuzzing.
#include "common/WideTools.h"

#include <gtest/gtest.h>

namespace {

const QChar ZeroWidthNoBreakSpace(0xFEFF);

} // namespace

// U+FEFF is a character of the text wherever it stands, never a byte-order mark to drop.
TEST(EncoderRoundTrips, ZeroWidthNoBreakSpaceIsKept) {
    const QString leading = ZeroWidthNoBreakSpace + QStringLiteral("ab");
    const QString inner = QStringLiteral("\uffff") + ZeroWidthNoBreakSpace + QStringLiteral("x");
    for (const QString& text : {leading, inner}) {
        EXPECT_EQ(UTF8BytesToString(StringToUTF8Bytes(text)), text);
        EXPECT_EQ(UTF8HexToString(StringToUTF8Hex(text).toLatin1()), text);
        EXPECT_EQ(URLDecode(text), text);
    }
    EXPECT_EQ(URLDecode(QStringLiteral("%EF%BB%BFa")), ZeroWidthNoBreakSpace + u'a');
    EXPECT_EQ(URLDecode(QStringLiteral("a%uFEFF")), u'a' + QString(ZeroWidthNoBreakSpace));
}
