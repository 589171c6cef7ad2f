/*
 * Tests the verdict EvaluatePage gives for a fetched page and the XPath answer BuildXPathResponse
 * writes. One fixed page feeds a table of cases. Each case gives a check code, an XPath and an
 * awaited answer, and expects a verdict text and a success flag. The cases fix the order of the
 * checks: the code is searched first, and a missing code ends the check before the XPath is even
 * parsed. Two further tests call BuildXPathResponse directly, once on a page that breaks off and
 * once on an expression the library refuses.
 */
#include "remoteclient/core/XPathResponse.h"

#include "common/Errors.h"

#include <gtest/gtest.h>
#include <ostream>

namespace {

// The text "status OK" occurs once. There are two p elements, the first with class a, and one i
// element, so //p selects two nodes and //i selects one.
const QString Page = QStringLiteral(
    "<html><body><p class=\"a\">Hello</p><p>World<br/></p><i>status OK</i></body></html>");

struct TPageCase {
    const char* Name;
    const char* CheckCode;
    const char* XPath;
    const char* Awaiting;
    const char* Text;
    // Success is compared apart from Text, so every case fixes both the message and the flag.
    bool Success;
};

// Test names and failures show the case by its name rather than by its bytes.
void PrintTo(const TPageCase& ACase, std::ostream* AStream) {
    *AStream << ACase.Name;
}

class EvaluatePageTest : public testing::TestWithParam<TPageCase> {};

TEST_P(EvaluatePageTest, GivesTheVerdictOfTheConfiguration) {
    const TPageCase& c = GetParam();
    const TPageVerdict verdict =
        EvaluatePage(Page, QString::fromUtf8(c.CheckCode), QString::fromUtf8(c.XPath),
                     QString::fromUtf8(c.Awaiting));
    EXPECT_EQ(verdict.Text, QString::fromUtf8(c.Text));
    EXPECT_EQ(verdict.Success, c.Success);
}

// Each Name becomes the test's suffix, so names must be unique identifiers. The expected answer
// writes each node followed by CR LF. Whitespace around the awaited text does not count, since "
// \r\n\t" matches an empty selection, but a bare line feed between nodes does not match.
INSTANTIATE_TEST_SUITE_P(
    Cases, EvaluatePageTest,
    testing::Values(
        TPageCase{"CodeFoundNoXPath", "status OK", "", "", "Code found", true},
        TPageCase{"CodeIsCaseSensitive", "STATUS OK", "", "", "Code not found", false},
        TPageCase{"NothingConfiguredNeverSucceeds", "", "", "", "Code not found", false},
        TPageCase{"MissingCodeStopsBeforeXPath", "absent", "//p[", "", "Code not found", false},
        TPageCase{"EmptyCodeWithXPathValidates", "", "//i", "<i>status OK</i>", "Validated", true},
        TPageCase{"TwoNodesEachEndedByCrLf", "Hello", "//p",
                  "<p class=\"a\">Hello</p>\r\n<p>World<br/></p>\r\n\r\n", "Validated", true},
        TPageCase{"TwoNodesSeparatedByLineFeedAloneDiffer", "Hello", "//p",
                  "<p class=\"a\">Hello</p>\n<p>World<br/></p>", "XPath mistmatch", false},
        TPageCase{"AnswerIsCaseSensitive", "", "//i", "<I>status OK</I>", "XPath mistmatch", false},
        TPageCase{"EmptySelectionValidatesAnEmptyAnswer", "", "//table", " \r\n\t", "Validated",
                  true},
        TPageCase{"AttributesAreWrittenAsNameAndValue", "", "//p/@class", "class=\"a\"",
                  "Validated", true},
        TPageCase{"RejectedExpression", "", "//p[", "", "XML parsing error", false},
        TPageCase{"ExpressionWithoutNodes", "", "count(//p)", "2", "XML parsing error", false}),
    [](const testing::TestParamInfo<TPageCase>& info) { return info.param.Name; });

// The unclosed oops element ends the parse, yet the items read before it are still queried, and
// position() < 3 keeps the first two of them. Text that is no XML at all gives an empty answer
// rather than an exception.
TEST(BuildXPathResponse, MalformedPageIsEvaluatedAsFarAsItWasRead) {
    const QString page = QStringLiteral("<list><item>1</item><item>2</item><item>3<oops></list>");
    EXPECT_EQ(BuildXPathResponse(page, QStringLiteral("/list/item[position() < 3]")),
              QStringLiteral("<item>1</item>\r\n<item>2</item>\r\n"));
    EXPECT_EQ(BuildXPathResponse(QStringLiteral("plain text, no XML"), QStringLiteral("//a")),
              QString());
}

// The text comes from the XPath library, so only its presence is checked, not its wording.
TEST(BuildXPathResponse, RejectedExpressionRaisesTheLibraryMessage) {
    try {
        BuildXPathResponse(Page, QStringLiteral("//p["));
        FAIL() << "no exception";
    } catch (const Exception& error) {
        EXPECT_FALSE(error.Message().isEmpty());
    }
}

} // namespace
