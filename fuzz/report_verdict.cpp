// The verdict on a service's report answer, from any body and status: it never throws, and
// the status text is one of the documented forms with the matching success flag.

#include "fuzz/FuzzSupport.h"

#include "remoteclient/core/HttpRequests.h"
#include "remoteclient/core/ServiceReport.h"

#include <QRegularExpression>
#include <pugixml.hpp>

// Completed is false only when the consumed value is 0 out of 0 to 7. The status is 200 unless a
// second 0 sends it to any value up to 999, which may itself be 200.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    FuzzedDataProvider data(AData, ASize);
    THttpResponse response;
    response.Completed = data.ConsumeIntegralInRange(0, 7) != 0;
    response.AnswerStarted = true;
    response.StatusCode =
        data.ConsumeIntegralInRange(0, 7) != 0 ? 200 : data.ConsumeIntegralInRange<long>(0, 999);
    response.StatusLine = ConsumeUtf8(data, 32);
    // A fixed message, so that the verdict on an incomplete transfer can be compared with it.
    response.ErrorMessage = QStringLiteral("transfer failed");
    const std::string body = data.ConsumeRemainingBytesAsString();
    response.Body = QByteArray(body.data(), qsizetype(body.size()));

    // An output parameter. It starts empty and must end up set only for a 200 answer.
    std::shared_ptr<const pugi::xml_document> report;
    const TReportVerdict verdict = EvaluateReportResponse(response, report);

    // An incomplete transfer must report its own error message and be neither a success nor
    // answered.
    if (!response.Completed) {
        FUZZ_CHECK(verdict.Text == response.ErrorMessage && !verdict.Success && !verdict.Answered,
                   QStringLiteral("a failed transfer gave %1").arg(Printable(verdict.Text)));
        return 0;
    }
    // For any other status there must be no success, no answer and no kept document. The text
    // itself is not checked.
    if (response.StatusCode != 200) {
        FUZZ_CHECK(!verdict.Success && !verdict.Answered && !report,
                   QStringLiteral("status %1 gave %2")
                       .arg(response.StatusCode)
                       .arg(Printable(verdict.Text)));
        return 0;
    }
    // With status 200, a document is kept and the answer counts as answered whatever the body
    // holds.
    FUZZ_CHECK(report && verdict.Answered, QStringLiteral("a 200 answer kept no document"));
    // DotMatchesEverythingOption lets .* cross line breaks that body content may bring into the
    // text.
    static const QRegularExpression reportText(
        QStringLiteral("^.*: Physical free: .* MB, Total free: .* MB\\.$"),
        QRegularExpression::DotMatchesEverythingOption);
    // Success must go together with a /Report/CurrentTime node. Without that node the text must be
    // "Bad response".
    if (verdict.Success)
        FUZZ_CHECK(reportText.match(verdict.Text).hasMatch() &&
                       report->select_node("/Report/CurrentTime"),
                   QStringLiteral("success with %1").arg(Printable(verdict.Text)));
    else
        FUZZ_CHECK(verdict.Text == QStringLiteral("Bad response") &&
                       !report->select_node("/Report/CurrentTime"),
                   QStringLiteral("failure with %1").arg(Printable(verdict.Text)));
    return 0;
}
