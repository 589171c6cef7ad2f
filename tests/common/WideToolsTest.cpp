/*
 * Tests the wide-text helpers by their results: hex and UTF-8 encoders, two byte-sum routines, URL
 * decoding, the unicode string objects, the library-wide empty value and the startup self-check.
 * Most failure cases go through MessageOf, which runs an action and returns the message of the
 * expected exception type. That way each test pins the exact wording as well as the fact of a
 * throw. The empty-value test releases, recreates and releases that shared value again, so it ends
 * with the value released.
 */
#include "common/WideTools.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <numeric>
#include <vector>

namespace {

// Returns the message of an E thrown by AAction, or a fixed marker when nothing is thrown, so a
// missing throw fails as a readable text difference; an exception of any other type is not caught
// and reaches gtest.
template <class E> QString MessageOf(const std::function<void()>& AAction) {
    try {
        AAction();
    } catch (const E& e) {
        return e.Message();
    }
    return QStringLiteral("<no exception>");
}

} // namespace

TEST(HexEncoders, DigitsAndPairs) {
    EXPECT_EQ(HexDigitOf(0), '0');
    EXPECT_EQ(HexDigitOf(15), 'F');
    // Valid digit values are 0..15, and both neighbours just outside that range raise with the
    // value quoted.
    EXPECT_EQ(MessageOf<Exception>([] { HexDigitOf(16); }), "Failed to make HEX from 16");
    EXPECT_EQ(MessageOf<Exception>([] { HexDigitOf(-1); }), "Failed to make HEX from -1");
    EXPECT_EQ(HexDigitValue(u'A'), 10);
    EXPECT_EQ(HexPairToByte(u'F', u'0'), 0xF0);
    // Only uppercase digits decode. The Extracted figure is the character code minus 48 up to '9',
    // and minus 55 above it: 'a' gives 97-55 = 42, ' ' gives 32-48 = -16, and 'G' in AnsiTexts
    // gives 71-55 = 16.
    EXPECT_EQ(MessageOf<Exception>([] { HexDigitValue(u'a'); }),
              "Failed to extract HEX from a. Extracted: 42");
    EXPECT_EQ(MessageOf<Exception>([] { HexDigitValue(u' '); }),
              "Failed to extract HEX from  . Extracted: -16");
}

TEST(HexEncoders, AnsiTexts) {
    EXPECT_EQ(HexToAnsi("4142"), "AB");
    EXPECT_EQ(HexToAnsi("4a42"), "4a42"); // not hex-like: returned as it is
    // An odd digit count drops the trailing digit: "414" yields the one pair 0x41, 'A'.
    EXPECT_EQ(HexToAnsi("414"), "A");
    EXPECT_EQ(HexToAnsi(""), "");
    // Unlike lowercase input, an uppercase non-digit is not returned unchanged; it reaches the
    // digit decoder, which raises.
    EXPECT_EQ(MessageOf<Exception>([] { HexToAnsi("4G"); }),
              "Failed to extract HEX from G. Extracted: 16");
    EXPECT_EQ(AnsiToHex(""), "");
    // Each byte becomes exactly two uppercase digits, including zero and high bytes, so the
    // explicit length of 3 keeps the embedded zero.
    EXPECT_EQ(AnsiToHex(QByteArray("\x00\x7F\xFF", 3)), "007FFF");
    EXPECT_EQ(HexToAnsi(AnsiToHex("Test string !!!")), "Test string !!!");
}

TEST(HexEncoders, Utf8Texts) {
    const QString mixed = QStringLiteral("日本 Жж é");
    EXPECT_EQ(StringToUTF8Hex(QStringLiteral("é")), "C3A9");
    EXPECT_EQ(UTF8HexToString("C3A9"), QStringLiteral("é"));
    EXPECT_EQ(UTF8HexToString("c3a9"), "c3a9");
    // The mixed text needs UTF-8 sequences of one, two and three bytes; toLatin1 is enough because
    // the hex form is plain ASCII.
    EXPECT_EQ(UTF8HexToString(StringToUTF8Hex(mixed).toLatin1()), mixed);
    EXPECT_EQ(StringToUTF8Bytes(QStringLiteral("é")), QByteArray("\xC3\xA9"));
    EXPECT_EQ(UTF8BytesToString(StringToUTF8Bytes(mixed)), mixed);
}

