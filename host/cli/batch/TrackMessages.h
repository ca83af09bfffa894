// What travels for one track of a batch: the request the parent hands a worker (what
// to measure and how), and the outcome the worker sends back, which the parent prints,
// counts and records. Plain values; TrackCodec.h turns them into the worker pipe's
// messages and into the lines of --json, and back.
// [any thread]; nothing keeps state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/cli/files/FileIdentity.h"
#include "host/cli/files/Fingerprint.h"
#include "host/cli/files/TrackInfo.h"
#include "host/cli/library/Failure.h"
#include "host/cli/play/AlternativeTempo.h"

namespace kadrel {

struct TrackRequest {
    std::string path;
    std::string key;
    std::string modulePath;
    bool force = false;
    long sampleFrames = 0;
    bool writeTags = false;
    bool forceTags = false;
    bool wholeTracks = false;
    bool retryUnsettled = false;
    std::string range;       // the tags' tempo range, "LO-HI"; empty: the stored tempo
    bool noStore = false;    // measure only: what a commit would store, nothing written
    bool afterLock = false;  // came back locked before: the library must be free before it is played
};

// Where a track ended up.
enum class TrackStatus {
    Stored,    // measured and committed
    Skipped,   // passed over: current, set by hand, moved, known bad
    Measured,  // measured without storing (--no-store)
    Failed,
    Ignored,  // a path the walk passed over (not audio, an ignore rule)
};

// The tag write's outcome, as tags/BpmTags.h names it, and why nothing was written.
struct TagReport {
    std::string outcome;  // "written", "kept", "unsupported", "failed", "none"
    std::string reason;   // empty: nothing to say
};

struct TrackOutcome {
    std::string path;
    std::string key;  // empty when the parent made the outcome without a worker's word
    TrackStatus status = TrackStatus::Failed;
    std::optional<double> tempo;  // as stored, -1 when not settled
    bool settled = false;         // told with the tempo
    std::optional<double> confidence;
    std::optional<AlternativeTempo> alternative;
    std::string reason;  // why it was skipped, or ignored
    std::optional<std::string> movedFrom;
    // What was played.
    std::optional<double> audioSeconds;
    std::optional<double> trackSeconds;
    std::optional<std::uint32_t> sampleRate;
    std::optional<std::uint32_t> channels;
    std::optional<double> seconds;  // the worker's time on the track
    std::string warning;            // every warning, each after the one before
    std::optional<TagReport> tag;
    bool tagsRead = false;     // a skipped item stored before tags were kept got them now
    bool knownBad = false;     // failed before, and unchanged since
    bool interrupted = false;  // not done: left for the next run
    // Measured only (--no-store): what a commit would store beside the tempo.
    std::optional<double> date;  // a variant date, local time
    std::string dateText;
    std::optional<FileFingerprint> fingerprint;
    std::optional<TrackInfo> tags;
    std::string bpmTag;
    // Why it failed, or (known bad, passed over) why it failed before.
    std::optional<Failure> failure;
    // The file as it was opened, for a failure on its content (the known-bad record).
    std::optional<FileIdentity> failedFile;

    void addWarning(const std::string& what) { warning = warning.empty() ? what : warning + "; " + what; }
    void fail(FailureKind kind, const std::string& why) {
        status = TrackStatus::Failed;
        failure = Failure{kind, why};
    }
    bool failed() const { return status == TrackStatus::Failed; }
    bool failedFor(FailureKind kind) const { return failure && failure->kind == kind; }
    std::string error() const { return failure ? failure->reason : std::string("failed"); }
    void setTempo(double stored) {
        tempo = stored;
        settled = stored >= 0;
    }
};

// What import stores of a measured track's line (TrackCodec.h readResultLine).
struct MeasuredResult {
    std::string key;
    std::string path;
    double tempo = -1;  // as a commit stores it
    double date = 0;    // a variant date
    std::optional<double> confidence;
    std::optional<double> alternative;       // a whole tempo the filter scores
    std::optional<double> alternativeRatio;  // above 0, at most 1; present with `alternative`
    PortableFingerprint fingerprint;
    std::optional<FileIdentity> identity;  // on the measuring machine
    // The key or the path shows U+FFFD and the line has no exact form of it: the line
    // may come from an earlier kadrel, which printed names that are not UTF-8 so, and
    // then names no file.
    bool nameMayBeLossy = false;
    std::optional<TrackInfo> tags;  // absent in a line written before tags were kept
    std::string bpmTag;
};

// The status as the lines name it ("stored", "skipped", ...).
const char* statusName(TrackStatus status);

}  // namespace kadrel
