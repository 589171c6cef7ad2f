/*
 * Tests JoinServiceURL and EvaluateReportResponse. A table of HTTP responses is turned into a
 * verdict: status text, success, and whether the service answered. The test also checks whether a
 * parsed report is handed back. The last test covers a request that never completed.
 */
#include "remoteclient/core/ServiceReport.h"

#include <gtest/gtest.h>
#include <ostream>
#include <pugixml.hpp>

namespace {

// Exactly one slash joins the parts; an empty base gives "/Report".
TEST(JoinServiceURL, AddsASlashOnlyWhenTheBaseHasNone) {
    EXPECT_EQ(JoinServiceURL(QStringLiteral("http://h:8080/"), QStringLiteral("Report")),
              QStringLiteral("http://h:8080/Report"));
    EXPECT_EQ(JoinServiceURL(QStringLiteral("http://h:8080"), QStringLiteral("Reboot")),
              QStringLiteral("http://h:8080/Reboot"));
    EXPECT_EQ(JoinServiceURL(QString(), QStringLiteral("Report")), QStringLiteral("/Report"));
}

// Holds a case name, the status code, the status line and the body, then the expected text,
// success and answered flags.
struct TResponseCase {
    const char* Name;
    long Status;
    const char* StatusLine;
    const char* Body;
    const char* Text;
    bool Success;
    bool Answered;
};

// Test names and failures show the case by its name rather than by its bytes.
void PrintTo(const TResponseCase& ACase, std::ostream* AStream) {
    *AStream << ACase.Name;
}

class EvaluateReportResponseTest : public testing::TestWithParam<TResponseCase> {};

// Builds a completed response from the case. Any 200 response yields a report pointer, even when
// the verdict is "Bad response".
TEST_P(EvaluateReportResponseTest, GivesTheStatusText) {
    const TResponseCase& c = GetParam();
    THttpResponse response;
    response.Completed = true;
    response.StatusCode = c.Status;
    response.StatusLine = QString::fromLatin1(c.StatusLine);
    response.Body = c.Body;
    std::shared_ptr<const pugi::xml_document> report;
    const TReportVerdict verdict = EvaluateReportResponse(response, report);
    EXPECT_EQ(verdict.Text, QString::fromUtf8(c.Text));
    EXPECT_EQ(verdict.Success, c.Success);
    EXPECT_EQ(verdict.Answered, c.Answered);
    EXPECT_EQ(report != nullptr, c.Status == 200);
}

// Values are copied as text: "1 024" keeps its blank, and a missing Memory section gives
// "Unknown". 404 and 302 both read "Failed to connect", while 401 shows its status line.
INSTANTIATE_TEST_SUITE_P(
    Cases, EvaluateReportResponseTest,
    testing::Values(
        TResponseCase{"FullReport", 200, "HTTP/1.1 200 OK",
                      "<Report><CurrentTime>2024-05-06 07:08:09</CurrentTime><Memory>"
                      "<TotalFree>2048.5</TotalFree><PhysicalFree>1 024</PhysicalFree></Memory>"
                      "</Report>",
                      "2024-05-06 07:08:09: Physical free: 1 024 MB, Total free: 2048.5 MB.", true,
                      true},
        TResponseCase{"NoMemorySection", 200, "HTTP/1.1 200 OK",
                      "<Report><CurrentTime>noon</CurrentTime></Report>",
                      "noon: Physical free: Unknown MB, Total free: Unknown MB.", true, true},
        TResponseCase{"NotXml", 200, "HTTP/1.1 200 OK", "<html>not a report", "Bad response", false,
                      true},
        TResponseCase{"NoCurrentTime", 200, "HTTP/1.1 200 OK", "<Report><Memory/></Report>",
                      "Bad response", false, true},
        TResponseCase{"NotFound", 404, "HTTP/1.1 404 Not Found", "", "Failed to connect", false,
                      false},
        TResponseCase{"Redirect", 302, "HTTP/1.1 302 Found", "", "Failed to connect", false, false},
        TResponseCase{"ErrorStatus", 401, "HTTP/1.1 401 Unauthorized", "",
                      "HTTP/1.1 401 Unauthorized", false, false}),
    [](const testing::TestParamInfo<TResponseCase>& info) { return info.param.Name; });

// A response that never completed shows its error message, neither succeeded nor answered.
TEST(EvaluateReportResponse, FailedRequestShowsItsErrorMessage) {
    THttpResponse response;
    response.ErrorMessage = QStringLiteral("Operation timed out");
    std::shared_ptr<const pugi::xml_document> report;
    const TReportVerdict verdict = EvaluateReportResponse(response, report);
    EXPECT_EQ(verdict.Text, QStringLiteral("Operation timed out"));
    EXPECT_FALSE(verdict.Success);
    EXPECT_FALSE(verdict.Answered);
}

} // namespace
