/*
 * Turns stored tracks into the items that listings show, and loads and saves the threshold for
 * tentative tempos. listingRules() gathers the range and the threshold, and listedItem() applies
 * them to one track: tempos are mapped for display, while the confirmed and tentative states are
 * decided on the stored values.
 */
#include "host/cli/library/ListedItems.h"

#include <charconv>
#include <stdexcept>
#include <utility>

#include "host/cli/library/DecimalNumber.h"
#include "host/cli/library/ItemKeys.h"
#include "host/cli/library/Library.h"
#include "host/cli/library/RangeSetting.h"
#include "host/cli/library/UserSettings.h"

namespace kadrel {

namespace {

bool isRatio(double v) { return v >= 0 && v <= 1; }

// Measured, settled, not set by hand, not confirmed, and an alternative that scores at
// least `threshold` of the chosen tempo.
bool isTentative(const StoredTrack& t, bool confirmed, double threshold) {
    if (!t.tempo || *t.tempo <= 0 || t.isHandSet() || confirmed) return false;
    // The threshold itself counts: at 0.5, a ratio of 0.5 is tentative and 0.49 is not. A track
    // without a stored ratio is not tentative.
    return t.alternativeRatio && *t.alternativeRatio >= threshold;
}

}  // namespace

double savedTentativeRatio() {
    const std::optional<std::string> text = readUserSetting(kSettingsKey, kTentativeValue);
    if (!text) return kDefaultTentativeRatio;
    const std::optional<double> ratio = parseDecimal(*text);
    if (!ratio || !isRatio(*ratio))
        throw LibraryError("the setting \"" + std::string(kTentativeValue) + "\" holds \"" + *text +
                           "\", not a number from 0 to 1; set it again with kadrel config tentative");
    return *ratio;
}

void saveTentativeRatio(const std::optional<double>& ratio) {
    if (!ratio) return removeUserSetting(kSettingsKey, kTentativeValue);
    if (!isRatio(*ratio)) throw std::invalid_argument("the tentative threshold is a number from 0 to 1");
    // The shortest text that reads back as the same number ("0.5", "0.45"): what
    // parseDecimal takes again.
    char text[32];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, *ratio, std::chars_format::fixed);
    // Fixed notation spells out the leading zeros, so a tiny ratio such as 1e-40 does not fit the
    // 32 characters and ends here.
    if (r.ec != std::errc()) throw std::invalid_argument("the tentative threshold is a number from 0 to 1");
    writeUserSetting(kSettingsKey, kTentativeValue, std::string(text, r.ptr));
}

ListingRules listingRules(const std::optional<TempoRange>& rangeOption) {
    ListingRules rules;
    rules.range = effectiveRange(rangeOption);
    rules.tentativeRatio = savedTentativeRatio();
    return rules;
}

ListedItem listedItem(StoredTrack stored, bool inLibrary, const ListingRules& rules) {
    ListedItem item;
    item.inLibrary = inLibrary;
    item.file = fileStateOf(stored.key);
    if (stored.tempo) item.shownTempo = shownTempo(*stored.tempo, rules.range);
    if (stored.alternative) item.alternative = shownTempo(*stored.alternative, rules.range);
    item.alternativeRatio = stored.alternativeRatio;
    // Compares the stored numbers, before range mapping: a confirmation of 120 lapses once the
    // stored tempo becomes 121, but survives a change of display range.
    item.confirmed =
        stored.tempo && stored.confirmedTempo && *stored.confirmedTempo == *stored.tempo && *stored.tempo > 0;
    item.tentative = isTentative(stored, item.confirmed, rules.tentativeRatio);
    // From here on `stored` is taken apart, so the steps that read it come first. A moved-from
    // optional still holds a value, hence the reset() calls.
    if (stored.tags) item.info = std::move(*stored.tags);
    stored.tags.reset();
    item.tag = std::move(stored.bpmTag);
    stored.bpmTag.reset();
    item.stored = std::move(stored);
    return item;
}

}  // namespace kadrel
