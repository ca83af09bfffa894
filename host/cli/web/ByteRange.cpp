/*
 * Turns a Range header and a file size into first and last byte positions in one pass. Text that
 * does not fit ends at once in the same unsatisfiable value, so a Part it returns has first <=
 * last < size.
 */
#include "host/cli/web/ByteRange.h"

#include <charconv>
#include <optional>

namespace kadrel::web {

namespace {

constexpr std::string_view kUnit = "bytes=";

// A decimal number of at most 19 digits, all of `text`; nothing else.
std::optional<std::uint64_t> number(std::string_view text) {
    // 19 digits stay below 2^64, so the conversion cannot overflow.
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t v = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

ByteRange unsatisfiable() { return {ByteRange::Kind::Unsatisfiable, 0, 0}; }

}  // namespace

ByteRange byteRangeOf(std::string_view header, std::uint64_t size) {
    if (header.empty()) return {};
    if (header.substr(0, kUnit.size()) != kUnit) return unsatisfiable();
    const std::string_view spec = header.substr(kUnit.size());
    const std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos || size == 0) return unsatisfiable();
    const std::string_view from = spec.substr(0, dash), to = spec.substr(dash + 1);
    if (from.empty()) {  // the last SUFFIX bytes
        const std::optional<std::uint64_t> suffix = number(to);
        if (!suffix || *suffix == 0) return unsatisfiable();
        // With size 1000, "bytes=-200" gives 800 to 999; a suffix of 5000 gives the whole file, 0
        // to 999, instead of wrapping below zero.
        return {ByteRange::Kind::Part, *suffix >= size ? 0 : size - *suffix, size - 1};
    }
    const std::optional<std::uint64_t> first = number(from);
    const std::optional<std::uint64_t> last = to.empty() ? std::optional<std::uint64_t>(size - 1) : number(to);
    if (!first || !last || *first > *last || *first >= size) return unsatisfiable();
    // With size 1000, "bytes=900-2000" gives 900 to 999.
    return {ByteRange::Kind::Part, *first, *last < size ? *last : size - 1};
}

}  // namespace kadrel::web