TEST(HexEncoders, MemoryBlocks) {
    const quint8 block[] = {0x00, 0x10, 0xAB, 0xFF};
    EXPECT_EQ(MemToHex(block, 4), "0010ABFF");
    quint8 target[4] = {1, 2, 3, 4};
    HexToMem("0010ABFF", target, 4);
    EXPECT_TRUE(std::equal(block, block + 4, target));

    quint8 untouched[4] = {9, 9, 9, 9};
    // Six digits give 3 bytes against the 4 asked for, and the message counts bytes, not digits.
    EXPECT_EQ(MessageOf<ECheckError>([&] { HexToMem("001122", untouched, 4); }),
              "Wrong memory size: Awaiting 4 but found 3 in string 001122");
    EXPECT_THROW(HexToMem("0011223G", untouched, 4), Exception);
    // Both failures are expected to leave every byte at 9, so nothing may be written before the
    // whole string is checked.
    EXPECT_EQ(std::vector<quint8>(untouched, untouched + 4), (std::vector<quint8>{9, 9, 9, 9}));
    // An empty string with a null target and size 0 must not throw.
    HexToMem("", nullptr, 0);
}

TEST(ByteSums, ImplementationsAgreeAtEveryLengthAndOffset) {
    // Enough bytes to pass the tuned sum's fold of 128 words several times.
    std::vector<quint8> data(5000);
    std::iota(data.begin(), data.end(), 0);
    for (quint8& b : data)
        b = static_cast<quint8>(b * 37 + 11);
    // Offsets 1, 3 and 7 misalign the start, and the lengths sit just around 8, 16 and 1024 so
    // that every leftover path is compared.
    for (qsizetype offset : {0, 1, 3, 7})
        for (qsizetype length : {0, 1, 7, 8, 9, 15, 16, 1023, 1024, 1025, 4000})
            EXPECT_EQ(ByteSumTuned(data.data() + offset, length),
                      ByteSumPlain(data.data() + offset, length))
                << offset << "+" << length;
    EXPECT_EQ(ByteSum(data.data(), 3), quint32(11 + 48 + 85));

    // All bytes at 255 fill the tuned sum's lanes the most; past 16.8 MB the sum wraps at 2^32.
    const std::vector<quint8> full((1 << 24) + (1 << 20), 0xFF);
    // 17,825,792 bytes times 255 is 4,545,576,960; less 2^32 that leaves 250,609,664, which both
    // routines must return.
    const auto wrapped = static_cast<quint32>(quint64(255) * full.size());
    EXPECT_EQ(ByteSumTuned(full.data(), full.size()), wrapped);
    EXPECT_EQ(ByteSumPlain(full.data(), full.size()), wrapped);
}

