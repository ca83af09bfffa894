#include "host/cli/library/TempoRange.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "host/cli/library/Library.h"
#include "host/cli/library/UserSettings.h"

namespace kadrel {

namespace {

// Below this an octave holds tempos no music is counted in; above it, HI passes 400.
constexpr double kLowestLow = 20;
constexpr double kHighestLow = 200;

// A plain decimal number ("90", "87.5"); nullopt for anything else.
std::optional<double> plainNumber(const std::string& text) {
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) ||
        text.find_first_not_of("0123456789.") != std::string::npos)
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

std::optional<TempoRange> TempoRange::parse(const std::string& text, std::string* why) {
    auto refuse = [&](const std::string& reason) {
        if (why) *why = reason;
        return std::optional<TempoRange>();
    };
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos) return refuse("a range is written LO-HI, e.g. 90-180");
    const std::optional<double> lo = plainNumber(text.substr(0, dash));
    const std::optional<double> hi = plainNumber(text.substr(dash + 1));
    if (!lo || !hi) return refuse("a range is written LO-HI with two numbers, e.g. 90-180");
    if (*hi != 2 * *lo) return refuse("a range is one octave: HI must be twice LO (e.g. 85-170 or 90-180)");
    if (*lo < kLowestLow || *lo > kHighestLow) return refuse("LO must lie between 20 and 200 BPM");
    return TempoRange(*lo);
}

std::string TempoRange::text() const { return tempoNumberText(low()) + "-" + tempoNumberText(high()); }

double TempoRange::map(double tempo) const {
    if (!(tempo > 0) || !std::isfinite(tempo)) return tempo;
    while (tempo < low()) tempo *= 2;
    while (tempo > high()) tempo /= 2;
    return tempo;
}

std::optional<TempoRange> effectiveRange(const std::string& option) {
    std::string why;
    if (!option.empty()) {
        std::optional<TempoRange> r = TempoRange::parse(option, &why);
        if (!r) throw std::invalid_argument("--range " + option + ": " + why);
        return r;
    }
    const std::string saved = savedRangeText();
    if (saved.empty()) return std::nullopt;
    std::optional<TempoRange> r = TempoRange::parse(saved, &why);
    if (!r) throw LibraryError("the saved tempo range \"" + saved + "\" cannot be used (" + why +
                               "); set it again with: kadrel config range LO-HI");
    return r;
}

std::string savedRangeText() { return readUserSetting(kSettingsKey, kRangeValue).value_or(""); }

void saveRange(const std::optional<TempoRange>& range) {
    if (range) writeUserSetting(kSettingsKey, kRangeValue, range->text());
    else removeUserSetting(kSettingsKey, kRangeValue);
}

std::string tempoNumberText(double tempo) {
    char b[32];
    if (tempo == std::floor(tempo)) std::snprintf(b, sizeof b, "%.0f", tempo);
    else std::snprintf(b, sizeof b, "%.1f", tempo);
    return b;
}

}  // namespace kadrel
