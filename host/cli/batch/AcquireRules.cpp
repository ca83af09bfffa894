/*
 * Decides from a track's stored attributes whether it is measured, and writes the attributes that
 * belong to a new tempo. A cleared hand-set mark ties the two steps together: it forces a
 * measurement beforehand and is reset once the result is recorded. The tag's whole number is
 * derived separately from the stored tempo.
 */
#include "host/cli/batch/AcquireRules.h"

#include <cmath>
#include <vector>

#include "host/cli/library/HostAttributes.h"
#include "host/cli/library/TempoRange.h"

namespace kadrel {

AcquireRule ruleBeforePlaying(const std::optional<StoredTrack>& stored, bool retryUnsettled) {
    // Tested first, so that retryUnsettled cannot reach a tempo set by hand.
    if (stored && stored->isHandSet()) return {BeforePlaying::PassOver, "set by hand"};
    if (retryUnsettled) {
        if (!stored || !stored->tempo) return {BeforePlaying::PassOver, "not acquired yet"};
        if (!stored->isUnsettled()) return {BeforePlaying::PassOver, "settled before"};
        return {BeforePlaying::Measure, ""};
    }
    if (stored && stored->handSet == kHandSetCleared) return {BeforePlaying::Measure, ""};
    return {};
}

void recordAcquired(Library& library, const StoredTrack& stored, std::optional<double> confidence,
                    const std::optional<AlternativeTempo>& alternative) {
    if (!stored.tempo) return;
    std::vector<NumberValue> values = {{kSettledKey, *stored.tempo >= 0 ? 1.0 : 0.0}};
    if (confidence) values.push_back({kConfidenceKey, *confidence});
    // An unsettled (negative) or zero tempo keeps no alternative, even when one is passed in.
    const bool kept = alternative && *stored.tempo > 0;
    values.push_back({kAlternativeKey, kept ? alternative->tempo : -1.0});
    values.push_back({kAlternativeRatioKey, kept ? alternative->ratio : -1.0});
    if (stored.handSet == kHandSetCleared) values.push_back({kHandSetKey, kHandSetNone});
    library.setNumbers(stored.key, values);
}

int taggedTempo(double stored, const std::string& range) {
    const std::optional<TempoRange> r = range.empty() ? std::nullopt : TempoRange::parse(range);
    // Rounding comes last, with halves going away from zero: 127.5 becomes 128.
    return static_cast<int>(std::lround(shownTempo(stored, r)));
}

}  // namespace kadrel