TEST(URLDecoding, EscapesAndPlainCharacters) {
    struct Case {
        QString Encoded, Decoded;
    };
    // Plus means space while %2B stays a plus. %00 ends the result, and lowercase escapes are
    // accepted. Escaped UTF-8 bytes join into one character, while raw non-ASCII passes through.
    // %u or %U takes four digits as one UTF-16 unit, a surrogate pair joins, and a lone high
    // surrogate becomes U+FFFD.
    const Case cases[] = {
        {"P0P1P2", "P0P1P2"},
        {"a+b%2Bc", "a b+c"},
        {"%41%00%42", "A"},
        {"%d0%b0", QStringLiteral("а")},
        {QStringLiteral("%D0%B0%D0%B1%D0%B2"), QStringLiteral("абв")},
        {QStringLiteral("/Temp/slf/абв%20(2)"), QStringLiteral("/Temp/slf/абв (2)")},
        {QStringLiteral("日本語のテキスト"), QStringLiteral("日本語のテキスト")}, // 3 bytes a unit
        {QStringLiteral("😀%F0%9F%98%80"), QStringLiteral("😀😀")},
        {QStringLiteral("caf\u00e9"), QStringLiteral("caf\u00e9")},
        {"%u0416%U00e9", QStringLiteral("Жé")},
        {"%uD83D%uDE00", QStringLiteral("😀")},
        {"%uD83Dx", QStringLiteral("\uFFFDx")},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(URLDecode(c.Encoded), c.Decoded) << c.Encoded.toStdString();
}

TEST(URLDecoding, BadEscapeRaises) {
    // The message quotes the digits taken after the escape: two for "%G1", only "4" when the text
    // ends, nothing for a bare "%", and the rest after %u. A leading sign is refused as well.
    EXPECT_EQ(MessageOf<Exception>([] { URLDecode("%G1"); }), "'G1' is not a valid integer value");
    EXPECT_EQ(MessageOf<Exception>([] { URLDecode("abc%4"); }), "'4' is not a valid integer value");
    EXPECT_EQ(MessageOf<Exception>([] { URLDecode("%"); }), "'' is not a valid integer value");
    EXPECT_EQ(MessageOf<Exception>([] { URLDecode("%u12"); }), "'12' is not a valid integer value");
    EXPECT_EQ(MessageOf<Exception>([] { URLDecode("%+1"); }), "'+1' is not a valid integer value");
}

TEST(UnicodeString, FactoriesAndAccess) {
    EXPECT_EQ(TUnicodeString::FromWideString("abc")->GetWideString(), "abc");
    EXPECT_EQ(TUnicodeString::FromAnsiString("\xC3\xA9")->GetWideString(), QStringLiteral("é"));
    EXPECT_EQ(TUnicodeString::FromPAnsiChar("xy")->Length(), 2);
    // A null pointer gives an empty string instead of failing, as it does for FromPWideChar.
    EXPECT_TRUE(TUnicodeString::FromPAnsiChar(nullptr)->IsEmpty());
    EXPECT_EQ(TUnicodeString::FromPWideChar(u"wide")->GetWideString(), "wide");
    EXPECT_TRUE(TUnicodeString::FromPWideChar(nullptr)->IsEmpty());
    EXPECT_EQ(TUnicodeString::FromAnsiStrings({"a", "b", "c"})->GetWideString(), "abc");
    // Parts are joined in order, and an empty part adds nothing.
    EXPECT_EQ(TUnicodeString::FromWideStrings({"x", "", "yz"})->GetWideString(), "xyz");

    const IUnicodeStringPtr text = TUnicodeString::FromWideString("hi");
    EXPECT_EQ(text->GetPWideChar()[0], u'h');
    // A terminating zero unit sits at index Length, past the text.
    EXPECT_EQ(text->GetPWideChar()[2], u'\0');
    // An empty string hands out a null pointer rather than a pointer to a zero unit, so callers
    // must check it before reading.
    EXPECT_EQ(TUnicodeString::FromWideString("")->GetPWideChar(), nullptr);
    // Reading stops at the first zero unit; the length counts them all.
    const IUnicodeStringPtr withZero =
        TUnicodeString::FromWideString(QString::fromUtf8("ab\0cd", 5));
    EXPECT_EQ(withZero->Length(), 5);
    EXPECT_EQ(withZero->GetWideString(), "ab");

    auto object = std::make_shared<TUnicodeString>();
    object->SetAsWideString("set");
    EXPECT_EQ(object->AsWideString(), "set");
}

// Only a changed length replaces the units: the new ones are zero, so reading stops at once, while
// Length reports the size asked for.
TEST(UnicodeString, SetLengthGivesFreshUnits) {
    auto text = std::make_shared<TUnicodeString>();
    text->SetWideString("abcde");
    text->SetLength(5); // same length: content stays
    EXPECT_EQ(text->GetWideString(), "abcde");
    text->SetLength(3);
    EXPECT_EQ(text->Length(), 3);
    EXPECT_EQ(text->GetWideString(), "");
    EXPECT_EQ(text->GetPWideChar()[3], u'\0');
    text->SetLength(0);
    EXPECT_EQ(text->GetPWideChar(), nullptr);
    // A negative length raises instead of being clamped to zero.
    EXPECT_THROW(text->SetLength(-1), Exception);
}

TEST(UnicodeString, Ranges) {
    const IUnicodeStringPtr text = TUnicodeString::FromWideString("abcde");
    struct Case {
        std::function<IUnicodeStringPtr()> Take;
        QString Expected;
    };
    // GetMid counts from 1 and clamps the count to the end. A start past the end, or a count of
    // zero or less, gives empty text, and GetMid(4) runs to the end. In the last case 5 plus
    // INT_MAX exceeds int, and the expected "e" needs the end clamped without wrapping.
    const Case cases[] = {
        {[&] { return text->GetMid(3, 10); }, "cde"},
        {[&] { return text->GetMid(2, 2); }, "bc"},
        {[&] { return text->GetMid(6, 1); }, ""},
        {[&] { return text->GetMid(9, 1); }, ""},
        {[&] { return text->GetMid(2, 0); }, ""},
        {[&] { return text->GetMid(2, -4); }, ""},
        {[&] { return text->GetMid(4); }, "de"},
        {[&] { return text->GetLeft(2); }, "ab"},
        {[&] { return text->GetLeft(9); }, "abcde"},
        {[&] { return text->GetRight(2); }, "de"},
        {[&] { return text->GetRight(9); }, "abcde"},
        {[&] { return text->GetRight(0); }, ""},
        {[&] { return text->GetMid(5, std::numeric_limits<int>::max()); }, "e"},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].Take()->GetWideString(), cases[i].Expected) << i;
    // Start 0 is outside the 1-based range, so it raises with the valid bounds 1..5 in the text.
    EXPECT_EQ(MessageOf<Exception>([&] { text->GetMid(0, 1); }),
              "String range is [1..5] instead of [0, 1]");
}

