// The tempo filter under threads: the host thread reads the result and tears
// the chain down while the streaming thread is pushing samples through it, and
// two filters share the process-wide graph objects. Run under ThreadSanitizer.
#include <chrono>
#include <thread>

#include "beat/BeatTrackerNode.h"
#include "graph/GraphLock.h"
#include "filter/PluginNode.h"
#include "tests/filter/FilterTestSupport.h"

namespace {

using filtertest::ClickTrackBytes;
using filtertest::LoopingProvider;
using filtertest::TempoGraph;

// Waits until the renderer has seen more samples than it had, or gives up.
bool WaitForMoreSamples(CNullRenderer* renderer, LONG than) {
    for (int i = 0; i < 2000; ++i) {
        if (renderer->SampleCount() > than) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(TempoFilterConcurrency, TeardownWhileStreaming) {
    TempoGraph<> g(std::make_unique<LoopingProvider>(ClickTrackBytes(120.0, 2.0)), 512);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(g.control->Run(), S_OK);
        ASSERT_TRUE(g.filter->hasChain());
        ASSERT_TRUE(WaitForMoreSamples(g.renderer, g.renderer->SampleCount() + 3));
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 3));
        // What a commit does from the host's thread, in the middle of the stream.
        g.filter->takeTempoForCommit();
        g.filter->teardown();
        EXPECT_FALSE(g.filter->hasChain());
        // Samples keep flowing, past the filter, untouched.
        ASSERT_TRUE(WaitForMoreSamples(g.renderer, g.renderer->SampleCount() + 3));
        ASSERT_EQ(g.control->Stop(), S_OK);
    }
    EXPECT_EQ(graphResourceUses(), 0);
}

TEST(TempoFilterConcurrency, OneFilterTornDownWhileAnotherKeepsMeasuring) {
    TempoGraph<> endless(std::make_unique<LoopingProvider>(ClickTrackBytes(96.0, 3.0)), 512);
    TempoGraph<> measured(std::make_unique<LoopingProvider>(ClickTrackBytes(120.0, 15.0)), 1024);
    ASSERT_EQ(endless.control->Run(), S_OK);
    ASSERT_EQ(measured.control->Run(), S_OK);
    ASSERT_TRUE(WaitForMoreSamples(endless.renderer, 5));
    ASSERT_TRUE(WaitForMoreSamples(measured.renderer, 5));
    // Usually the measured chain is still analysing here; on a loaded machine it may
    // already have settled, which makes the case weaker but not wrong.
    endless.filter->teardown();
    // The other chain still has the shared lock and pool, and finishes its job.
    for (int i = 0; i < 120000 && measured.filter->settled.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(measured.control->Stop(), S_OK);
    ASSERT_EQ(endless.control->Stop(), S_OK);
    EXPECT_EQ(measured.filter->settled.load(), 1);
    ASSERT_TRUE(measured.filter->hasChain());
    EXPECT_EQ(measured.filter->takeTempoForCommit(), 120.0f);
    EXPECT_GT(endless.renderer->SampleCount(), 5);
}

}  // namespace
