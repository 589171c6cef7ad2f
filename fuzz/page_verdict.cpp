// The verdict on a fetched page, from any page, expected text, XPath expression and awaited
// answer: it never throws, the status text is one of the five documented ones with its success
// flag, and the code search decides before any XPath evaluation.

#include "fuzz/FuzzSupport.h"

#include "remoteclient/core/XPathResponse.h"

namespace {

// Fragments joined at random, often into malformed expressions such as unbalanced brackets, so
// evaluation errors are reached as well as results.
const QStringList XPathPieces = {
    QStringLiteral("/"),      QStringLiteral("//"),        QStringLiteral("*"),
    QStringLiteral("a"),      QStringLiteral("b"),         QStringLiteral("@id"),
    QStringLiteral("["),      QStringLiteral("]"),         QStringLiteral("("),
    QStringLiteral(")"),      QStringLiteral("text()"),    QStringLiteral("node()"),
    QStringLiteral("count("), QStringLiteral("'x'"),       QStringLiteral("="),
    QStringLiteral("|"),      QStringLiteral("comment()"), QStringLiteral(".."),
};

// A mix of well-formed and broken markup, with a declaration, a DOCTYPE and a character reference
// to zero.
const QStringList PagePieces = {
    QStringLiteral("<a>"),
    QStringLiteral("</a>"),
    QStringLiteral("<b id=\"x\"/>"),
    QStringLiteral("<a "),
    QStringLiteral(">"),
    QStringLiteral("<!-- c -->"),
    QStringLiteral("&amp;"),
    QStringLiteral("<![CDATA[x]]>"),
    QStringLiteral("\r\n"),
    QStringLiteral("<?xml version=\"1.0\"?>"),
    QStringLiteral("&#0;"),
    QStringLiteral("<!DOCTYPE a>"),
};

// Compared character for character with verdict.Text, so each entry must match EvaluatePage's
// spelling exactly.
const QStringList Verdicts = {QStringLiteral("Code not found"), QStringLiteral("Code found"),
                              QStringLiteral("Validated"), QStringLiteral("XPath mistmatch"),
                              QStringLiteral("XML parsing error")};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    FuzzedDataProvider data(AData, ASize);
    // An empty code and an empty XPath are each chosen on their own, so every combination of
    // present and missing inputs is reached.
    const QString checkCode = data.ConsumeBool() ? QString() : ConsumeUtf8(data, 8);
    const QString xpath = data.ConsumeBool() ? QString() : ConsumePieces(data, XPathPieces, 12);
    const QString awaiting = ConsumePieces(data, PagePieces, 6);
    // The raw branch decodes the remaining bytes with the local 8-bit codec.
    const QString page = data.ConsumeBool()
                             ? ConsumePieces(data, PagePieces, 64)
                             : QString::fromLocal8Bit(data.ConsumeRemainingBytesAsString());

    const TPageVerdict verdict = EvaluatePage(page, checkCode, xpath, awaiting);

    FUZZ_CHECK(Verdicts.contains(verdict.Text),
               QStringLiteral("unknown verdict %1").arg(Printable(verdict.Text)));
    // Success must be true for exactly "Code found" and "Validated".
    const bool successText =
        verdict.Text == QStringLiteral("Code found") || verdict.Text == QStringLiteral("Validated");
    FUZZ_CHECK(verdict.Success == successText, QStringLiteral("flag of %1").arg(verdict.Text));
    // With an empty code, the search counts as found only when an XPath is given, so an empty code
    // with an empty XPath must yield "Code not found". Otherwise it is a plain substring search of
    // the page.
    const bool codeFound = checkCode.isEmpty() ? !xpath.isEmpty() : page.contains(checkCode);
    FUZZ_CHECK(codeFound == (verdict.Text != QStringLiteral("Code not found")),
               QStringLiteral("code search gave %1").arg(verdict.Text));
    // Without an XPath there is nothing to evaluate, so found code must stop at "Code found".
    if (codeFound && xpath.isEmpty())
        FUZZ_CHECK(verdict.Text == QStringLiteral("Code found"),
                   QStringLiteral("no XPath gave %1").arg(verdict.Text));

    // The real response that the check dialog shows validates against the same page.
    if (codeFound && !xpath.isEmpty() && verdict.Text != QStringLiteral("XML parsing error")) {
        // BuildXPathResponse's output, given back as the awaited answer, must validate. This is
        // skipped when the page failed to parse.
        const QString real = BuildXPathResponse(page, xpath);
        FUZZ_CHECK(EvaluatePage(page, checkCode, xpath, real).Text == QStringLiteral("Validated"),
                   QStringLiteral("its own real response did not validate"));
    }
    return 0;
}
