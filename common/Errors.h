// The library's base exception and the assertion failure that stays active in
// released programs.
#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// Base of every exception the common library and the programs raise on purpose.
class Exception : public std::exception {
public:
    explicit Exception(QString message);
    const QString& Message() const { return FMessage; }
    const char* what() const noexcept override { return FUtf8.constData(); }

private:
    QString FMessage;
    QByteArray FUtf8;
};

// A broken invariant. Its message reads "message (source, line N)".
class EAssertionFailed : public Exception {
public:
    EAssertionFailed(const QString& message, const char* source, int line);
};

// The text to show for any standard exception: a library exception's message, else what().
QString ExceptionMessage(const std::exception& AError);

[[noreturn]] void RaiseAssertion(const QString& message, const char* source, int line);

// Active in every build type: invariants are checked in delivered programs too.
#define VIGILON_ASSERT(condition, message)                                                         \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::RaiseAssertion((message), __FILE__, __LINE__);                                       \
    } while (false)
