// OnsetBand: sizes, onset strength, smoothing, running mean, autocorrelation.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "beat/OnsetBand.h"

namespace {

// 44.1 kHz, frame and hop 512, the tracker's 355 lags.
void configureAnalysisSizes(OnsetBand& band) { ASSERT_TRUE(band.configure(44100.0f, 512, 512, 256, 355)); }

float newestOnset(const OnsetBand& band) { return band.onsetHistory[static_cast<std::size_t>(band.writePosition)]; }

float newestSmoothed(const OnsetBand& band) {
    return band.smoothedHistory[static_cast<std::size_t>(band.writePosition)];
}

TEST(OnsetBand, SizesAtAnalysisRate) {
    OnsetBand band;
    configureAnalysisSizes(band);
    EXPECT_EQ(band.historyLength, 689);
    EXPECT_EQ(band.binLow, 0u);
    EXPECT_EQ(band.binHigh, 127u);
    EXPECT_FLOAT_EQ(band.bandScale, 1.0f / 127.0f);
    // The running mean and the autocorrelation forget with a half-life of the band's
    // time constant: after that many milliseconds of frames, an old value weighs half.
    const double framesPerHalfLife = band.timeConstantMs / 1000.0 * 44100.0 / 512.0;
    EXPECT_NEAR(std::pow(static_cast<double>(band.decay), framesPerHalfLife), 0.5, 1e-4);
    EXPECT_EQ(band.lagCount, 355);
    EXPECT_EQ(band.autocorrelation.size(), 355u);
    EXPECT_EQ(band.onsetHistory.size(), 689u);
    EXPECT_EQ(band.smoothedHistory.size(), 689u);
    const float hamming[] = {0.08f, 0.54f, 1.0f, 0.54f, 0.08f};
    ASSERT_EQ(band.smoothingWindow.size(), 5u);
    for (int j = 0; j < 5; ++j) EXPECT_NEAR(band.smoothingWindow[j], hamming[j], 1e-6f) << j;
}

TEST(OnsetBand, BandEdgesAreCutToTheTopBin) {
    OnsetBand band;
    // 8 kHz with 128-point frames: 11000 Hz lies above Nyquist.
    ASSERT_TRUE(band.configure(8000.0f, 128, 128, 64, 35));
    EXPECT_EQ(band.binLow, 0u);
    EXPECT_EQ(band.binHigh, 64u);
    EXPECT_FLOAT_EQ(band.bandScale, 1.0f / 64.0f);
}

// The onset strength is the band's flux sum, rectified as a whole, scaled.
TEST(OnsetBand, OnsetStrengthRectifiesTheBandSum) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, float>> flux;  // bin, value
        float expected;                           // before bandScale
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"rise in two bins", {{0, 0.5f}, {126, 1.5f}}, 2.0f},
        {"rise offset by a fall", {{3, 1.0f}, {9, -1.0f}}, 0.0f},
        {"net fall", {{3, 0.25f}, {9, -1.0f}}, 0.0f},
        {"not a number", {{5, nan}}, 0.0f},
        {"outside the band", {{127, 3.0f}, {200, 4.0f}}, 0.0f},
        {"fall outside the band does not offset", {{10, 1.0f}, {127, -5.0f}}, 1.0f},
    };
    for (const Case& c : cases) {
        OnsetBand band;
        configureAnalysisSizes(band);
        std::vector<float> flux(256, 0.0f);
        for (auto [bin, value] : c.flux) flux[static_cast<std::size_t>(bin)] = value;
        band.update(flux.data());
        EXPECT_FLOAT_EQ(newestOnset(band), c.expected / 127.0f) << c.what;
    }
}

TEST(OnsetBand, EmptyBandStaysSilent) {
    OnsetBand band;
    band.setRange(50.0f, 60.0f);  // narrower than one bin at 44.1 kHz / 512
    configureAnalysisSizes(band);
    EXPECT_EQ(band.binLow, band.binHigh);
    EXPECT_EQ(band.bandScale, 0.0f);
    std::vector<float> flux(256, 1.0f);
    for (int frame = 0; frame < 50; ++frame) band.update(flux.data());
    EXPECT_EQ(newestOnset(band), 0.0f);
    for (float a : band.autocorrelation) ASSERT_EQ(a, 0.0f);
}

// A single onset leaves the filter as the Hamming weights, newest weight
// first, and the ring wraps after historyLength frames. Five values of ring:
// 8000 ms at 5 Hz with a hop of 8 samples.
TEST(OnsetBand, SmoothingWalksTheRingBackwards) {
    OnsetBand band;
    ASSERT_TRUE(band.configure(5.0f, 8, 2, 1, 5));
    ASSERT_EQ(band.historyLength, 5);
    const float expected[] = {0.08f, 0.54f, 1.0f, 0.54f, 0.08f, 0.0f, 0.0f};
    for (int frame = 0; frame < 7; ++frame) {
        band.addOnsetStrength(frame == 0 ? 1.0f : 0.0f);
        EXPECT_NEAR(newestSmoothed(band), expected[frame], 1e-6f) << frame;
    }
    EXPECT_EQ(band.writePosition, 3);  // 0 -> 4, 3, 2, 1, 0, 4, 3
}

