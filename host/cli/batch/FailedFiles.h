// What a batch does with files that failed before (host/cli/library/KnownBad.h): before
// the batch, a track whose file is unchanged since it failed is passed over as "known
// bad"; after each result, a file that failed for what it holds is recorded, and one
// measured or skipped as current is forgotten. A failure of a file already recorded
// (tried again with --retry-failed) is a known one too: only new failures make the
// batch fail. [main process]
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/cli/batch/TrackMessages.h"
#include "host/cli/library/KnownBad.h"

namespace kadrel {

class FailedFiles {
public:
    // Off (`use` false, for --no-store) nothing is read or written. With `retry` every
    // file is tried again.
    FailedFiles(bool use, bool retry);

    // The outcome of a track passed over, or empty when it is to be tried.
    std::optional<TrackOutcome> passOver(const std::string& path, const std::string& key) const;
    // Takes a track's outcome: marks a failure of a recorded file known bad, and notes
    // what to record. The outcome of a file that failed for its content (FailureKind::
    // Content) carries the file's identity when it was opened.
    void take(TrackOutcome& outcome, const std::string& key);
    // Writes what was noted; a record that cannot be written is a warning on stderr
    // (the files are tried again next time, and nothing stored is lost).
    void save();

private:
    bool use_;
    bool retry_;
    KnownBadFiles known_;
    std::vector<KnownBadFile> failed_;
    std::vector<std::string> cleared_;
};

}  // namespace kadrel
