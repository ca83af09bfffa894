/*
 * Adds track outcomes to running totals and prints them as the batch's closing summary. Each
 * outcome lands in exactly one result group, while lengths, tag reads and tag outcomes are added
 * whichever group that is. The summary combines these totals with notes from the caller, which
 * supply the number asked for, the elapsed time and any signal.
 */
#include "host/cli/batch/BatchTotals.h"

#include <cstdio>
#include <string>

#include "host/cli/batch/Progress.h"

namespace kadrel {

namespace {

// Outcomes are matched by their exact text; one that is not listed here is counted nowhere.
void countTag(Totals& t, const std::optional<TagReport>& tag) {
    if (!tag) return;
    if (tag->outcome == "written")
        ++t.tagsWritten;
    else if (tag->outcome == "kept")
        ++t.tagsKept;
    else if (tag->outcome == "unsupported")
        ++t.tagsUnsupported;
    else if (tag->outcome == "failed")
        ++t.tagsFailed;
}

// How fast the batch went, against the music's whole length and against the audio
// actually played (a track is played only until its tempo settles).
std::string speedText(const Totals& t, double elapsed) {
    // Avoids dividing by zero, and leaves the speed out when no track contributed a length.
    if (t.trackSeconds <= 0 || elapsed <= 0) return "";
    const auto times = [](double x) {
        char b[32];
        // One decimal below ten, none from there on: 3.24 gives "3.2x" and 41.7 gives "42x".
        std::snprintf(b, sizeof b, x < 10 ? "%.1fx" : "%.0fx", x);
        return std::string(b);
    };
    return "; " + formatDuration(t.trackSeconds) + " of music (" + times(t.trackSeconds / elapsed) + " real time), " +
           formatDuration(t.audioSeconds) + " of it played (" + times(t.audioSeconds / elapsed) + ")";
}

}  // namespace

void count(Totals& t, const TrackOutcome& o) {
    ++t.tracks;
    // The order of the tests matters: a recorded file that was retried and failed again is both
    // failed and known bad, and must not raise the failed count.
    if (o.knownBad)
        ++t.knownBad;
    else if (o.failed())
        ++t.failed;
    else if (o.status == TrackStatus::Skipped)
        ++t.skipped;
    else if (o.settled)
        ++t.settled;
    else
        ++t.unsettled;
    if (o.tagsRead) ++t.tagsReadIn;
    t.trackSeconds += o.trackSeconds.value_or(0.0);
    t.audioSeconds += o.audioSeconds.value_or(0.0);
    countTag(t, o.tag);
}

void printSummary(const Totals& t, const SummaryNotes& n) {
    // After an interrupt the count is set against the number asked for: 7 of 12 done leaves 5. The
    // subtraction below is unsigned, so asked must not be smaller than tracks.
    if (n.signal)
        std::printf("%zu of %zu track%s done (interrupted): ", t.tracks, n.asked, n.asked == 1 ? "" : "s");
    else
        std::printf("%zu track%s: ", t.tracks, t.tracks == 1 ? "" : "s");
    std::printf("%zu settled, %zu not settled, %zu skipped, %zu failed", t.settled, t.unsettled, t.skipped, t.failed);
    if (t.knownBad) std::printf(", %zu known bad", t.knownBad);
    if (n.signal) std::printf("; %zu left", n.asked - t.tracks);
    std::printf("; %s%s\n", formatDuration(n.elapsed).c_str(), speedText(t, n.elapsed).c_str());
    if (t.tagsReadIn > 0)
        std::printf("track tags read for %zu skipped track%s stored without them\n", t.tagsReadIn,
                    t.tagsReadIn == 1 ? "" : "s");
    if (n.tags)
        std::printf("tags: %zu written, %zu kept, %zu unsupported, %zu failed\n", t.tagsWritten, t.tagsKept,
                    t.tagsUnsupported, t.tagsFailed);
}

}  // namespace kadrel
