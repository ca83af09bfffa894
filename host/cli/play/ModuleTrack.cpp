#include "host/cli/play/ModuleTrack.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "host/cli/play/TrackGate.h"

namespace kadrel {

PlayWatch untilSettled(IKadrelProgress* progress) {
    if (progress == nullptr) return {};
    return PlayWatch{[progress] {
        KadrelProgress now{};
        return SUCCEEDED(progress->GetProgress(&now)) && now.settled != 0;
    }};
}

std::string fileProblem(int error) {
    if (error == EISDIR) return "is a directory";
    if (error == EINVAL) return "not a regular file";
    if (error == ENOENT) return "no such file (it was removed after the batch began)";
    return std::string("cannot read the file: ") + std::strerror(error);
}

void addWarning(nlohmann::json& reply, const std::string& what) {
    const std::string before = reply.value("warning", std::string());
    reply["warning"] = before.empty() ? what : before + "; " + what;
}

void LatestEstimate::OnEstimate(const KadrelEstimate& estimate) {
    const std::lock_guard<std::mutex> hold(lock_);
    settled_ = estimate.settled != 0;
    std::copy(std::begin(estimate.scores), std::end(estimate.scores), std::begin(scores_));
}

std::optional<AlternativeTempo> LatestEstimate::alternativeTo(double committed) const {
    const std::lock_guard<std::mutex> hold(lock_);
    if (!settled_ || committed <= 0) return std::nullopt;
    return alternativeTempo(scores_, committed);
}

std::optional<std::string> ModuleTrack::openFile(const std::string& path, nlohmann::json& reply) {
    passTrackGate();
    if (auto why = decoder_.open(path)) {
        if (decoder_.openFailedOnTheFile()) reply["fileFault"] = true;
        return why;
    }
    reply["sampleRate"] = decoder_.format().sampleRate;
    reply["channels"] = decoder_.format().channels;
    return std::nullopt;
}

std::optional<std::string> ModuleTrack::makeFilter(ModuleHost& module, const std::string& key) {
    filter_ = module.createFilter();
    filter_.As(IID_IMetadataAcquirer, &acquirer_);
    if (!acquirer_) return "the module's filter offers no acquirer interface";
    if (!acquirer_->SetProperty(ACQUIRER_PROPERTY_ITEM_KEY, key.c_str()))
        return key.empty() ? "the item key is empty" : "the item key is longer than the library accepts (259 bytes)";
    filter_.As(IID_IKadrelProgress, &progress_);
    return std::nullopt;
}

std::optional<std::string> ModuleTrack::play(long sampleFrames, bool stopWhenSettled, nlohmann::json& reply,
                                             const std::function<bool()>& interrupted) {
    PlayWatch watch = stopWhenSettled ? untilSettled(progress_.Get()) : PlayWatch{};
    if (interrupted) {
        watch.enough = [settled = std::move(watch.enough), &interrupted] {
            return interrupted() || (settled && settled());
        };
    }
    // Removed again however playing ends, so the filter never calls an observer gone.
    struct Observing {
        IKadrelProgress* progress;
        ~Observing() {
            if (progress) progress->SetEstimateObserver(nullptr);
        }
    } observing{progress_.Get()};
    if (progress_) progress_->SetEstimateObserver(&latest_);
    const PlayResult played = playTrack(filter_.Get(), decoder_, sampleFrames, watch);
    reply["audioSeconds"] = played.audioSeconds;
    if (interrupted && interrupted()) {
        reply["interrupted"] = true;
        return "interrupted before it was measured to its end; nothing was stored";
    }
    // The track's length: what was played, or what the file declares when playback
    // stopped before its end.
    const PcmFormat& f = decoder_.format();
    reply["trackSeconds"] = played.stoppedEarly ? f.durationSeconds.value_or(played.audioSeconds) : played.audioSeconds;
    if (!played.ok) {
        // The file's own audio could not be decoded: it fails again until it changes.
        if (decoder_.error()) reply["fileFault"] = true;
        return played.error;
    }
    if (decoder_.damaged()) addWarning(reply, decoder_.damageReport());
    return std::nullopt;
}

}  // namespace kadrel
