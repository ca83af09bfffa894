// The tempo estimate: steady pulses, tracking-mode priors, silence, reset.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "tests/beat/TrackerRig.h"

namespace {

// A pulse outside the candidates, which run from 73 to 145 BPM, is expected at double or half its
// rate: 60 becomes 120, 170 becomes 85 and 200 becomes 100.
TEST(TempoEstimate, SteadyPulsesFoldIntoTheCandidateOctave) {
    struct Case {
        double pulseBpm;
        float tempo;
        int settledBy;  // the estimate (1-based) by which the tracker must settle
        // A value of 2 rejects a tracker that already settles on its first estimate; the folded
        // pulses are allowed that, and up to six estimates.
        int settledFrom;
    };
    const Case cases[] = {
        {90, 90, 3, 2},   {100, 100, 3, 2}, {110, 110, 3, 2}, {120, 120, 3, 2}, {128, 128, 3, 2},
        {140, 140, 3, 2}, {60, 120, 6, 1},  {170, 85, 6, 1},  {200, 100, 6, 1},
    };
    for (const Case& c : cases) {
        TrackerRig rig(44100.0f, 1, 512, 512);
        // At 44100 / 512, about 86 frames per second, the sixth estimate falls on frame 172 + 5 *
        // 86 = 602, roughly seven seconds in, so ten seconds cover the latest settling allowed.
        rig.feedPulse(c.pulseBpm, 10.0);
        EXPECT_EQ(rig.tracker.tempo(), c.tempo) << c.pulseBpm << " BPM";
        const int settled = rig.settledAtEstimate();
        EXPECT_GE(settled, c.settledFrom) << c.pulseBpm << " BPM";
        EXPECT_LE(settled, c.settledBy) << c.pulseBpm << " BPM";
        EXPECT_TRUE(rig.tracker.isSettled()) << c.pulseBpm << " BPM";
        EXPECT_EQ(rig.tracker.searching, 0) << c.pulseBpm << " BPM";
    }
}

// Searches by tempo because a candidate's place in the list is not fixed. A missing tempo fails
// the test even where the returned 0 would match the expected score.
float scoreOf(const std::vector<TempoCandidate>& list, float bpm) {
    for (const TempoCandidate& c : list)
        if (c.bpm == bpm) return c.score;
    ADD_FAILURE() << "no candidate " << bpm;
    return 0.0f;
}

// Puts the candidate with that tempo first in the list the next estimate will
// take as the previous one, with the given score.
void makePreviousWinner(BeatTrackerNode& tracker, float bpm, float score) {
    auto& list = *tracker.currentCandidates;
    auto it = std::find_if(list.begin(), list.end(), [&](const TempoCandidate& c) { return c.bpm == bpm; });
    // A fatal assertion leaves only this helper, so the calling test carries on after a failure
    // here.
    ASSERT_NE(it, list.end());
    // Swapping keeps each tempo in the list once; overwriting the front would lose one candidate
    // and duplicate another.
    std::iter_swap(list.begin(), it);
    list.front().score = score;
}

// With an all-zero autocorrelation every comb score is 0, so each score is
// 0.7 x its prior.
TEST(TempoEstimate, TrackingPriorFollowsThePreviousWinner) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        int searching;
        float winnerScore;
        float bpm;  // candidate looked at; the previous winner is 100
        float expectedPrior;
    };
    // Within 5 BPM of the winner the prior is the winner's full score; beyond that it loses 0.002
    // per BPM of distance, so 6 BPM costs 0.012 and 40 BPM costs 0.08. The prior bottoms out at
    // -1.0e7, which also replaces a score that is not a number.
    const Case cases[] = {
        {"the winner itself", 0, 2.0f, 100, 2.0f},
        {"5 BPM above", 0, 2.0f, 105, 2.0f},
        {"5 BPM below", 0, 2.0f, 95, 2.0f},
        {"6 BPM above", 0, 2.0f, 106, 2.0f - 0.012f},
        {"6 BPM below", 0, 2.0f, 94, 2.0f - 0.012f},
        {"40 BPM above", 0, 2.0f, 140, 2.0f - 0.08f},
        {"lowest prior", 0, -1.0e7f, 140, -1.0e7f},
        {"not a number", 0, nan, 100, -1.0e7f},
        {"searching ignores the previous list", 1, 2.0f, 100, 0.0f},
    };
    for (const Case& c : cases) {
        TrackerRig rig(44100.0f, 1, 512, 512);
        rig.tracker.searching = c.searching;
        // Has to come before the estimate, which turns the current list into the previous one.
        makePreviousWinner(rig.tracker, 100.0f, c.winnerScore);
        rig.tracker.estimateTempo();
        EXPECT_EQ(rig.tracker.previousCandidates->front().bpm, 100.0f) << c.what;
        // The tolerance grows with the prior because floats near 7.0e6 are 0.5 apart; for a prior
        // of 1.988 the expected score is 1.3916.
        EXPECT_NEAR(scoreOf(*rig.tracker.currentCandidates, c.bpm), 0.7f * c.expectedPrior,
                    1e-5f * std::max(1.0f, std::fabs(c.expectedPrior)))
            << c.what;
    }
}