TEST(UnicodeString, SameTextIgnoresCase) {
    const IUnicodeStringPtr text = TUnicodeString::FromWideString(QStringLiteral("Straße Ж"));
    EXPECT_TRUE(text->SameText(TUnicodeString::FromWideString(QStringLiteral("straße ж"))));
    // "Straße" does not match "strasse", so the comparison works unit by unit and does not expand
    // ß.
    EXPECT_FALSE(text->SameText(TUnicodeString::FromWideString(QStringLiteral("strasse"))));
    EXPECT_TRUE(
        TUnicodeString::FromWideString("aBc")->SameText(TUnicodeString::FromWideString("AbC")));
    // An empty string counts as the same as a null argument.
    EXPECT_TRUE(TUnicodeString::FromWideString("")->SameText(nullptr));
}

TEST(UnicodeString, ConstantRefusesChanges) {
    // Every setter raises EUnicodeConstant naming itself, while reading and GetMid still work on
    // the fixed text.
    TConstantUnicodeString constant("fixed");
    EXPECT_EQ(MessageOf<EUnicodeConstant>([&] { constant.SetLength(5); }),
              "SetLength is restricted");
    EXPECT_EQ(MessageOf<EUnicodeConstant>([&] { constant.SetWideString("x"); }),
              "SetWideString is restricted");
    EXPECT_EQ(MessageOf<EUnicodeConstant>([&] { constant.SetPWideChar(u"x"); }),
              "SetPWideChar is restricted");
    EXPECT_EQ(constant.GetWideString(), "fixed");
    EXPECT_EQ(constant.GetMid(2, 2)->GetWideString(), "ix");
}

