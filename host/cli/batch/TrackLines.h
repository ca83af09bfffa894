// The line a person reads for each track of a batch: "PATH  128 BPM  (2.31 s)",
// "PATH  128 BPM  (already acquired)", "PATH: why it failed", with the tag's outcome
// after it; and the notes on standard error beside it (warnings, a tag not written).
// [main process]
#pragma once

#include <optional>
#include <string>

#include "host/cli/batch/Progress.h"
#include "host/cli/batch/TrackMessages.h"
#include "host/cli/library/TempoRange.h"

namespace kadrel {

// The track's line, its tempo shown in `range` (none: as stored).
std::string lineFor(const TrackOutcome& outcome, const std::optional<TempoRange>& range);

// How a batch prints each outcome.
struct TrackPrinting {
    bool json = false;   // the outcome's --json line on standard output, nothing else
    bool quiet = false;  // only failures (on standard error)
    std::optional<TempoRange> range;
};

// Prints the outcome above the progress bar: its line (a failure on standard error) and
// its notes, or its --json line.
void printOutcome(Progress& progress, const TrackOutcome& outcome, const TrackPrinting& how);

}  // namespace kadrel
