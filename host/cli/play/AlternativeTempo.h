// The detector's best competing tempo: from the candidate scores of the estimate a
// commit stores, the highest local peak more than kAlternativeApartBpm from the chosen
// tempo and from its double and half (the same tempo in another octave), and its
// score over the chosen tempo's. Tracks the detector gets wrong are
// nearly all 3:4 or 2:3 lock-ons (90 read as 120), and on those the competing peak is
// nearly always the true tempo; a high ratio marks a tempo worth checking by ear.
// [any thread]; nothing keeps state.
#pragma once

#include <optional>

#include "contract/KadrelProgress.h"

namespace kadrel {

// A peak this close to the chosen tempo is the chosen tempo's own shoulder.
inline constexpr double kAlternativeApartBpm = 2;

struct AlternativeTempo {
    double tempo;  // whole BPM, one of the scored candidates
    double ratio;  // its score over the chosen tempo's, above 0, at most 1
};

// The alternative to `chosen` (the committed tempo, BPM) among `scores` (scores[i] is
// 73 + i BPM, as KadrelEstimate holds them). None when the chosen tempo is no scored
// candidate, its score is not above 0, or no peak with a score above 0 lies apart from
// it (and from its double and half). A peak is a candidate scoring at least each of its neighbours and above one of
// them (the ends of the scale have one neighbour).
std::optional<AlternativeTempo> alternativeTempo(const float (&scores)[KadrelCandidateCount], double chosen);

}  // namespace kadrel
