#include "host/cli/files/PathOrder.h"

#include <cstddef>

namespace kadrel {

namespace {

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

unsigned char folded(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c; }

// Compares two runs of digits as numbers: leading zeros aside, the longer run is
// the larger number; equal lengths compare digit by digit. Fewer leading zeros
// first when the numbers are equal, so "2" comes before "02".
int compareNumbers(std::string_view a, std::string_view b) {
    std::size_t za = 0, zb = 0;
    while (za + 1 < a.size() && a[za] == '0') ++za;
    while (zb + 1 < b.size() && b[zb] == '0') ++zb;
    const std::string_view na = a.substr(za), nb = b.substr(zb);
    if (na.size() != nb.size()) return na.size() < nb.size() ? -1 : 1;
    if (const int c = na.compare(nb); c != 0) return c < 0 ? -1 : 1;
    if (za != zb) return za < zb ? -1 : 1;
    return 0;
}

std::size_t digitRun(std::string_view s, std::size_t from) {
    std::size_t end = from;
    while (end < s.size() && isDigit(static_cast<unsigned char>(s[end]))) ++end;
    return end;
}

// One path component against another: numbers as numbers, letters without case.
int compareComponents(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
        if (isDigit(ca) && isDigit(cb)) {
            const std::size_t ei = digitRun(a, i), ej = digitRun(b, j);
            if (const int c = compareNumbers(a.substr(i, ei - i), b.substr(j, ej - j)); c != 0) return c;
            i = ei;
            j = ej;
            continue;
        }
        if (folded(ca) != folded(cb)) return folded(ca) < folded(cb) ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

std::string_view nextComponent(std::string_view path, std::size_t& at) {
    const std::size_t slash = path.find('/', at);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    std::string_view part = path.substr(at, end - at);
    at = end == path.size() ? end : end + 1;
    return part;
}

}  // namespace

bool readingOrderLess(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // The separator itself never decides: "Album/x" against "Album (Disc 2)/x"
        // is "Album" against "Album (Disc 2)".
        const std::string_view ca = nextComponent(a, i), cb = nextComponent(b, j);
        if (const int c = compareComponents(ca, cb); c != 0) return c < 0;
    }
    if (i < a.size() || j < b.size()) return j < b.size();
    return a < b;
}

}  // namespace kadrel
