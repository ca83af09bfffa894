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
#include <nlohmann/json.hpp>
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

// Adds `what` to the reply's "warning", after any earlier one.
void addWarning(nlohmann::json& reply, const std::string& what);

// Keeps the candidate scores of the latest estimate, the one a commit after playing
// stores (no sample is analysed once the tempo has settled).
class LatestEstimate final : public IKadrelEstimateObserver {
public:
    // [streaming thread, chain locked] Copies the scores; nothing more.
    void OnEstimate(const KadrelEstimate& estimate) override;
    // [host thread] The alternative to `committed` in the latest estimate, when that
    // estimate settled.
    std::optional<AlternativeTempo> alternativeTo(double committed) const;

private:
    mutable std::mutex lock_;
    bool settled_ = false;
    float scores_[KadrelCandidateCount] = {};
};

class ModuleTrack {
public:
    // Opens `path` for decoding; the reply gets "sampleRate" and "channels". The
    // reason when it cannot be opened, with "fileFault" in the reply when the file
    // itself is the cause (play() says so too when the file's audio cannot be decoded).
    std::optional<std::string> openFile(const std::string& path, nlohmann::json& reply);
    // Makes the filter and gives it the item key `key`. The reason when that fails.
    std::optional<std::string> makeFilter(ModuleHost& module, const std::string& key);
    // Plays the opened track through the filter, to its end or (with `stopWhenSettled`) until the filter
    // has settled; the reply gets "audioSeconds", "trackSeconds" and the decoder's
    // damage report as a warning. The reason when it could not be played. `interrupted`
    // is asked on the streaming thread before each media sample too: once it says so
    // the track stops there, within one sample, the reply gets "interrupted" and the
    // reason says the track was not measured to its end (the filter must not be
    // committed then).
    std::optional<std::string> play(long sampleFrames, bool stopWhenSettled, nlohmann::json& reply,
                                    const std::function<bool()>& interrupted = {});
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
