/*
 * Plays one file through a filter with an observer attached, then turns the estimate that observer
 * kept into JSON. A step that reports failure ends the call with an object holding only "error",
 * so callers test for that key first.
 */
#include "host/cli/batch/TrackScores.h"

#include <iterator>
#include <mutex>
#include <vector>

#include "contract/KadrelProgress.h"
#include "host/cli/decode/AudioDecoder.h"
#include "host/cli/play/ModuleTrack.h"
#include "host/cli/play/TrackPlayer.h"
#include "platform/com/ComPtr.h"

namespace kadrel {

namespace {

// Keeps the estimate that settled, else the latest. Called on the streaming thread;
// read after playing.
class ScoreKeeper final : public IKadrelEstimateObserver {
public:
    void OnEstimate(const KadrelEstimate& estimate) override {
        std::lock_guard hold(lock_);
        // Later estimates can't displace a settled one: unsettled 120, settled 124, then 125
        // leaves 124.
        if (kept_ && kept_->settled) return;
        kept_ = estimate;
    }
    std::optional<KadrelEstimate> kept() {
        std::lock_guard hold(lock_);
        return kept_;
    }

private:
    std::mutex lock_;
    std::optional<KadrelEstimate> kept_;
};

}  // namespace

nlohmann::json trackScores(ModuleHost& module, const std::string& path) {
    AudioDecoder decoder;
    if (auto why = decoder.open(path)) return {{"error", *why}};
    ComPtr<IBaseFilter> filter = module.createFilter();
    ComPtr<IKadrelProgress> progress;
    filter.As(IID_IKadrelProgress, &progress);
    if (!progress) return {{"error", "the module's filter cannot report its estimates (no progress interface)"}};
    ScoreKeeper keeper;
    progress->SetEstimateObserver(&keeper);
    const PlayResult played = playTrack(filter.Get(), decoder, 0, untilSettled(progress.Get()));
    // Detached before any return below, a failed play included: `filter` and `progress` are
    // declared earlier, so they outlive `keeper` and would hold a dangling pointer.
    progress->SetEstimateObserver(nullptr);
    if (!played.ok) return {{"error", played.error}};
    const std::optional<KadrelEstimate> e = keeper.kept();
    // Playing can succeed without a single estimate arriving; the reads through `e` below rely on
    // this check.
    if (!e) return {{"error", "the track is too short for an estimate"}};
    // scores[i] belongs to firstTempo + i BPM: counting from 73, scores[47] is for 120.
    return {{"tempo", e->tempo},
            {"settled", e->settled != 0},
            {"confidence", e->confidence},
            {"seconds", e->audioSeconds},
            {"firstTempo", KadrelLowestCandidateBpm},
            {"scores", std::vector<float>(std::begin(e->scores), std::end(e->scores))}};
}

}  // namespace kadrel
