/*
 * Checks the whole text against a strict digit pattern before std::from_chars converts it, because
 * from_chars alone would also take a leading minus, "inf" or "5.". Text that fails either step
 * gives nullopt, and notADecimal words the refusal.
 */
#include "host/cli/library/DecimalNumber.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace kadrel {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digits, then optionally "." and digits.
bool wellFormed(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && isDigit(text[at])) ++at;
    if (at == 0) return false;
    if (at == text.size()) return true;
    if (text[at] != '.') return false;
    // Steps past the point, so for "94." both at and fraction are 3 and the text is refused for
    // lack of a digit.
    const std::size_t fraction = ++at;
    while (at < text.size() && isDigit(text[at])) ++at;
    return at == text.size() && at > fraction;
}

}  // namespace

std::optional<double> parseDecimal(std::string_view text) {
    if (!wellFormed(text)) return std::nullopt;
    double value = 0;
    // from_chars reads the C locale's form only, which is the form checked above.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string notADecimal(std::string_view text) {
    return "\"" + std::string(text) + "\" is not a decimal number such as 120 or 94.5";
}

}  // namespace kadrel
