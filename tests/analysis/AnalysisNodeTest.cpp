// The "Analysis" node: sizing, framing, the spectra it delivers through the
// real chain, and the configurations under which it must deliver none.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/analysis/AnalysisRig.h"

using namespace analysisrig;

namespace {

constexpr float kCd = 44100.0f;

void expectSpectrumNear(const std::vector<float>& actual, const std::vector<float>& expected, const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    float scale = 1.0f;
    for (float v : expected) scale = std::max(scale, std::fabs(v));
    for (std::size_t k = 0; k < expected.size(); ++k)
        ASSERT_NEAR(actual[k], expected[k], 1e-5f * scale) << what << ", bin " << k;
}

// ---- sizing --------------------------------------------------------------

TEST(AnalysisSizing, FrameAndHopFollowTheRateAndModes) {
    struct Case {
        float rate;
        std::int32_t frameMode, hopMode;
        std::uint32_t size;
        std::uint32_t order;
        std::int32_t hop;
    };
    const Case cases[] = {
        {48000, 1, 3, 512, 9, 512},    {44100, 1, 3, 512, 9, 512},   {32000, 1, 3, 256, 8, 256},
        {22050, 1, 3, 256, 8, 256},    {16000, 1, 3, 128, 7, 128},   {8000, 1, 3, 128, 7, 128},
        {44100, 4, 1, 4096, 12, 2048}, {44100, 2, 2, 1024, 10, 256}, {22049, 3, 1, 512, 9, 256},
        {1, 1, 3, 128, 7, 128},
    };
    for (const Case& c : cases) {
        const std::string what = "rate " + std::to_string(c.rate) + " mode " + std::to_string(c.frameMode) +
                                 " hop mode " + std::to_string(c.hopMode);
        BlockSource source;
        AnalysisNode analysis("Analysis");
        analysis.setFrameSizeMode(c.frameMode);
        analysis.setHopMode(c.hopMode);
        analysis.setMixToMono(1);
        source.setShape(c.rate, 2, 1024);
        source.connect(0, &analysis, 0);
        analysis.updateFormats();

        EXPECT_EQ(analysis.frameSize, c.size) << what;
        EXPECT_EQ(analysis.frameOrder, c.order) << what;
        EXPECT_EQ(analysis.windowLength, static_cast<std::int32_t>(c.size)) << what;
        EXPECT_EQ(analysis.hopSize, c.hop) << what;
        EXPECT_EQ(analysis.frameAdvance, c.hop) << what;
        EXPECT_EQ(analysis.lowCutBin, 0u) << what;
        EXPECT_EQ(analysis.highCutBin, c.size / 2) << what;
        EXPECT_EQ(analysis.channelCount, 2) << what;
        EXPECT_EQ(analysis.queue.queueChannels, 1) << what;
        EXPECT_GE(analysis.queue.capacity, c.size) << what;
        EXPECT_NE(analysis.windowIndex, NoIndex) << what;
        EXPECT_NE(analysis.cosTable, nullptr) << what;

        const StreamFormat& out = analysis.outputs[0]->format;
        EXPECT_EQ(out.sampleRate, c.rate) << what;
        EXPECT_EQ(out.channelCount, 1) << what;
        EXPECT_EQ(out.frameSize, c.size) << what;
        EXPECT_EQ(out.frameOrder, c.order) << what;
        EXPECT_EQ(out.windowLength, static_cast<std::int32_t>(c.size)) << what;
        EXPECT_EQ(out.hopSize, c.hop) << what;
    }
}

TEST(AnalysisSizing, SettingsBeforeAnyRateDeriveNothing) {
    AnalysisNode analysis("Analysis");
    analysis.setTimeScale(1.0f);
    analysis.setFrameSizeMode(1);
    analysis.setHopMode(3);
    EXPECT_EQ(analysis.frameSize, 0u);
    EXPECT_EQ(analysis.hopSize, 0);
    EXPECT_EQ(analysis.outputs[0]->format.changed, FormatUnset);

    analysis.setMixToMono(1);
    EXPECT_EQ(analysis.outputs[0]->format.channelCount, 1);
    EXPECT_EQ(analysis.outputs[0]->format.changed, ChannelsChanged);
    analysis.outputs[0]->format.changed = 0;
    analysis.setMixToMono(1);
    EXPECT_EQ(analysis.outputs[0]->format.changed, 0) << "the value in force raises no flag";
}

// ---- the chain -----------------------------------------------------------

// A 1024-frame block at 44.1 kHz gives two 512-point spectra over two container
// runs: the first step keeps the block (StatusProducedOnly), the second uses it
// up (StatusOk). The first frame is centred on the stream's first sample.
TEST(AnalysisChainTest, EachBlockGivesTwoCentredSpectra) {
    AnalysisChain chain;
    const std::vector<std::int16_t> pcm = noise(4 * 1024, 7);
    const std::vector<float> signal = asFloat(pcm);

    chain.push({pcm.begin(), pcm.begin() + 1024}, 1, kCd);
    EXPECT_EQ(chain.analysis->statuses, (std::vector<NodeStatus>{StatusProducedOnly}));
    ASSERT_EQ(chain.recorder->spectra.size(), 1u);

    chain.push({pcm.begin() + 1024, pcm.begin() + 2048}, 1, kCd);
    EXPECT_EQ(chain.analysis->statuses, (std::vector<NodeStatus>{StatusProducedOnly, StatusOk}));
    ASSERT_EQ(chain.recorder->spectra.size(), 2u);

    chain.push({pcm.begin() + 2048, pcm.end()}, 1, kCd);
    chain.push({}, 1, kCd);
    EXPECT_EQ(chain.analysis->statuses,
              (std::vector<NodeStatus>{StatusProducedOnly, StatusOk, StatusProducedOnly, StatusOk}));
    ASSERT_EQ(chain.recorder->spectra.size(), 4u);

    for (std::size_t k = 0; k < chain.recorder->spectra.size(); ++k) {
        const Spectrum& s = chain.recorder->spectra[k];
        ASSERT_EQ(s.size(), 1u);
        expectSpectrumNear(s[0], expectedSpectrum(signal, static_cast<std::int64_t>(k), 512, 9),
                           "frame " + std::to_string(k));
    }
    EXPECT_EQ(chain.analysis->frameAdvance, 512);
    EXPECT_EQ(chain.analysis->advanceAccumulator, 0.0);
}

// The analysed signal is the plain sum of the channels when mixToMono is on;
// with it off every channel gets its own spectrum; mono input is the same
// either way.
TEST(AnalysisChainTest, ChannelsAreMixedOrKeptApart) {
    const std::vector<std::int16_t> a = noise(2048, 11);
    const std::vector<std::int16_t> b = noise(2048, 12);
    std::vector<std::int16_t> minusA(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) minusA[i] = static_cast<std::int16_t>(-a[i]);
    std::vector<float> twiceA = asFloat(a);
    for (float& v : twiceA) v *= 2.0f;

    struct Case {
        const char* what;
        std::int32_t mixToMono;
        std::vector<std::vector<std::int16_t>> channels;
        std::vector<std::vector<float>> analysed;  // one signal per expected output channel
    };
    const std::vector<Case> cases = {
        {"identical pair, mixed", 1, {a, a}, {twiceA}},
        {"antiphase pair, mixed", 1, {a, minusA}, {std::vector<float>(a.size(), 0.0f)}},
        {"pair kept apart", 0, {a, b}, {asFloat(a), asFloat(b)}},
        {"mono, mixed", 1, {a}, {asFloat(a)}},
        {"mono, not mixed", 0, {a}, {asFloat(a)}},
    };
    for (const Case& c : cases) {
        AnalysisChain chain(c.mixToMono);
        const auto channels = static_cast<std::uint16_t>(c.channels.size());
        const std::vector<std::int16_t> pcm = interleave(c.channels);
        chain.push({pcm.begin(), pcm.begin() + 1024 * channels}, channels, kCd);
        chain.push({pcm.begin() + 1024 * channels, pcm.end()}, channels, kCd);
        ASSERT_EQ(chain.recorder->spectra.size(), 2u) << c.what;
        for (std::size_t k = 0; k < 2; ++k) {
            const Spectrum& s = chain.recorder->spectra[k];
            ASSERT_EQ(s.size(), c.analysed.size()) << c.what;
            for (std::size_t ch = 0; ch < s.size(); ++ch)
                expectSpectrumNear(
                    s[ch], expectedSpectrum(c.analysed[ch], static_cast<std::int64_t>(k), 512, 9),
                    std::string(c.what) + ", frame " + std::to_string(k) + ", channel " + std::to_string(ch));
        }
    }
}

// The real part of the Nyquist bin is cleared in every spectrum, even for a
// signal made mostly of it.
TEST(AnalysisChainTest, NyquistBinIsAlwaysCleared) {
    AnalysisChain chain;
    std::vector<std::int16_t> pcm = noise(3 * 1024, 5, 4000);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>(pcm[i] + (i % 2 ? 16000 : -16000));
    for (std::size_t at = 0; at < pcm.size(); at += 1024)
        chain.push({pcm.begin() + at, pcm.begin() + at + 1024}, 1, kCd);
    chain.push({}, 1, kCd);

    ASSERT_EQ(chain.recorder->spectra.size(), 4u);
    const std::vector<float> signal = asFloat(pcm);
    for (std::size_t k = 0; k < chain.recorder->spectra.size(); ++k) {
        EXPECT_EQ(chain.recorder->spectra[k][0][256], 0.0f) << "frame " << k;
        EXPECT_GT(std::fabs(expectedSpectrum(signal, static_cast<std::int64_t>(k), 512, 9, true)[256]), 50.0f)
            << "frame " << k << " should carry a strong Nyquist component";
    }
}

// ---- blocks that do not match the frame ----------------------------------

// A block too short to complete a frame is used up without a spectrum and its
// samples wait in the queue for the next block.
TEST(AnalysisDirect, ShortBlocksWaitInTheQueue) {
    BlockSource source;
    ObservedAnalysis analysis("Analysis");
    analysis.setFrameSizeMode(1);
    analysis.setHopMode(3);
    analysis.setMixToMono(1);
    SpectrumRecorder recorder;
    source.connect(0, &analysis, 0);
    analysis.connect(0, &recorder, 0);
    source.setShape(kCd, 1, 128);

    const std::vector<float> signal = asFloat(noise(6 * 128, 3));
    for (std::size_t at = 0; at < signal.size(); at += 128) {
        source.next.assign(signal.begin() + at, signal.begin() + at + 128);
        source.run();
    }
    // Pre-roll of 256 zeros: 384, 512 (frame), then 128 more per block until
    // 512 are queued again: 128, 256, 384, 512 (frame).
    const std::vector<NodeStatus> expected = {StatusConsumedOnly, StatusOk,           StatusConsumedOnly,
                                              StatusConsumedOnly, StatusConsumedOnly, StatusOk};
    EXPECT_EQ(analysis.statuses, expected);
    ASSERT_EQ(recorder.spectra.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k)
        expectSpectrumNear(recorder.spectra[k][0], expectedSpectrum(signal, static_cast<std::int64_t>(k), 512, 9),
                           "frame " + std::to_string(k));
}

// With no source linked there is nothing to analyse and nothing goes out.
TEST(AnalysisDirect, UnlinkedInputProducesNothing) {
    ObservedAnalysis analysis("Analysis");
    SpectrumRecorder recorder;
    analysis.connect(0, &recorder, 0);
    EXPECT_EQ(analysis.run(), StatusNoData);
    EXPECT_EQ(analysis.statuses, (std::vector<NodeStatus>{StatusNoData}));
    EXPECT_TRUE(recorder.spectra.empty());
}

// ---- configurations that cannot be analysed ------------------------------

// Each of these would otherwise divide by zero, read or write outside a
// buffer, or leave the reader standing still; the node must use up its blocks
// without a spectrum so the chain keeps moving. Rates above zero keep their
// regular sizes, down to 128 points at 1 Hz.
TEST(AnalysisGuards, DegenerateConfigurationsDeliverNoSpectra) {
    struct Case {
        const char* what;
        float rate;
        std::function<void(AnalysisNode&)> configure;
        std::uint32_t spectrumSize;  // 0: no spectra at all
    };
    const std::vector<Case> cases = {
        {"rate 0", 0.0f, [](AnalysisNode&) {}, 0},
        {"hop mode outside 1..3 before sizing", kCd, [](AnalysisNode& a) { a.setHopMode(0); }, 0},
        {"frame size mode 0 before sizing", kCd, [](AnalysisNode& a) { a.setFrameSizeMode(0); }, 0},
        {"time scale 0", kCd, [](AnalysisNode& a) { a.setTimeScale(0.0f); }, 0},
        {"advance below one sample", kCd, [](AnalysisNode& a) { a.setTimeScale(1.0e4f); }, 0},
        {"advance beyond the window", kCd, [](AnalysisNode& a) { a.setTimeScale(0.5f); }, 0},
        {"negative time scale", kCd, [](AnalysisNode& a) { a.setTimeScale(-1.0f); }, 0},
        {"rate 1 Hz", 1.0f, [](AnalysisNode&) {}, 128},
        {"rate 8 kHz", 8000.0f, [](AnalysisNode&) {}, 128},
    };
    const std::vector<std::int16_t> pcm = noise(2 * 1024, 9);
    for (const Case& c : cases) {
        AnalysisChain chain;
        c.configure(*chain.analysis);
        for (int push = 0; push < 6; ++push) chain.push(pcm, 2, c.rate);

        if (c.spectrumSize == 0) {
            EXPECT_TRUE(chain.recorder->spectra.empty()) << c.what;
            EXPECT_FALSE(chain.analysis->statuses.empty()) << c.what;
            for (NodeStatus s : chain.analysis->statuses) EXPECT_EQ(s, StatusConsumedOnly) << c.what;
            continue;
        }
        ASSERT_FALSE(chain.recorder->spectra.empty()) << c.what;
        for (const Spectrum& s : chain.recorder->spectra) {
            ASSERT_EQ(s.size(), 1u) << c.what;
            ASSERT_EQ(s[0].size(), c.spectrumSize) << c.what;
            EXPECT_EQ(s[0][c.spectrumSize / 2], 0.0f) << c.what;
            for (float v : s[0]) ASSERT_TRUE(std::isfinite(v)) << c.what;
        }
    }
}

// A rate that falls to 0 in mid-stream stops the spectra (the sizes stay in
// force, but there is no rate to analyse at); a valid rate resumes them.
TEST(AnalysisGuards, RateFallingToZeroStopsTheSpectra) {
    AnalysisChain chain;
    const std::vector<std::int16_t> pcm = noise(1024, 21);
    chain.push(pcm, 1, kCd);
    chain.push(pcm, 1, kCd);
    ASSERT_EQ(chain.recorder->spectra.size(), 2u);
    for (int push = 0; push < 4; ++push) chain.push(pcm, 1, 0.0f);
    EXPECT_EQ(chain.recorder->spectra.size(), 2u);
    EXPECT_EQ(chain.analysis->frameSize, 512u);
    for (int push = 0; push < 4; ++push) chain.push(pcm, 1, kCd);
    EXPECT_GT(chain.recorder->spectra.size(), 2u);
}

}  // namespace
