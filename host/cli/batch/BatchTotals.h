// What a batch sums up from its tracks' outcomes, and the summary it prints from them:
// "12 tracks: 10 settled, 1 not settled, 1 skipped, 0 failed; 0:42; ..." and the tag
// counts. [main process]
#pragma once

#include <cstddef>

#include "host/cli/batch/TrackMessages.h"

namespace kadrel {

struct Totals {
    std::size_t tracks = 0, settled = 0, unsettled = 0, failed = 0, skipped = 0;
    std::size_t knownBad = 0;  // failed before and unchanged since: passed over, or failed alike
    std::size_t tagsWritten = 0, tagsKept = 0, tagsUnsupported = 0, tagsFailed = 0;
    std::size_t tagsReadIn = 0;  // skipped items stored before tags were kept, given them now
    double trackSeconds = 0;     // the whole length of the tracks measured
    double audioSeconds = 0;     // the part of it played until each tempo settled
};

// Counts one track's outcome.
void count(Totals& totals, const TrackOutcome& outcome);

// What the summary says beside the totals.
struct SummaryNotes {
    std::size_t asked = 0;  // tracks named, counting those not tried
    double elapsed = 0;     // seconds the batch took
    int signal = 0;         // the signal that interrupted it, or 0
    bool tags = false;      // tags were written: their counts follow
};

// Prints the summary on standard output.
void printSummary(const Totals& totals, const SummaryNotes& notes);

}  // namespace kadrel
