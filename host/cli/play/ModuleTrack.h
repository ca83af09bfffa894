// One track played through a new filter of the loaded module, the way acquire plays
// it for a commit and `acquire --no-store` plays it to read what a commit would
// store: the file opened by the decoder, a filter made by the module's class factory
// and given the item key, then the track played, until the filter says its tempo
// has settled when that is asked for and the filter can tell.
// In the process that plays ([worker process] for acquire and --no-store, [main process]
// for analyze), after any fork; playing runs on the graph's own [streaming thread].
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "contract/KadrelProgress.h"
#include "contract/MetadataAcquirer.h"
#include "host/cli/play/AlternativeTempo.h"
#include "host/cli/play/ModuleHost.h"
#include "host/cli/play/TrackPlayer.h"
#include "host/cli/decode/AudioDecoder.h"
#include "platform/com/ComPtr.h"

namespace kadrel {

// Playback stops once the module's filter says its tempo has settled: it analyses
// nothing more, and the rest of the track would be decoded for nothing. The question
// is asked on the streaming thread before each media sample is read. A filter without
// the progress interface (another build registered) is played to the end.
PlayWatch untilSettled(IKadrelProgress* progress);

// Why a file cannot be used, for the errno of looking at or opening it.
std::string fileProblem(int error);

// What opening a track came to.
struct OpenedTrack {
    std::optional<std::string> reason;  // why it cannot be opened; empty: it is open
    bool onTheFile = false;             // the file itself is the cause: it fails again until it changes
};

// What playing a track came to.
struct PlayedTrack {
    std::optional<std::string> reason;   // why it could not be played to its end; empty: it was
    bool onTheFile = false;              // the file's own audio could not be decoded
    bool interrupted = false;            // stopped by `interrupted`: not measured to its end
    double audioSeconds = 0;             // audio delivered to the filter
    std::optional<double> trackSeconds;  // the track's length (not told when interrupted)
    std::string warning;                 // the decoder's damage report, when the audio was damaged
};

// Keeps the candidate scores of the latest estimate, the one a commit after playing
// stores (no sample is analysed once the tempo has settled).
class LatestEstimate final : public IKadrelEstimateObserver {
public:
    // [streaming thread, chain locked] Copies the scores; nothing more.
    void OnEstimate(const KadrelEstimate& estimate) override;
    // [host thread] The alternative to `committed` in the latest estimate, when that
    // estimate settled.
    std::optional<AlternativeTempo> alternativeTo(double committed) const;
    // [host thread, before playing] Every estimate goes on to `next` too (null: none);
    // `next` follows the same rules as this observer.
    void passOnTo(IKadrelEstimateObserver* next) { next_ = next; }

private:
    IKadrelEstimateObserver* next_ = nullptr;
    mutable std::mutex lock_;
    bool settled_ = false;
    float scores_[KadrelCandidateCount] = {};
};

class ModuleTrack {
public:
    // Opens `path` for decoding (format() then tells what it holds).
    OpenedTrack openFile(const std::string& path);
    // Makes the filter (ModuleError when the module cannot).
    void makeFilter(ModuleHost& module);
    // Gives the filter the item key `key`, which its commit writes. The reason when that fails.
    std::optional<std::string> setItemKey(const std::string& key);
    // Every estimate of the filter goes to `observer` too while the track plays ([streaming
    // thread, chain locked], as IKadrelProgress::SetEstimateObserver says); null: none.
    void observe(IKadrelEstimateObserver* observer) { latest_.passOnTo(observer); }
    // Plays the opened track through the filter, to its end or (with `stopWhenSettled`)
    // until the filter has settled. `interrupted` is asked on the streaming thread before
    // each media sample too: once it says so the track stops there, within one sample,
    // and the result says it was interrupted, not measured to its end (the filter must
    // not be committed then).
    PlayedTrack play(long sampleFrames, bool stopWhenSettled, const std::function<bool()>& interrupted = {});
    // The opened file's tags and declared length, as its header gave them.
    TrackTags tags() const { return decoder_.tags(); }

    const PcmFormat& format() const { return decoder_.format(); }
    IMetadataAcquirer* acquirer() const { return acquirer_.Get(); }
    // Null when the filter has no progress interface.
    IKadrelProgress* progress() const { return progress_.Get(); }
    // After play(): the detector's alternative to the tempo `committed` (the progress's
    // commitTempo), from the estimate it settled on; none without the progress
    // interface or when it did not settle.
    std::optional<AlternativeTempo> alternativeTo(double committed) const { return latest_.alternativeTo(committed); }

private:
    LatestEstimate latest_;  // the filter's observer while it plays; outlives the filter
    AudioDecoder decoder_;
    ComPtr<IBaseFilter> filter_;
    ComPtr<IMetadataAcquirer> acquirer_;
    ComPtr<IKadrelProgress> progress_;
};

}  // namespace kadrel
