// BeatTrackerNode as a node: construction, sizing, the frame path, the
// estimate countdown, format notifications and streams it must not analyse.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "beat/BeatTrackerNode.h"
#include "tests/beat/TrackerRig.h"

namespace {

TEST(BeatTrackerNode, FreshNodeIsUnsettledAt120) {
    BeatTrackerNode tracker("BeatTracker");
    EXPECT_STREQ(tracker.name, "BeatTracker");
    EXPECT_EQ(tracker.tempo(), 120.0f);
    EXPECT_EQ(tracker.confidence(), 0.0f);
    EXPECT_FALSE(tracker.isSettled());
    EXPECT_EQ(tracker.configured, 0);
    ASSERT_EQ(tracker.candidateListA.size(), 73u);
    EXPECT_EQ(tracker.candidateListA.front().bpm, 73.0f);
    EXPECT_EQ(tracker.candidateListA.back().bpm, 145.0f);
    // Unconfigured: resets restore the construction values, nothing is estimated.
    tracker.resetHistory();
    tracker.resetTempo();
    tracker.estimateTempo();
    tracker.processOnsetStrength(1.0f);
    EXPECT_EQ(tracker.tempo(), 120.0f);
    EXPECT_EQ(tracker.framesUntilEstimate, 0);
}

TEST(BeatTrackerNode, SizesAndCountdownAtAnalysisRate) {
    TrackerRig rig(44100.0f, 1, 512, 512);
    BeatTrackerNode& t = rig.tracker;
    ASSERT_EQ(t.configured, 1);
    EXPECT_EQ(t.binCount, 256u);
    EXPECT_EQ(t.lagCount, 355);
    EXPECT_EQ(t.bands[0]->historyLength, 689);
    EXPECT_EQ(t.bands[0]->binHigh, 127u);
    EXPECT_EQ(t.framesUntilEstimate, 172);

    // Scheduling only postpones.
    t.scheduleEstimate(1000.0f);
    EXPECT_EQ(t.framesUntilEstimate, 172);
    t.framesUntilEstimate = 0;
    t.scheduleEstimate(1000.0f);
    EXPECT_EQ(t.framesUntilEstimate, 86);
    t.scheduleEstimate(2000.0f);
    EXPECT_EQ(t.framesUntilEstimate, 172);

    // resetHistory (2000 ms) then resetTempo (1000 ms) leaves the 2000 ms value.
    for (int f = 0; f < 10; ++f) t.processOnsetStrength(0.0f);
    EXPECT_EQ(t.framesUntilEstimate, 162);
    t.resetHistory();
    t.resetTempo();
    EXPECT_EQ(t.framesUntilEstimate, 172);

    // The first estimate on the 172nd frame counted from the reset, then every 86.
    t.framesProcessed = 0;
    for (int f = 0; f < 172 + 2 * 86; ++f) t.processOnsetStrength(f % 43 == 0 ? 1.0f : 0.0f);
    ASSERT_EQ(rig.estimates.size(), 3u);
    EXPECT_EQ(rig.estimates[0].framesProcessed, 172u);
    EXPECT_EQ(rig.estimates[1].framesProcessed, 258u);
    EXPECT_EQ(rig.estimates[2].framesProcessed, 344u);
    EXPECT_EQ(rig.estimates[2].tempo, t.tempo());
    EXPECT_EQ(rig.estimates[2].confidence, t.confidence());
    EXPECT_EQ(rig.estimates[2].settled, t.isSettled());
}

// The frame that is analysed, by channel count; the frames themselves leave
// the node exactly as they came.
TEST(BeatTrackerNode, AnalysesTheChannelSumOrTheFirstChannel) {
    const std::vector<float> a = testFrame(512, 0.37f);
    const std::vector<float> b = testFrame(512, 1.91f);
    const std::vector<float> c = testFrame(512, 2.53f);
    std::vector<float> sum(512);
    for (int i = 0; i < 512; ++i) sum[i] = a[i] + b[i];
    struct Case {
        std::vector<std::vector<float>> channels;
        std::vector<float> analysed;
    };
    const Case cases[] = {{{a}, a}, {{a, b}, sum}, {{a, b, c}, a}, {{a, b, c, b}, a}};
    for (const Case& k : cases) {
        const auto count = static_cast<std::uint16_t>(k.channels.size());
        TrackerRig rig(44100.0f, count, 512, 512);
        ASSERT_EQ(rig.push(k.channels), StatusOk);
        const std::vector<float> expected = powerOf(k.analysed);
        ASSERT_GE(rig.tracker.powerSpectrum.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_NEAR(rig.tracker.powerSpectrum[i], expected[i], 1e-5f * (1.0f + expected[i]))
                << count << " ch, bin " << i;
        ASSERT_EQ(rig.capture.framesRead, 1) << count;
        EXPECT_EQ(rig.capture.last, k.channels) << count;
    }
}

// Flux per bin: fourth root of this frame's power less the previous frame's.
TEST(BeatTrackerNode, FluxIsTheRiseOfCompressedMagnitudes) {
    TrackerRig rig(44100.0f, 1, 512, 512);
    const std::vector<float> first = testFrame(512, 0.71f);
    const std::vector<float> second = testFrame(512, 1.13f);
    ASSERT_EQ(rig.push({first}), StatusOk);
    for (int i = 0; i < 256; ++i)
        ASSERT_NEAR(rig.tracker.spectralFlux[i], std::pow(powerOf(first)[i], 0.25f), 1e-5f) << i;
    ASSERT_EQ(rig.push({second}), StatusOk);
    const std::vector<float> p1 = powerOf(first), p2 = powerOf(second);
    for (int i = 0; i < 256; ++i)
        ASSERT_NEAR(rig.tracker.spectralFlux[i], std::pow(p2[i], 0.25f) - std::pow(p1[i], 0.25f), 1e-5f) << i;
    EXPECT_EQ(rig.tracker.framesProcessed, 2u);
    EXPECT_EQ(rig.tracker.framesUntilEstimate, 170);
}

// Only frame size, hop, channel count and sample rate reconfigure the node;
// a reconfiguration keeps the estimate.
TEST(BeatTrackerNode, ReconfiguresOnlyForTheValuesItUses) {
    TrackerRig rig(44100.0f, 1, 512, 512);
    for (int f = 0; f < 5; ++f) ASSERT_EQ(rig.push({testFrame(512, 0.1f * static_cast<float>(f) + 0.2f)}), StatusOk);
    const std::vector<float> magnitudes = rig.tracker.magnitudeHistory[1];

    rig.source.outputs[0]->format.setWindowLength(400);  // noticed, but not used
    ASSERT_EQ(rig.push({testFrame(512, 0.9f)}), StatusOk);
    EXPECT_EQ(rig.tracker.framesProcessed, 6u);
    EXPECT_EQ(rig.tracker.framesUntilEstimate, 172 - 6);
    EXPECT_EQ(rig.tracker.magnitudeHistory[1], magnitudes);
    EXPECT_EQ(rig.capture.last[0], testFrame(512, 0.9f));

    rig.tracker.tempoBpm = 99.0f;
    rig.tracker.smoothedConfidence = 31.0f;
    rig.tracker.searching = 0;
    rig.source.outputs[0]->format.setHopSize(256);
    ASSERT_EQ(rig.push({testFrame(512, 0.9f)}), StatusOk);
    EXPECT_EQ(rig.tracker.hopSize, 256u);
    EXPECT_EQ(rig.tracker.lagCount, 5 * 142);  // 141.6 frames per slowest beat
    EXPECT_EQ(rig.tracker.framesProcessed, 1u);
    EXPECT_EQ(rig.tracker.framesUntilEstimate, 344 - 1);
    EXPECT_EQ(rig.tracker.tempo(), 99.0f);
    EXPECT_TRUE(rig.tracker.isSettled());
    EXPECT_EQ(rig.tracker.searching, 0);
}

// A frame longer than any before, a shorter two-channel one, then a longer
// two-channel one within the capacity: the sum always fits its buffer.
TEST(SpectrumNode, MixBufferHoldsEveryFrameWithinCapacity) {
    SpectrumNode node("Spectrum");
    const std::vector<float> a = testFrame(1024, 0.3f), b = testFrame(1024, 0.8f);
    float* pair[] = {const_cast<float*>(a.data()), const_cast<float*>(b.data())};
    node.prepareFrame(pair, 1024, 1);
    EXPECT_EQ(node.frame, a.data());
    for (std::uint32_t n : {512u, 1024u}) {
        node.prepareFrame(pair, n, 2);
        ASSERT_NE(node.frame, nullptr);
        EXPECT_EQ(node.frameLength, n);
        for (std::uint32_t i = 0; i < n; ++i) ASSERT_EQ(node.frame[i], a[i] + b[i]) << n << ", " << i;
        node.computePowerSpectrum();
        EXPECT_EQ(node.capacity, 1024u);
    }
}

// Streams with too few frames per second (or no sensible shape) leave the
// node unconfigured: frames pass through untouched, nothing is estimated.
TEST(BeatTrackerNode, StreamsItCannotAnalyseStayUnconfigured) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        float sampleRate;
        std::uint16_t channels;
        std::uint32_t frameSize;
        std::int32_t hop;
        bool analysed;
    };
    const Case cases[] = {
        {"44.1 kHz", 44100.0f, 1, 512, 512, true},
        {"8 kHz", 8000.0f, 1, 128, 128, true},
        {"4 frames per second", 512.0f, 1, 128, 128, true},
        {"1 Hz", 1.0f, 1, 128, 128, false},
        {"0 Hz", 0.0f, 1, 128, 128, false},
        {"negative rate", -8000.0f, 1, 128, 128, false},
        {"rate not a number", nan, 1, 128, 128, false},
        {"infinite rate", inf, 1, 128, 128, false},
        {"no hop", 8000.0f, 1, 128, 0, false},
        {"negative hop", 8000.0f, 1, 128, -128, false},
        {"no channels", 8000.0f, 0, 128, 128, false},
        {"one-value frames", 8000.0f, 1, 1, 128, false},
        {"lags beyond the kept range", 204.8f, 1, 128, 128, false},
        {"768 kHz", 768000.0f, 1, 512, 512, true},
        {"above a megahertz", 2.0e6f, 1, 512, 512, false},
    };
    for (const Case& c : cases) {
        TrackerRig rig(c.sampleRate, c.channels, c.frameSize, c.hop);
        EXPECT_EQ(rig.tracker.configured, c.analysed ? 1 : 0) << c.what;
        std::vector<std::vector<float>> frame(c.channels, testFrame(c.frameSize, 0.5f));
        for (int f = 0; f < 60; ++f) {
            if (!frame.empty() && !frame[0].empty()) frame[0][0] = static_cast<float>(f % 2);
            const NodeStatus pushed = rig.push(frame);  // no block at all without channels
            if (c.channels > 0) {
                ASSERT_EQ(pushed, StatusOk) << c.what;
            }
        }
        for (int f = 0; f < 200; ++f) rig.tracker.processOnsetStrength(f % 3 == 0 ? 1.0f : 0.0f);
        rig.tracker.estimateTempo();
        if (c.analysed) {
            EXPECT_FALSE(rig.estimates.empty()) << c.what;
            continue;
        }
        EXPECT_TRUE(rig.estimates.empty()) << c.what;
        EXPECT_FALSE(rig.tracker.isSettled()) << c.what;
        EXPECT_EQ(rig.tracker.tempo(), 120.0f) << c.what;
        if (c.channels > 0 && c.frameSize > 0) {
            EXPECT_EQ(rig.capture.framesRead, 60) << c.what;
            EXPECT_EQ(rig.capture.last, frame) << c.what;
        }
    }
}

// Every frame rate the node accepts keeps the estimate inside its arrays
// (run under the address sanitizer to see it); rates from 3.05 frames per
// second up are all accepted.
TEST(BeatTrackerNode, EveryAcceptedRateStaysInsideItsArrays) {
    for (int rate = 1; rate <= 1200; rate += rate < 420 ? 1 : 13) {
        TrackerRig rig(static_cast<float>(rate), 1, 128, 128);
        const BeatTrackerNode& t = rig.tracker;
        if (rate >= 390) {
            EXPECT_EQ(t.configured, 1) << rate;
        }
        if (!t.configured) continue;
        ASSERT_LE(t.lagCount, t.bands[0]->historyLength) << rate;
        for (int f = 0; f < 40; ++f) rig.tracker.processOnsetStrength(f % 2 == 0 ? 1.0f : 0.25f);
        rig.tracker.estimateTempo();
        ASSERT_FALSE(rig.estimates.empty()) << rate;
    }
}

}  // namespace
