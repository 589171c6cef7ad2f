// Shared pieces of the fuzz harnesses: a broken property stops the run with a readable message
// (libFuzzer then keeps the input as a crash), and texts are decoded from the fuzzer's bytes.
#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>

[[noreturn]] void FuzzFailure(const char* AFile, int ALine, const char* ACondition,
                              const QString& ADetail);

#define FUZZ_CHECK(condition, detail)                                                              \
    do {                                                                                           \
        if (!(condition))                                                                          \
            FuzzFailure(__FILE__, __LINE__, #condition, (detail));                                 \
    } while (false)

// Up to AMaxUnits UTF-16 code units of any value, lone surrogates and zeros included.
QString ConsumeUtf16(FuzzedDataProvider& AData, size_t AMaxUnits);
// Up to AMaxBytes bytes read as UTF-8 (a broken sequence becomes U+FFFD).
QString ConsumeUtf8(FuzzedDataProvider& AData, size_t AMaxBytes);
// Up to AMaxPieces pieces, each either one of APieces or a short UTF-8 run: reaches the texts
// that matter to the code under test (separators, markers, letter cases) far more often than
// random bytes do.
QString ConsumePieces(FuzzedDataProvider& AData, const QStringList& APieces, size_t AMaxPieces);
// AText as it comes back from UTF-8: a lone surrogate becomes U+FFFD, every other character
// stays (QString::fromUtf8 would also drop a leading U+FEFF).
QString Utf8RoundTrip(const QString& AText);
// Writes a step to stderr when FUZZ_TRACE is set in the environment: replaying one input with
// it shows what the harness did.
void FuzzTrace(const QString& AStep);
// A readable form of a text for failure messages: control characters and non-ASCII escaped.
QString Printable(const QString& AText);
