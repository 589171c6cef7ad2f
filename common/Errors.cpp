/*
 * Each exception keeps its message both as text and as cached UTF-8 bytes, so what() returns a
 * pointer that lives as long as the exception.
 */
#include "common/Errors.h"

Exception::Exception(QString message) : FMessage(std::move(message)), FUtf8(FMessage.toUtf8()) {}

EAssertionFailed::EAssertionFailed(const QString& message, const char* source, int line)
    : Exception(QStringLiteral("%1 (%2, line %3)")
                    .arg(message, QString::fromUtf8(source), QString::number(line))) {}

QString ExceptionMessage(const std::exception& AError) {
    if (const auto* error = dynamic_cast<const Exception*>(&AError))
        return error->Message();
    // Other exceptions' texts are decoded as local 8-bit text.
    return QString::fromLocal8Bit(AError.what());
}

void RaiseAssertion(const QString& message, const char* source, int line) {
    throw EAssertionFailed(message, source, line);
}
