/*
 * Carries knowledge of files with bad content from one batch to the next. passOver() answers from
 * the record loaded at construction, take() only collects changes in memory, and save() hands them
 * over in one update. Until save() runs, nothing collected is written.
 */
#include "host/cli/batch/FailedFiles.h"

#include <cstdio>
#include <ctime>

#include "host/cli/library/Library.h"
#include "host/cli/output/TerminalText.h"

namespace kadrel {

FailedFiles::FailedFiles(bool use, bool retry) : use_(use), retry_(retry) {
    if (use_) known_ = KnownBadFiles::load();
}

std::optional<TrackOutcome> FailedFiles::passOver(const std::string& path, const std::string& key) const {
    if (!use_ || retry_) return std::nullopt;
    const KnownBadFile* bad = known_.stillBad(key, path);
    if (!bad) return std::nullopt;
    TrackOutcome o;
    o.path = path;
    o.key = key;
    o.status = TrackStatus::Skipped;
    o.reason = "known bad";
    o.knownBad = true;
    o.failure = Failure{FailureKind::Content, bad->reason};
    return o;
}

void FailedFiles::take(TrackOutcome& outcome, const std::string& key) {
    if (!use_ || outcome.knownBad) return;  // passed over: stays recorded
    const KnownBadFile* recorded = known_.find(key);
    if (!outcome.failed()) {
        // Only a key that has a record needs clearing; other successes leave nothing to write.
        if (recorded) cleared_.push_back(key);
        return;
    }
    // A failure of another kind, or one without a file identity, says nothing reliable about the
    // content, so an existing record stays as it is.
    if (!outcome.failedFor(FailureKind::Content) || !outcome.failedFile) return;
    const FileIdentity& identity = *outcome.failedFile;
    // Tried again unchanged and failed again: nothing new.
    if (recorded && recorded->identity == identity) outcome.knownBad = true;
    // Queued even when the file was already recorded, with the present time and error text.
    failed_.push_back({key, outcome.error(), identity, static_cast<std::int64_t>(std::time(nullptr))});
}

void FailedFiles::save() {
    try {
        KnownBadFiles::update(failed_, cleared_);
    } catch (const LibraryError& e) {
        std::fprintf(stderr, "kadrel: warning: %s\n", printable(e.what()).c_str());
    }
    // Emptied after a failed write too, so a later save() does not repeat these entries.
    failed_.clear();
    cleared_.clear();
}

}  // namespace kadrel
