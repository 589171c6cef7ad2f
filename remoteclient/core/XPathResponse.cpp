/*
 * Judges a fetched page for the site check. It searches the page for the expected text,
 * case-sensitively. When an XPath expression is given, it also parses the page as XML, writes out
 * the nodes the expression selects and compares that text with the awaited answer. EvaluatePage
 * runs the search through PageHoldsCode, then CheckXPath, which chains BuildXPathResponse and
 * XPathResponseMatches; the anonymous helpers serve those two. Library errors on the expression
 * come out of BuildXPathResponse as Exception, and EvaluatePage turns any std::exception from the
 * XPath check into a failed verdict.
 */
#include "remoteclient/core/XPathResponse.h"

#include "common/Errors.h"

#include <pugixml.hpp>
#include <sstream>

namespace {

// Moves first forward and last backward past characters with code 32 or below, so "\r\n<a/>\r\n"
// gives "<a/>". An empty or all-blank text leaves first one past last, and mid then returns an
// empty string.
QString TrimControlCharacters(const QString& AText) {
    qsizetype first = 0;
    qsizetype last = AText.size() - 1;
    while (first <= last && AText[first].unicode() <= 32)
        ++first;
    while (last >= first && AText[last].unicode() <= 32)
        --last;
    return AText.mid(first, last - first + 1);
}

// Escapes only &, < and the double quote, which is enough for a value placed between double
// quotes; > and the apostrophe pass through unchanged.
std::string EscapeAttributeValue(const char* AValue) {
    std::string escaped;
    for (const char* c = AValue; *c != '\0'; ++c) {
        switch (*c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        default:
            escaped += *c;
        }
    }
    return escaped;
}

// An attribute selected by the expression has no node to print, so it is written by hand. Any
// other node goes through pugixml's printer with format_raw, which adds no indentation or line
// breaks of its own.
void WriteSelectedNode(const pugi::xpath_node& ASelected, std::ostringstream& AOut) {
    if (const pugi::xml_attribute attribute = ASelected.attribute()) {
        AOut << attribute.name() << "=\"" << EscapeAttributeValue(attribute.value()) << '"';
        return;
    }
    ASelected.node().print(AOut, "", pugi::format_raw);
}

} // namespace

QString BuildXPathResponse(const QString& APageText, const QString& AXPath) {
    pugi::xml_document document;
    const QByteArray page = APageText.toUtf8();
    // The parse result is not tested: a page that is not well-formed keeps what was read.
    document.load_buffer(page.constData(), size_t(page.size()), pugi::parse_default,
                         pugi::encoding_utf8);
    try {
        pugi::xpath_node_set selected = document.select_nodes(AXPath.toUtf8().constData());
        // The set is not guaranteed to be in document order, so sort puts it there and the
        // response stays stable for the comparison.
        selected.sort();
        std::ostringstream out;
        for (const pugi::xpath_node& node : selected) {
            WriteSelectedNode(node, out);
            // Every node ends with CR LF, including the last; the trim in XPathResponseMatches
            // drops that final one before comparing.
            out << "\r\n";
        }
        return QString::fromStdString(out.str());
    } catch (const pugi::xpath_exception& error) {
        throw Exception(QString::fromUtf8(error.what()));
    }
}

bool XPathResponseMatches(const QString& ARealResponse, const QString& AAwaitingResponse) {
    return TrimControlCharacters(ARealResponse) == TrimControlCharacters(AAwaitingResponse);
}

bool PageHoldsCode(const QString& APageText, const QString& ACheckCode) {
    return !ACheckCode.isEmpty() && APageText.contains(ACheckCode, Qt::CaseSensitive);
}

TXPathOutcome CheckXPath(const QString& APageText, const QString& AXPath,
                         const QString& AAwaitingXMLResponse) {
    TXPathOutcome outcome;
    outcome.RealResponse = BuildXPathResponse(APageText, AXPath);
    outcome.Matches = XPathResponseMatches(outcome.RealResponse, AAwaitingXMLResponse);
    return outcome;
}

TPageVerdict EvaluatePage(const QString& APageText, const QString& ACheckCode,
                          const QString& AXPathToCheck, const QString& AAwaitingXMLResponse) {
    // With no search text the page counts as found only when there is an XPath to run. Both empty
    // gives "Code not found"; an empty search text with an XPath goes straight to the XPath check.
    const bool codeFound =
        ACheckCode.isEmpty() ? !AXPathToCheck.isEmpty() : PageHoldsCode(APageText, ACheckCode);
    if (!codeFound)
        return {QStringLiteral("Code not found"), false};
    if (AXPathToCheck.isEmpty())
        return {QStringLiteral("Code found"), true};
    try {
        if (CheckXPath(APageText, AXPathToCheck, AAwaitingXMLResponse).Matches)
            return {QStringLiteral("Validated"), true};
        return {QStringLiteral("XPath mistmatch"), false};
    } catch (const std::exception&) {
        return {QStringLiteral("XML parsing error"), false};
    }
}
