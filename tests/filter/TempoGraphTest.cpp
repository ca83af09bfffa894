// The tempo filter in a playing graph: measuring a click track, passing every
// sample on, stopping the analysis once settled, and starting over.
#include <mutex>

#include "beat/BeatTrackerNode.h"
#include "graph/AdapterNode.h"
#include "graph/GraphLock.h"
#include "graph/InputNode.h"
#include "filter/PluginNode.h"
#include "tests/filter/FilterTestSupport.h"

namespace {

using filtertest::ClickTrackBytes;
using filtertest::TempoGraph;

// Notes, for every sample, whether the tempo had settled before it and how
// many samples the adapter had taken before and after it.
class ObservedTempoFilter final : public TempoFilter {
public:
    ObservedTempoFilter(IUnknown* outer, HRESULT* phr) : TempoFilter(outer, phr) {}
    struct Call {
        bool settledBefore;
        std::int64_t queuedBefore;
        std::int64_t queuedAfter;
    };
    HRESULT Transform(IMediaSample* sample) override {
        Call call{settled.load() != 0, Queued(), 0};
        const HRESULT hr = TempoFilter::Transform(sample);
        call.queuedAfter = Queued();
        std::lock_guard<std::mutex> hold(mutex);
        calls.push_back(call);
        return hr;
    }
    std::int64_t Queued() const { return adapter != nullptr ? adapter->queue.writer.count : -1; }

    std::mutex mutex;
    std::vector<Call> calls;
};

TEST(TempoFilterGraph, SettlesOn120ThenPassesSamplesUntouchedAndStartsOver) {
    const std::vector<BYTE> track = ClickTrackBytes(120.0, 15.0);
    TempoGraph<ObservedTempoFilter> g(std::make_unique<CMemoryPcmProvider>(track));
    g.renderer->SetKeepData(true);
    ASSERT_TRUE(g.PlayToEnd(120000));
    ObservedTempoFilter& filter = *g.filter;

    // Every byte reached the renderer, unchanged and in order.
    EXPECT_EQ(g.renderer->ReceivedData(), track);
    EXPECT_EQ(filter.settled.load(), 1);
    EXPECT_EQ(filter.stopped.load(), 1);
    ASSERT_TRUE(filter.hasChain());
    EXPECT_TRUE(filter.plugin->trackerChild->isSettled());
    EXPECT_EQ(filter.plugin->trackerChild->tempo(), 120.0f);

    // Samples were pushed until the tempo settled, and none after.
    std::vector<ObservedTempoFilter::Call> calls;
    {
        std::lock_guard<std::mutex> hold(filter.mutex);
        calls = filter.calls;
    }
    std::size_t firstAfterSettling = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto& call = calls[i];
        if (!call.settledBefore) {
            EXPECT_GT(call.queuedAfter, call.queuedBefore) << "sample " << i;
            continue;
        }
        if (firstAfterSettling == calls.size()) firstAfterSettling = i;
        EXPECT_EQ(call.queuedAfter, call.queuedBefore) << "sample " << i;
    }
    EXPECT_LT(firstAfterSettling + 10, calls.size()) << "settled too late to tell";

    // The commit's reading: the tempo once, then -1; the analysis is cut off.
    EXPECT_EQ(filter.takeTempoForCommit(), 120.0f);
    EXPECT_EQ(filter.takeTempoForCommit(), -1.0f);
    EXPECT_EQ(filter.plugin->childrenWired, 0);
    EXPECT_EQ(filter.plugin->inputChild->outputs[0]->linkCount, 0);

    // Pausing again from stopped builds a fresh chain: 120 BPM, unsettled, flags clear.
    ASSERT_EQ(g.control->Pause(), S_OK);
    ASSERT_TRUE(filter.hasChain());
    EXPECT_EQ(filter.plugin->childrenWired, 1);
    EXPECT_EQ(filter.plugin->trackerChild->tempo(), 120.0f);
    EXPECT_FALSE(filter.plugin->trackerChild->isSettled());
    EXPECT_EQ(filter.settled.load(), 0);
    EXPECT_EQ(filter.stopped.load(), 0);
    EXPECT_EQ(filter.resultTaken.load(), 0);
    EXPECT_EQ(filter.Queued(), 0);
    // A reading before the new chain settles gives -1.
    EXPECT_EQ(filter.takeTempoForCommit(), -1.0f);
    ASSERT_EQ(g.control->Stop(), S_OK);

    // Teardown gives back the filter's use of the shared graph objects.
    filter.teardown();
    EXPECT_FALSE(filter.hasChain());
    EXPECT_EQ(graphResourceUses(), 0);
    EXPECT_FALSE(graphLockExists());
}

TEST(TempoFilterGraph, AResultTakenBeforeSettlingKeepsTheFilterPushing) {
    // Commit first, then play: the analysis gets no audio, the tracker never
    // settles, and the adapter is still fed (it has no way to know).
    const std::vector<BYTE> track = ClickTrackBytes(120.0, 4.0);
    TempoGraph<ObservedTempoFilter> g(std::make_unique<CMemoryPcmProvider>(track));
    ASSERT_EQ(g.control->Pause(), S_OK);
    EXPECT_EQ(g.filter->takeTempoForCommit(), -1.0f);
    ASSERT_TRUE(g.PlayToEnd(60000));
    EXPECT_EQ(g.filter->settled.load(), 0);
    EXPECT_EQ(g.filter->stopped.load(), 0);
    EXPECT_EQ(g.filter->Queued(), static_cast<std::int64_t>(track.size() / 2));
    EXPECT_EQ(g.renderer->ByteCount(), static_cast<LONGLONG>(track.size()));
}

}  // namespace
