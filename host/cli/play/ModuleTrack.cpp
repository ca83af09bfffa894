/*
 * Opens a track, makes a filter and plays the track through it, turning failures into a reason
 * text and a flag that tells whether the file itself is the cause. setItemKey() and play() use the
 * interfaces makeFilter() obtained, and play() needs the decoder that openFile() opened. While the
 * track plays, estimates are copied into LatestEstimate under its lock, where alternativeTo()
 * reads them afterwards.
 */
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
        // A failed query counts as not settled, so playing goes on.
        return SUCCEEDED(progress->GetProgress(&now)) && now.settled != 0;
    }};
}

std::string fileProblem(int error) {
    if (error == EISDIR) return "is a directory";
    if (error == EINVAL) return "not a regular file";
    if (error == ENOENT) return "no such file (it was removed after the batch began)";
    return std::string("cannot read the file: ") + std::strerror(error);
}

void LatestEstimate::OnEstimate(const KadrelEstimate& estimate) {
    const std::lock_guard<std::mutex> hold(lock_);
    settled_ = estimate.settled != 0;
    std::copy(std::begin(estimate.scores), std::end(estimate.scores), std::begin(scores_));
    // Called with `lock_` held, so `next_` must not call alternativeTo() on this object: the mutex
    // is not recursive.
    if (next_) next_->OnEstimate(estimate);
}

std::optional<AlternativeTempo> LatestEstimate::alternativeTo(double committed) const {
    const std::lock_guard<std::mutex> hold(lock_);
    if (!settled_ || committed <= 0) return std::nullopt;
    return alternativeTempo(scores_, committed);
}

OpenedTrack ModuleTrack::openFile(const std::string& path) {
    passTrackGate();
    OpenedTrack opened;
    opened.reason = decoder_.open(path);
    opened.onTheFile = opened.reason && decoder_.openFailedOnTheFile();
    return opened;
}

void ModuleTrack::makeFilter(ModuleHost& module) {
    filter_ = module.createFilter();
    // The results are not checked here: setItemKey() reports a null acquirer, and play() does
    // without a null progress.
    filter_.As(IID_IMetadataAcquirer, &acquirer_);
    filter_.As(IID_IKadrelProgress, &progress_);
}

std::optional<std::string> ModuleTrack::setItemKey(const std::string& key) {
    if (!acquirer_) return "the module's filter offers no acquirer interface";
    if (!acquirer_->SetProperty(ACQUIRER_PROPERTY_ITEM_KEY, key.c_str()))
        return key.empty() ? "the item key is empty" : "the item key is longer than the library accepts (259 bytes)";
    return std::nullopt;
}

PlayedTrack ModuleTrack::play(long sampleFrames, bool stopWhenSettled, const std::function<bool()>& interrupted) {
    PlayWatch watch = stopWhenSettled ? untilSettled(progress_.Get()) : PlayWatch{};
    if (interrupted) {
        // The old `enough` is moved into the capture before the new one replaces it. It may be
        // empty, hence the test before the call. `interrupted` is held by reference, which lasts
        // because playTrack() returns before play() does.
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
    PlayedTrack out;
    out.audioSeconds = played.audioSeconds;
    // Asked again after playing and before `played.ok`, so an interruption outranks a playback
    // error.
    if (interrupted && interrupted()) {
        out.interrupted = true;
        out.reason = "interrupted before it was measured to its end; nothing was stored";
        return out;
    }
    // The track's length: what was played, or what the file declares when playback
    // stopped before its end.
    const PcmFormat& f = decoder_.format();
    // Stopped after 20 s of a file declaring 180 s, this gives 180; with no declared length, 20.
    out.trackSeconds = played.stoppedEarly ? f.durationSeconds.value_or(played.audioSeconds) : played.audioSeconds;
    if (!played.ok) {
        // The file's own audio could not be decoded: it fails again until it changes.
        out.onTheFile = decoder_.error().has_value();
        out.reason = played.error;
        return out;
    }
    if (decoder_.damaged()) out.warning = decoder_.damageReport();
    return out;
}

}  // namespace kadrel
