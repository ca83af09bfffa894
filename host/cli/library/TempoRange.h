// A tempo range of one's own: the library keeps every tempo folded into one octave
// (73 to 145 BPM), and a user who plays drum and bass wants 170, not 85. A range
// LO-HI is one octave (HI = 2 x LO); a tempo is shown, exported and tagged as the
// value in [LO, HI] reached by doubling or halving it. The database keeps the
// detector's value.
// The saved setting is library/RangeSetting.h; this header is the range as a value and
// the shown-tempo rule, which output/ uses too. [any thread]; nothing keeps state.
#pragma once

#include <optional>
#include <string>

namespace kadrel {

class TempoRange {
public:
    // "90-180" as a range; nullopt, with `why` saying what is wrong, for anything else:
    // not two decimal numbers (DecimalNumber.h), HI not twice LO, LO outside 20 to 200.
    static std::optional<TempoRange> parse(const std::string& text, std::string* why = nullptr);

    double low() const { return low_; }
    double high() const { return 2 * low_; }
    std::string text() const;

    // `tempo` doubled or halved into the range; tempos of 0 or less (no tempo) as they are.
    double map(double tempo) const;

private:
    explicit TempoRange(double low) : low_(low) {}
    double low_;
};

// `v` with `decimals` decimals, as "%.*f" prints it, however long the number is (a tempo
// typed by hand may have hundreds of digits).
std::string fixedDecimalText(double v, int decimals);
// A tempo as shown: a whole number without decimals, else one decimal ("72.5").
std::string tempoNumberText(double tempo);

// The shown-tempo rule, the one every command, export and page follows: a stored tempo
// is shown folded into the user's range when one is set (as it is without one), and
// written by tempoNumberText. Tempos of 0 or less (none, not settled) stay as they are.
double shownTempo(double stored, const std::optional<TempoRange>& range);
// "174 BPM"-style text without the unit: tempoNumberText(shownTempo(stored, range)).
std::string shownTempoText(double stored, const std::optional<TempoRange>& range);
// A shown tempo rounded as its text shows it (36.25 is shown, and so matched, as 36.2):
// what a person who reads the tempo and types it back means.
double roundedAsShown(double shown);

}  // namespace kadrel