// The autocorrelation against its definition: with m_t the running mean after
// frame t and s_t the smoothed strength (0 before the first frame),
// A[l] = sum over t of (1 - d) d^(n-1-t) (s_t - m_t)(s_(t-l) - m_t).
TEST(OnsetBand, AutocorrelationMatchesItsDefinition) {
    OnsetBand band;
    ASSERT_TRUE(band.configure(400.0f, 32, 64, 32, 60));  // historyLength 100
    ASSERT_EQ(band.historyLength, 100);
    const double d = band.decay;
    std::vector<double> onset, smoothed, mean;
    const double weights[] = {0.08, 0.54, 1.0, 0.54, 0.08};
    double m = 0.0;
    for (int t = 0; t < 260; ++t) {
        const float o = static_cast<float>((t % 7 == 0 ? 1.0 : 0.0) + 0.1 * std::sin(0.3 * t));
        band.addOnsetStrength(o);
        onset.push_back(o);
        double s = 0.0;
        for (int j = 0; j < 5; ++j) s += t - j >= 0 ? weights[j] * onset[static_cast<std::size_t>(t - j)] : 0.0;
        smoothed.push_back(s);
        m = d * m + (1.0 - d) * s;
        mean.push_back(m);
    }
    const int n = static_cast<int>(smoothed.size());
    for (int lag : {0, 1, 6, 7, 14, 59}) {
        double a = 0.0;
        for (int t = 0; t < n; ++t) {
            const double past = t - lag >= 0 ? smoothed[static_cast<std::size_t>(t - lag)] : 0.0;
            a += (1.0 - d) * std::pow(d, n - 1 - t) *
                 (smoothed[static_cast<std::size_t>(t)] - mean[static_cast<std::size_t>(t)]) *
                 (past - mean[static_cast<std::size_t>(t)]);
        }
        EXPECT_NEAR(band.autocorrelation[static_cast<std::size_t>(lag)], a, 1e-5 + 1e-3 * std::fabs(a)) << lag;
    }
    EXPECT_NEAR(band.runningMean, m, 1e-5);
    // The pulse every 7 frames shows as the strongest non-zero lag.
    EXPECT_GT(band.autocorrelation[7], band.autocorrelation[4]);
    EXPECT_GT(band.autocorrelation[14], band.autocorrelation[10]);
}

TEST(OnsetBand, ConstantStrengthDrivesTheAutocorrelationToZero) {
    OnsetBand band;
    ASSERT_TRUE(band.configure(400.0f, 32, 64, 32, 60));
    for (int t = 0; t < 4000; ++t) band.addOnsetStrength(0.5f);
    EXPECT_NEAR(band.runningMean, 0.5f * 2.24f, 1e-3f);  // the window's weights sum to 2.24
    for (float a : band.autocorrelation) EXPECT_NEAR(a, 0.0f, 1e-4f);
}

TEST(OnsetBand, ClearKeepsSizesAndPosition) {
    OnsetBand band;
    configureAnalysisSizes(band);
    for (int t = 0; t < 30; ++t) band.addOnsetStrength(t % 3 == 0 ? 1.0f : 0.0f);
    const std::int32_t position = band.writePosition;
    band.clear();
    EXPECT_EQ(band.writePosition, position);
    EXPECT_EQ(band.historyLength, 689);
    EXPECT_EQ(band.lagCount, 355);
    EXPECT_EQ(band.runningMean, 0.0f);
    for (float v : band.onsetHistory) ASSERT_EQ(v, 0.0f);
    for (float v : band.smoothedHistory) ASSERT_EQ(v, 0.0f);
    for (float v : band.autocorrelation) ASSERT_EQ(v, 0.0f);
}

// Sizes the ring cannot serve are refused: the band keeps no buffers, and
// feeding it is harmless.
TEST(OnsetBand, RefusesSizesTheRingCannotHold) {
    struct Case {
        const char* what;
        float sampleRate;
        std::uint32_t hop;
        std::int32_t lags;
    };
    const Case cases[] = {
        {"no sample rate", 0.0f, 512, 5},
        {"negative sample rate", -44100.0f, 512, 5},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), 512, 5},
        {"no hop", 44100.0f, 0, 5},
        {"ring shorter than the smoothing window", 4.0f, 8, 1},
        {"more lags than ring", 5.0f, 8, 6},
        {"no lags", 44100.0f, 512, 0},
        {"ring beyond 32-bit positions", 1.0e30f, 1, 5},
    };
    for (const Case& c : cases) {
        OnsetBand band;
        configureAnalysisSizes(band);
        EXPECT_FALSE(band.configure(c.sampleRate, c.hop, 512, 256, c.lags)) << c.what;
        EXPECT_FALSE(band.isConfigured()) << c.what;
        EXPECT_TRUE(band.autocorrelation.empty()) << c.what;
        EXPECT_TRUE(band.onsetHistory.empty()) << c.what;
        std::vector<float> flux(256, 1.0f);
        band.update(flux.data());
        band.addOnsetStrength(1.0f);
        band.clear();
        EXPECT_EQ(band.historyLength, 0) << c.what;
    }
}

}  // namespace