TEST(TempoEstimate, SilenceScoresNothingAndLetsConfidenceFade) {
    TrackerRig rig(44100.0f, 1, 512, 512);
    rig.tracker.smoothedConfidence = 20.0f;  // below the threshold: stays searching
    // Each silent estimate keeps 0.7 of the confidence: 20 to 14, to 9.8, to 6.86.
    const float expected[] = {14.0f, 9.8f, 6.86f};
    for (float confidence : expected) {
        rig.tracker.estimateTempo();
        for (const TempoCandidate& c : *rig.tracker.currentCandidates) ASSERT_EQ(c.score, 0.0f);
        EXPECT_NEAR(rig.tracker.confidence(), confidence, 1e-4f);
        // With every score tied at 0, only the candidate range is checked, not which tempo wins.
        EXPECT_GE(rig.tracker.tempo(), 73.0f);
        EXPECT_LE(rig.tracker.tempo(), 145.0f);
    }
    EXPECT_FALSE(rig.tracker.isSettled());
}

// After resetTempo the next estimate depends on the comb alone: it equals the
// estimate of a fresh tracker on the same autocorrelation.
TEST(TempoEstimate, ResetTempoForgetsThePreviousEstimate) {
    TrackerRig tracked(44100.0f, 1, 512, 512);
    tracked.feedPulse(140.0, 10.0);
    ASSERT_TRUE(tracked.tracker.isSettled());
    tracked.tracker.resetTempo();
    EXPECT_EQ(tracked.tracker.tempo(), 120.0f);
    EXPECT_EQ(tracked.tracker.confidence(), 0.0f);
    EXPECT_EQ(tracked.tracker.searching, 1);
    EXPECT_FALSE(tracked.tracker.isSettled());
    // Both lists must be cleared, since a score left in either could feed a later prior.
    for (const auto* list : {&tracked.tracker.candidateListA, &tracked.tracker.candidateListB})
        for (const TempoCandidate& c : *list) ASSERT_EQ(c.score, 0.0f);

    TrackerRig fresh(44100.0f, 1, 512, 512);
    // Copied after the reset, so both trackers estimate from identical values whatever the reset
    // did to them.
    fresh.tracker.bands[0]->autocorrelation = tracked.tracker.bands[0]->autocorrelation;
    tracked.tracker.estimateTempo();
    fresh.tracker.estimateTempo();
    EXPECT_EQ(tracked.tracker.tempo(), fresh.tracker.tempo());
    EXPECT_EQ(tracked.tracker.confidence(), fresh.tracker.confidence());
    // Scores are matched by tempo, as the two lists may be ordered differently.
    for (const TempoCandidate& c : *fresh.tracker.currentCandidates)
        EXPECT_EQ(scoreOf(*tracked.tracker.currentCandidates, c.bpm), c.score) << c.bpm;
}

}  // namespace
