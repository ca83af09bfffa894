/*
 * Builds the readable line for a track and prints it with its notes, or hands over the JSON line
 * instead. lineFor tests for failure first, then for known bad, and only then composes tempo, time
 * or skip reason, and the tag's outcome.
 */
#include "host/cli/batch/TrackLines.h"

#include <cstdio>

#include "host/cli/batch/TrackCodec.h"

namespace kadrel {

namespace {

std::string tempoText(const TrackOutcome& o, const std::optional<TempoRange>& range) {
    if (!o.tempo) return "-";
    // Tested before the number is shown, since an unsettled tempo is stored as -1.
    if (!o.settled) return "not settled";
    return shownTempoText(*o.tempo, range) + " BPM";
}

std::string tagText(const std::optional<TagReport>& tag) {
    if (!tag) return "";
    if (tag->outcome == "written") return "  tag written";
    if (tag->outcome == "kept") return "  tag kept";
    if (tag->outcome == "failed" || tag->outcome == "unsupported") return "  tag not written";
    return "";
}

}  // namespace

std::string lineFor(const TrackOutcome& o, const std::optional<TempoRange>& range) {
    if (o.failed()) return o.path + ": " + o.error();
    if (o.knownBad)
        return o.path + ": known bad, unchanged since it failed (" + o.error() + "); --retry-failed tries it again";
    std::string line = o.path + "  " + tempoText(o, range) + "  ";
    if (o.status == TrackStatus::Skipped) {
        line += "(" + (o.reason.empty() ? std::string("already acquired") : o.reason) + ")";
    } else {
        char time[32];
        // 2.314 seconds shows as "2.31 s"; an unknown time shows as "0.00 s".
        std::snprintf(time, sizeof time, "%.2f s", o.seconds.value_or(0.0));
        line += std::string("(") + time + ")";
    }
    return line + tagText(o.tag);
}

void printOutcome(Progress& progress, const TrackOutcome& o, const TrackPrinting& how) {
    if (how.json) return progress.line(stdout, outcomeLine(o), true);
    // A known-bad track is no new failure: it goes to standard output, and quiet hides it.
    const bool failed = o.failed() && !o.knownBad;
    if (failed || !how.quiet) progress.line(failed ? stderr : stdout, lineFor(o, how.range));
    if (!o.warning.empty() && !how.quiet) progress.line(stderr, o.path + ": warning: " + o.warning);
    // Printed even when quiet, unlike the warning above.
    if (o.tag && !o.tag->reason.empty()) progress.line(stderr, o.path + ": tag not written: " + o.tag->reason);
}

}  // namespace kadrel
