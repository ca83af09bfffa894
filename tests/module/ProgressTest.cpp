// Kadrel's progress interface on the loaded module's filter: where the measurement
// stands, what a commit would store, and the estimates as they are made.
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "contract/KadrelProgress.h"
#include "tests/module/ModuleTestSupport.h"

namespace {

using moduletest::ModuleTest;
using moduletest::playClickTrack;
using moduletest::readStored;

// Keeps a copy of each estimate in arrival order, so the checks run after playback instead of
// inside the callback. The tests hold it on the stack and hand over its plain address, so the
// observer must be cleared while the Recorder still exists.
class Recorder final : public IKadrelEstimateObserver {
public:
    void OnEstimate(const KadrelEstimate& estimate) override { estimates.push_back(estimate); }
    std::vector<KadrelEstimate> estimates;
};

class ProgressTest : public ModuleTest {
protected:
    // Both interfaces are queried from the one filter object, so progress and acquirer speak of
    // the same measurement.
    void SetUp() override {
        ModuleTest::SetUp();
        ASSERT_EQ(module.registerServer(), S_OK);
        filter = create<IBaseFilter>(IID_IBaseFilter);
        ASSERT_TRUE(filter);
        progress = query<IKadrelProgress>(filter, IID_IKadrelProgress);
        acquirer = query<IMetadataAcquirer>(filter, IID_IMetadataAcquirer);
        ASSERT_TRUE(progress && acquirer);
    }
    // Uses EXPECT because an ASSERT cannot return from a function that yields a value; after a
    // failed call the test goes on with the zeroed struct.
    KadrelProgress now() {
        KadrelProgress p{};
        EXPECT_EQ(progress->GetProgress(&p), S_OK);
        return p;
    }

    ComPtr<IBaseFilter> filter;
    ComPtr<IKadrelProgress> progress;
    ComPtr<IMetadataAcquirer> acquirer;
};

TEST_F(ProgressTest, EstimatesLeadToTheTempoTheCommitStores) {
    EXPECT_EQ(progress->GetProgress(nullptr), E_POINTER);
    const KadrelProgress before = now();
    EXPECT_EQ(before.settled, 0);
    EXPECT_EQ(before.commitTempo, -1.0);

    Recorder recorder;
    ASSERT_EQ(progress->SetEstimateObserver(&recorder), S_OK);
    ASSERT_TRUE(playClickTrack(filter.Get()));
    ASSERT_EQ(progress->SetEstimateObserver(nullptr), S_OK);

    ASSERT_FALSE(recorder.estimates.empty());
    // The first estimate is due after about two seconds of audio, anywhere from 1.95 to 2.05.
    EXPECT_NEAR(recorder.estimates.front().audioSeconds, 2.0, 0.05);
    double lastSeconds = 0.0;
    for (const KadrelEstimate& e : recorder.estimates) {
        EXPECT_GT(e.audioSeconds, lastSeconds);
        lastSeconds = e.audioSeconds;
        // Every candidate is scored, and the best of them is the estimate's tempo.
        const float* best = std::max_element(std::begin(e.scores), std::end(e.scores));
        // Slots are one BPM apart: a best score at index 3 means KadrelLowestCandidateBpm + 3. On
        // a tie max_element picks the first, so the lower tempo must win.
        EXPECT_EQ(KadrelLowestCandidateBpm + static_cast<float>(best - std::begin(e.scores)), e.tempo);
        // Scores of all zeros would have their maximum at index 0 and could pass as the lowest
        // tempo.
        EXPECT_NE(*best, 0.0f);
    }
    const KadrelEstimate& last = recorder.estimates.back();
    EXPECT_EQ(last.settled, 1) << "the filter stops listening once settled";
    EXPECT_EQ(std::count_if(recorder.estimates.begin(), recorder.estimates.end(),
                            [](const KadrelEstimate& e) { return e.settled != 0; }),
              1);

    const KadrelProgress after = now();
    EXPECT_EQ(after.settled, 1);
    EXPECT_EQ(after.commitTempo, 120.0);
    EXPECT_EQ(after.confidence, last.confidence);

    // These calls report success as 1, not as S_OK.
    ASSERT_EQ(acquirer->SetProperty(1, "/music/a.flac"), 1);
    ASSERT_EQ(acquirer->CommitMetadata(), 1);
    // Compared with the snapshot taken before the commit, since a fresh reading no longer carries
    // the tempo.
    EXPECT_EQ(readStored(databaseFile(), "/music/a.flac").tempo.dblVal, after.commitTempo);
    EXPECT_EQ(now().commitTempo, -1.0) << "the result has been taken";
}

TEST_F(ProgressTest, RemovedObserverHearsNothingAndUnsettledTrackPromisesNoTempo) {
    Recorder recorder;
    ASSERT_EQ(progress->SetEstimateObserver(&recorder), S_OK);
    ASSERT_EQ(progress->SetEstimateObserver(nullptr), S_OK);
    ASSERT_TRUE(playClickTrack(filter.Get(), 3.0));  // one estimate, far from settled
    EXPECT_TRUE(recorder.estimates.empty());
    const KadrelProgress p = now();
    EXPECT_EQ(p.settled, 0);
    EXPECT_EQ(p.commitTempo, -1.0);
    // Shows that audio did reach the measurement, so the empty recorder is not just the result of
    // nothing having played.
    EXPECT_GT(p.confidence, 0.0f);
}

// Another thread may ask at any time; what it sees only ever moves forward.
TEST_F(ProgressTest, AskingFromAnotherThreadWhilePlayingSeesAConsistentState) {
    std::atomic<bool> playing{true};
    // Plain bools are enough: only the asker writes them while it runs, and the test reads them
    // after join().
    bool sawSettled = false, wentBack = false, strangeTempo = false;
    std::thread asker([&] {
        while (playing.load()) {
            KadrelProgress p{};
            if (progress->GetProgress(&p) != S_OK) continue;
            // Tested before sawSettled is updated, so this reading is held against earlier ones.
            if (sawSettled && p.settled == 0) wentBack = true;
            if (p.settled != 0) sawSettled = true;
            if (p.commitTempo != -1.0 && p.commitTempo != 120.0) strangeTempo = true;
            // The two fields must change together: settled 1 with -1.0, or settled 0 with 120.0,
            // would be a half-updated reading.
            if ((p.settled == 0) != (p.commitTempo == -1.0)) strangeTempo = true;
        }
    });
    const bool played = playClickTrack(filter.Get());
    // Stop and join come before the ASSERT, because leaving the test with a joinable thread would
    // terminate the process.
    playing = false;
    asker.join();
    ASSERT_TRUE(played);
    EXPECT_FALSE(wentBack);
    EXPECT_FALSE(strangeTempo);
    EXPECT_EQ(now().settled, 1);
}

}  // namespace
