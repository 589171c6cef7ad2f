#include "remoteclient/core/HttpRequests.h"

#include "remoteclient/core/TransferEngine.h"

#include <condition_variable>
#include <mutex>
#include <pugixml.hpp>

namespace {

// What a blocking request waits for: the response, or the news that the engine dropped the
// request. Waited for under our own lock (a future's wait is invisible to a thread sanitizer).
struct TAwaitedResponse {
    std::mutex Lock;
    std::condition_variable Changed;
    std::optional<THttpResponse> Response; // guarded by Lock
    bool Ended = false;                    // guarded by Lock
};

// Held by the request's handler: ends the wait when the handler is gone, run or dropped unrun.
class TEndOfWait {
public:
    explicit TEndOfWait(std::shared_ptr<TAwaitedResponse> AAwaited)
        : FAwaited(std::move(AAwaited)) {}
    ~TEndOfWait() {
        std::lock_guard guard(FAwaited->Lock);
        FAwaited->Ended = true;
        FAwaited->Changed.notify_all();
    }
    TEndOfWait(const TEndOfWait&) = delete;
    TEndOfWait& operator=(const TEndOfWait&) = delete;

private:
    std::shared_ptr<TAwaitedResponse> FAwaited;
};

} // namespace

THttpResponse PerformRequest(const THttpRequest& ARequest) {
    auto awaited = std::make_shared<TAwaitedResponse>();
    TTransferEngine::Shared().Start(ARequest, [awaited, end = std::make_shared<TEndOfWait>(
                                                            awaited)](THttpResponse&& AResponse) {
        std::lock_guard guard(awaited->Lock);
        awaited->Response = std::move(AResponse);
    });
    std::unique_lock lock(awaited->Lock);
    awaited->Changed.wait(lock, [&] { return awaited->Ended; });
    if (awaited->Response)
        return std::move(*awaited->Response);
    // The engine ended first and dropped the request.
    THttpResponse aborted;
    aborted.ErrorMessage = QStringLiteral("The request was aborted");
    return aborted;
}

THttpResponse RequestReport(const QString& AURL, const QString& AUserName, const QString& APassword,
                            const TRequestOptions& AOptions) {
    return PerformRequest({TRequestKind::Report, AURL, AUserName, APassword, AOptions});
}

THttpResponse DownloadURL(const QString& AURL, const QString& AUserName, const QString& APassword,
                          const TRequestOptions& AOptions) {
    return PerformRequest({TRequestKind::Download, AURL, AUserName, APassword, AOptions});
}

namespace {

bool IsTextNode(const pugi::xml_node& ANode) {
    return ANode.type() == pugi::node_pcdata || ANode.type() == pugi::node_cdata;
}

// Collects the text nodes below a node in document order. pugixml walks the tree without
// recursion, so a report nested deeper than any stack is read all the same.
class TTextCollector : public pugi::xml_tree_walker {
public:
    explicit TTextCollector(QByteArray& AText) : FText(AText) {}
    bool for_each(pugi::xml_node& ANode) override {
        if (IsTextNode(ANode))
            FText.append(ANode.value());
        return true;
    }

private:
    QByteArray& FText;
};

void AppendTextContent(pugi::xml_node ANode, QByteArray& AText) {
    if (IsTextNode(ANode)) {
        AText.append(ANode.value());
        return;
    }
    TTextCollector collector(AText);
    ANode.traverse(collector);
}

// Whether the system's 8-bit texts are UTF-8, so that a body in the system code page can be
// parsed as it came, without being turned into text and back.
bool LocalEncodingIsUtf8() {
    static const bool utf8 = QString::fromLocal8Bit("\xc3\xa9") == QString(QChar(0xe9));
    return utf8;
}

} // namespace

std::shared_ptr<const pugi::xml_document> ParseReportDocument(const QByteArray& AUtf8) {
    auto document = std::make_shared<pugi::xml_document>();
    const pugi::xml_parse_result parsed = document->load_buffer(
        AUtf8.constData(), size_t(AUtf8.size()), pugi::parse_default, pugi::encoding_utf8);
    // A report that does not parse counts as empty, never as the part read before the fault.
    if (!parsed)
        document->reset();
    return document;
}

std::shared_ptr<const pugi::xml_document> ParseReportDocument(const QString& AText) {
    return ParseReportDocument(AText.toUtf8());
}

std::shared_ptr<const pugi::xml_document> ParseReportBody(const QByteArray& ABody) {
    if (LocalEncodingIsUtf8())
        return ParseReportDocument(ABody);
    return ParseReportDocument(QString::fromLocal8Bit(ABody));
}

std::optional<QString> SelectSingleNodeText(const pugi::xml_document& ADocument,
                                            const char* AXPath) {
    try {
        const pugi::xpath_node selected = ADocument.select_node(AXPath);
        if (!selected)
            return std::nullopt;
        if (selected.attribute())
            return QString::fromUtf8(selected.attribute().value()).trimmed();
        QByteArray text;
        AppendTextContent(selected.node(), text);
        // Leading and trailing white space of the element's text is not part of the value.
        return QString::fromUtf8(text).trimmed();
    } catch (const pugi::xpath_exception&) {
        return std::nullopt;
    }
}
