/*
 * Parses one-octave ranges, folds tempos into them and writes tempos as text. The shown value goes
 * through map() and then tempoNumberText(), and roundedAsShown() reads that text back so that
 * comparisons use the digits a person sees.
 */
#include "host/cli/library/TempoRange.h"

#include <cmath>
#include <cstdio>

#include "host/cli/library/DecimalNumber.h"

namespace kadrel {

namespace {

// Below this an octave holds tempos no music is counted in; above it, HI passes 400.
constexpr double kLowestLow = 20;
// HI is twice LO, so this allows ranges up to 200-400.
constexpr double kHighestLow = 200;

}  // namespace

std::optional<TempoRange> TempoRange::parse(const std::string& text, std::string* why) {
    auto refuse = [&](const std::string& reason) {
        if (why) *why = reason;
        return std::optional<TempoRange>();
    };
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos) return refuse("a range is written LO-HI, e.g. 90-180");
    const std::string loText = text.substr(0, dash), hiText = text.substr(dash + 1);
    const std::optional<double> lo = parseDecimal(loText);
    const std::optional<double> hi = parseDecimal(hiText);
    if (!lo || !hi) return refuse(notADecimal(lo ? hiText : loText) + "; a range is written LO-HI, e.g. 90-180");
    // Compared exactly: 85.5-171 passes and 90-181 does not.
    if (*hi != 2 * *lo) return refuse("a range is one octave: HI must be twice LO (e.g. 85-170 or 90-180)");
    if (*lo < kLowestLow || *lo > kHighestLow) return refuse("LO must lie between 20 and 200 BPM");
    return TempoRange(*lo);
}

std::string TempoRange::text() const { return tempoNumberText(low()) + "-" + tempoNumberText(high()); }

double TempoRange::map(double tempo) const {
    // Zero would stay zero however often it is doubled, and infinity would stay infinite when
    // halved, so either would loop forever. The negated test catches NaN too. In 90-180, 85
    // becomes 170, 200 becomes 100, and 90 and 180 stay.
    if (!(tempo > 0) || !std::isfinite(tempo)) return tempo;
    while (tempo < low()) tempo *= 2;
    while (tempo > high()) tempo /= 2;
    return tempo;
}

std::string fixedDecimalText(double v, int decimals) {
    // Measured first, so no buffer of a guessed size can cut it short.
    const int n = std::snprintf(nullptr, 0, "%.*f", decimals, v);
    if (n <= 0) return {};
    // One extra byte for the terminator that snprintf writes; the resize below drops it again.
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), "%.*f", decimals, v);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string tempoNumberText(double tempo) { return fixedDecimalText(tempo, tempo == std::floor(tempo) ? 0 : 1); }

double shownTempo(double stored, const std::optional<TempoRange>& range) { return range ? range->map(stored) : stored; }

std::string shownTempoText(double stored, const std::optional<TempoRange>& range) {
    return tempoNumberText(shownTempo(stored, range));
}

double roundedAsShown(double shown) {
    if (!(shown > 0)) return shown;
    // Falls back to the unrounded value if the text does not parse.
    return parseDecimal(tempoNumberText(shown)).value_or(shown);
}

}  // namespace kadrel
