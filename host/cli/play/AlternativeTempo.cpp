/*
 * Finds the strongest rival to a chosen tempo in a single pass over the candidate scores. Slots
 * near the chosen tempo, its double or its half are dropped, the rest must be local peaks, and the
 * winner is returned with its relative score.
 */
#include "host/cli/play/AlternativeTempo.h"

#include <cmath>
#include <cstddef>

namespace kadrel {

namespace {

// A candidate whose double or half lies within kAlternativeApartBpm of the chosen
// tempo is the chosen tempo in another octave (73 and 145 at the scale's two ends).
bool octaveTwin(double candidate, double chosen) {
    return std::fabs(candidate * 2 - chosen) <= kAlternativeApartBpm ||
           std::fabs(candidate / 2 - chosen) <= kAlternativeApartBpm;
}

bool isPeak(const float (&s)[KadrelCandidateCount], std::size_t i) {
    const bool left = i == 0 || s[i] >= s[i - 1];
    const bool right = i + 1 == KadrelCandidateCount || s[i] >= s[i + 1];
    // Without this a flat run of equal scores would count as a peak.
    const bool above = (i > 0 && s[i] > s[i - 1]) || (i + 1 < KadrelCandidateCount && s[i] > s[i + 1]);
    return left && right && above;
}

}  // namespace

std::optional<AlternativeTempo> alternativeTempo(const float (&scores)[KadrelCandidateCount], double chosen) {
    // With the scale starting at 73, 120.4 rounds to 120 and gives slot 47. The negated test below
    // also refuses NaN, before the cast to an index.
    const double slot = std::round(chosen) - KadrelLowestCandidateBpm;
    if (!(slot >= 0 && slot < static_cast<double>(KadrelCandidateCount))) return std::nullopt;
    const float chosenScore = scores[static_cast<std::size_t>(slot)];
    if (!(chosenScore > 0)) return std::nullopt;
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < KadrelCandidateCount; ++i) {
        const double bpm = KadrelLowestCandidateBpm + static_cast<double>(i);
        if (std::fabs(static_cast<double>(i) - slot) <= kAlternativeApartBpm ||
            octaveTwin(bpm, slot + KadrelLowestCandidateBpm))
            continue;
        if (!isPeak(scores, i)) continue;
        if (!(scores[i] > 0)) continue;
        // On equal scores the lower tempo stays.
        if (!best || scores[i] > scores[*best]) best = i;
    }
    if (!best) return std::nullopt;
    // A rival may outscore the chosen tempo, so the ratio is capped at 1.
    const double ratio = std::fmin(1.0, static_cast<double>(scores[*best]) / chosenScore);
    return AlternativeTempo{KadrelLowestCandidateBpm + static_cast<double>(*best), ratio};
}

}  // namespace kadrel
