// The site check's evaluation of a fetched page: the search for the expected text and the XPath
// check of the page read as XML. The XPath check dialog builds its real response the same way.
#pragma once

#include <QString>

// The outcome of one evaluation: the status text and whether it is a success.
struct TPageVerdict {
    QString Text;
    bool Success = false;
};

// The real response of an XPath expression on a page: every node it selects, in document order,
// written as raw XML (attributes as name="value") and followed by CR LF. A page that is not
// well-formed is evaluated as far as the parser got. An expression that the XML library rejects,
// or that does not select nodes, raises Exception with the library's message.
QString BuildXPathResponse(const QString& APageText, const QString& AXPath);

// Both texts trimmed at both ends of every character with code 32 or below, then compared
// exactly.
bool XPathResponseMatches(const QString& ARealResponse, const QString& AAwaitingResponse);

// Whether the page text holds the search text, exactly and case-sensitively; an empty search
// text is never found.
bool PageHoldsCode(const QString& APageText, const QString& ACheckCode);

// The XPath check of a page: the real response of the expression and whether it matches the
// awaited answer. Raises Exception, as BuildXPathResponse does, for an expression the XML
// library rejects.
struct TXPathOutcome {
    QString RealResponse;
    bool Matches = false;
};
TXPathOutcome CheckXPath(const QString& APageText, const QString& AXPath,
                         const QString& AAwaitingXMLResponse);

// The verdict on a page: "Code not found", "Code found", "Validated", "XPath mistmatch" or
// "XML parsing error".
TPageVerdict EvaluatePage(const QString& APageText, const QString& ACheckCode,
                          const QString& AXPathToCheck, const QString& AAwaitingXMLResponse);
