// The failure of the library's lists.
#pragma once

#include "common/LiteTools.h"

// An index, count or capacity outside what a list allows.
class EListError : public Exception {
public:
    using Exception::Exception;
};

// Counts and capacities of the library's lists stay within this limit.
constexpr int MaxListSize = 0x7FFFFFF;

// Raises EListError with AFormat ("... (%d)") filled with AValue.
[[noreturn]] inline void RaiseListError(const char* AFormat, qint64 AValue) {
    throw EListError(FormatText(AFormat, AValue));
}

inline constexpr const char* SListIndexError = "List index out of bounds (%d)";
inline constexpr const char* SListCapacityError = "List capacity too high (%d)";
inline constexpr const char* SListCountError = "List count too high (%d)";