TEST(UnicodeString, LibraryEmptyValueLivesBetweenCreateAndRelease) {
    ReleaseLibraryEmptyValue();
    // Before creation, or after release, Empty() fails an assertion instead of returning null.
    EXPECT_THROW(TUnicodeString::Empty(), EAssertionFailed);
    CreateLibraryEmptyValue();
    const IUnicodeStringPtr empty = TUnicodeString::Empty();
    CreateLibraryEmptyValue();
    // A second create keeps the first object, so earlier holders and new callers share one value.
    EXPECT_EQ(TUnicodeString::Empty(), empty);
    EXPECT_TRUE(empty->IsEmpty());
    EXPECT_THROW(empty->SetWideString("x"), EUnicodeConstant);
    std::weak_ptr<IUnicodeString> watched = empty;
    ReleaseLibraryEmptyValue();
    // Release drops only the library's own reference; the value lives while any holder keeps it.
    EXPECT_FALSE(watched.expired()); // still referenced here
    EXPECT_THROW(TUnicodeString::Empty(), EAssertionFailed);
}

TEST(StartupSelfCheck, PassesWithTheLibraryEncoders) {
    EXPECT_NO_THROW(RunStartupSelfCheck());
}

// Each case breaks one encoder in a fresh TSelfCheckEncoders. The check must stop with an
// assertion whose text starts with the expected words and ends with the source location.
TEST(StartupSelfCheck, EachBrokenEncoderStopsTheStart) {
    struct Case {
        const char* Name;
        std::function<void(TSelfCheckEncoders&)> Break;
        const char* Message; // the start of the assertion text
    };
    const Case cases[] = {
        {"tuned sum drops the last byte",
         [](TSelfCheckEncoders& e) {
             e.ByteSumTuned = [](const void* d, qsizetype n) { return ByteSumTuned(d, n - 1); };
         },
         "ByteSum implementations disagree"},
        {"hex decoding loses a byte",
         [](TSelfCheckEncoders& e) {
             e.HexToAnsi = [](const QByteArray& h) { return HexToAnsi(h).chopped(1); };
         },
         "AnsiToHex and HexToAnsi do not round-trip"},
        {"UTF-8 hex read as Latin-1",
         [](TSelfCheckEncoders& e) {
             e.UTF8HexToString = [](const QByteArray& h) {
                 return QString::fromLatin1(HexToAnsi(h));
             };
         },
         "StringToUTF8Hex and UTF8HexToString do not round-trip"},
        {"UTF-8 bytes written as Latin-1",
         [](TSelfCheckEncoders& e) {
             e.StringToUTF8Bytes = [](const QString& s) { return s.toLatin1(); };
         },
         "StringToUTF8Bytes and UTF8BytesToString do not round-trip"},
        {"memory hex changes the first digit",
         [](TSelfCheckEncoders& e) {
             e.MemToHex = [](const void* d, qsizetype n) {
                 QByteArray hex = MemToHex(d, n);
                 // Swapping the first digit between '0' and '1' changes the first decoded byte, so
                 // the round trip cannot match.
                 hex[0] = hex[0] == '0' ? '1' : '0';
                 return hex;
             };
         },
         "MemToHex and HexToMem do not round-trip"},
        {"plus kept as plus",
         [](TSelfCheckEncoders& e) {
             // The broken decoder only rewrites %20 and decodes nothing else. Per the expected
             // message, the escaped Cyrillic text it gets comes back undecoded.
             e.URLDecode = [](const QString& s) { return QString(s).replace("%20", "+"); };
         },
         "URLDecode of \"%D0%B0%D0%B1%D0%B2\" gave"},
    };
    // The assertion text must end with the file and a line number, so a failed start points at its
    // check.
    const QRegularExpression source(" \\(common/WideTools\\.cpp, line \\d+\\)$");
    for (const Case& c : cases) {
        TSelfCheckEncoders encoders;
        c.Break(encoders);
        const QString message =
            MessageOf<EAssertionFailed>([&] { RunStartupSelfCheckWith(encoders); });
        EXPECT_TRUE(message.startsWith(QString::fromUtf8(c.Message)))
            << c.Name << ": " << message.toStdString();
        EXPECT_TRUE(source.match(message).hasMatch()) << c.Name << ": " << message.toStdString();
    }
}
