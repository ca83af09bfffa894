// The tracker at the end of the real chain, built as the tempo filter builds
// it: Adapter1 -> BPMPlugin{Input -> Analysis -> BeatTracker}, fed 16-bit PCM.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/AnalysisNode.h"
#include "beat/BeatTrackerNode.h"
#include "graph/AdapterNode.h"
#include "graph/InputNode.h"
#include "filter/TempoChain.h"
#include "tests/support/SyntheticAudio.h"

namespace {

// The filter's own chain, pushed by hand.
class TrackerChain {
public:
    TrackerChain() : chain(BuildTempoChain()), plugin(chain.plugin.get()), adapter(chain.adapter.get()) {}
    TrackerChain(const TrackerChain&) = delete;
    TrackerChain& operator=(const TrackerChain&) = delete;

    BeatTrackerNode& tracker() { return *plugin->trackerChild; }

    // Pushes the PCM in pieces of `piece` frames, as media samples would
    // arrive, and stops at the first piece after which the tracker has
    // settled. Returns the seconds of audio pushed by then, or -1.
    double pushUntilSettled(const std::vector<std::int16_t>& pcm, std::uint16_t channels, float rate,
                            std::size_t piece) {
        const std::size_t frames = pcm.size() / channels;
        for (std::size_t first = 0; first < frames; first += piece) {
            const auto count = static_cast<std::int32_t>(std::min(piece, frames - first));
            adapter->setChannelCount(channels);
            adapter->setSampleRate(rate);
            adapter->hasRoom(count);
            adapter->pushPcm16(pcm.data() + first * channels, count);
            if (tracker().isSettled()) return static_cast<double>(first + count) / rate;
        }
        return -1.0;
    }

private:
    TempoChain chain;
    PluginNode* plugin;
    AdapterNode* adapter;
};

TEST(BeatChain, ClickTracksSettleOnTheirTempo) {
    struct Case {
        double bpm;
        unsigned rate;
        unsigned channels;
        float tempo;
    };
    const Case cases[] = {
        {120, 44100, 2, 120},
        {100, 22050, 1, 100},
        {90, 8000, 1, 90},
        {150, 44100, 1, 75},
    };
    for (const Case& c : cases) {
        testaudio::TrackShape shape;
        shape.bpm = c.bpm;
        shape.seconds = 10.0;
        shape.sampleRate = c.rate;
        shape.channels = c.channels;
        const std::vector<std::int16_t> pcm = testaudio::toPcm16(testaudio::clickTrack(shape));
        TrackerChain chain;
        const double seconds =
            chain.pushUntilSettled(pcm, static_cast<std::uint16_t>(c.channels), static_cast<float>(c.rate), 4410);
        EXPECT_GT(seconds, 0.0) << c.bpm << " BPM at " << c.rate;
        EXPECT_EQ(chain.tracker().tempo(), c.tempo) << c.bpm << " BPM at " << c.rate;
    }
}

// A stream with (next to) no frames per second reaches the tracker too, but
// is never analysed: no crash, no estimate, never settled.
TEST(BeatChain, DegenerateRatesNeverSettle) {
    for (float rate : {1.0f, 0.0f}) {
        testaudio::TrackShape shape;
        shape.sampleRate = 8000;  // the click pattern of an 8 kHz track, announced at `rate`
        shape.channels = 1;
        const std::vector<std::int16_t> pcm = testaudio::toPcm16(testaudio::clickTrack(shape));
        TrackerChain chain;
        EXPECT_LT(chain.pushUntilSettled(pcm, 1, rate, 4410), 0.0) << rate;
        EXPECT_EQ(chain.tracker().configured, 0) << rate;
        EXPECT_EQ(chain.tracker().tempo(), 120.0f) << rate;
    }
}

}  // namespace
