// Decimal numbers as a person gives them to kadrel (a tempo to set, a tempo range, a
// tempo filter) and as BPM tags hold them: one rule, so the same text is the same
// number, or the same refusal, everywhere.
//
// A decimal number is one or more digits, optionally followed by a point and one or
// more digits: "120", "94.5", "007". Nothing else: no sign, no exponent, no hex, no
// spaces, no comma for the point, no "inf" or "nan". The point is always "." whatever
// the locale says, and the value is the nearest double to the decimal written.
// [any thread]; nothing keeps state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kadrel {

// The number `text` writes; nullopt for anything that is not a decimal number as above
// (also one too large for a double).
std::optional<double> parseDecimal(std::string_view text);

// The one message for text that parseDecimal refuses, naming it: "\"abc\" is not a
// decimal number such as 120 or 94.5". Not yet printable: print it with printable().
std::string notADecimal(std::string_view text);

}  // namespace kadrel
