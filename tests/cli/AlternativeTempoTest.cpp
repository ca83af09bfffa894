/*
 * Checks which second tempo is offered beside the chosen one, and how strong it is. Each case
 * names a few peaks, scoresWith spreads them over a full score array, and alternativeTempo picks
 * from that array. The expected ratio is the alternative's score divided by the chosen tempo's
 * score.
 */
#include "host/cli/play/AlternativeTempo.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace kadrel {
namespace {

// Scores over the whole scale: a low floor with the given peaks (BPM → score) and a
// falling shoulder of 80 % either side of each.
void scoresWith(const std::map<int, float>& peaks, float (&out)[KadrelCandidateCount]) {
    for (float& s : out) s = 0.01f;
    for (const auto& [bpm, score] : peaks) {
        // The scale has one entry per whole BPM, so the offset from the lowest candidate is the
        // index.
        const int i = bpm - static_cast<int>(KadrelLowestCandidateBpm);
        out[i] = score;
        // The maximum keeps a shoulder from lowering what is there: peaks at 120 (1.0) and 122
        // (0.9) share 121, which stays at 0.8 rather than dropping to 0.72. The index checks
        // matter for a peak at either end of the scale.
        if (i > 0) out[i - 1] = std::max(out[i - 1], 0.8f * score);
        if (i + 1 < static_cast<int>(KadrelCandidateCount)) out[i + 1] = std::max(out[i + 1], 0.8f * score);
    }
}

TEST(AlternativeTempo, TheBestPeakApartFromTheChosenTempoAndItsOctaves) {
    struct Case {
        const char* what;
        std::map<int, float> peaks;
        double chosen;
        std::optional<double> tempo, ratio;
    };
    for (const Case& c : std::vector<Case>{
             {"a 90 pattern read as 120", {{120, 1.0f}, {90, 0.8f}, {100, 0.3f}}, 120, 90, 0.8},
             {"the higher of two competing peaks", {{120, 1.0f}, {80, 0.4f}, {135, 0.6f}}, 120, 135, 0.6},
             {"the chosen tempo's own shoulder is no alternative",
              {{120, 1.0f}, {122, 0.9f}},
              120,
              std::nullopt,
              std::nullopt},
             {"a peak 3 BPM away is one", {{120, 1.0f}, {123, 0.5f}}, 120, 123, 0.5},
             {"145 and 73 are one tempo", {{145, 1.0f}, {73, 0.9f}, {108, 0.3f}}, 145, 108, 0.3},
             {"a peak at the scale's end counts", {{100, 1.0f}, {145, 0.7f}}, 100, 145, 0.7},
             {"a committed tempo outside the scale", {{120, 1.0f}, {90, 0.8f}}, 150, std::nullopt, std::nullopt},
             {"a chosen score not above 0", {{120, 0.0f}}, 120, std::nullopt, std::nullopt},
             {"no higher peak than the floor elsewhere", {{120, 1.0f}}, 120, std::nullopt, std::nullopt},
         }) {
        SCOPED_TRACE(c.what);
        float scores[KadrelCandidateCount];
        scoresWith(c.peaks, scores);
        const std::optional<AlternativeTempo> a = alternativeTempo(scores, c.chosen);
        ASSERT_EQ(a.has_value(), c.tempo.has_value());
        // Both sides are empty here, so there is no value to dereference below.
        if (!a) continue;
        EXPECT_EQ(a->tempo, *c.tempo);
        // The scores are floats: 0.8f differs from the double 0.8 by about 1e-8, so an exact
        // comparison would fail.
        EXPECT_NEAR(a->ratio, *c.ratio, 1e-6);
    }
}

}  // namespace
}  // namespace kadrel
