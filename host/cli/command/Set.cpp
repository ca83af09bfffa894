// kadrel set: a tempo by hand, or confirmed by ear, through the one hand edit that
// `serve` makes too (library/HandTempo.h); this file names the items (by name or
// --where), prints the lines and writes tags.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>

#include "host/cli/command/Set.h"
#include "host/cli/command/Command.h"
#include "host/cli/library/Failure.h"
#include "host/cli/command/TypedOptions.h"
#include "host/cli/files/FileKinds.h"
#include "host/cli/library/DecimalNumber.h"
#include "host/cli/library/HandTempo.h"
#include "host/cli/library/HostAttributes.h"
#include "host/cli/library/ItemKeys.h"
#include "host/cli/library/Library.h"
#include "host/cli/library/ListedItems.h"
#include "host/cli/library/Query.h"
#include "host/cli/library/RangeSetting.h"
#include "host/cli/library/TempoRange.h"
#include "host/cli/output/TerminalText.h"
#include "host/cli/tags/BpmTags.h"
#include "host/cli/output/Dates.h"

namespace kadrel {

namespace {

std::string shown(double tempo, const std::optional<TempoRange>& range) {
    if (tempo < 0) return "not settled";
    return shownTempoText(tempo, range) + " BPM";
}

std::string handSetNote(const std::optional<StoredTrack>& stored, double tempo,
                        const std::optional<TempoRange>& range) {
    std::string note = shown(tempo, range) + " (set by hand";
    const std::optional<double> detected = !stored               ? std::nullopt
                                           : stored->isHandSet() ? stored->detectedTempo
                                                                 : stored->tempo;
    if (detected && *detected > 0) note += "; the detector found " + shown(*detected, range);
    note += ")";
    // Under a range a doubled or halved tempo is shown in the same octave again.
    if (shownTempo(tempo, range) != tempo)
        note += "; stored as " + tempoNumberText(tempo) + ", shown in the range " + range->text();
    return note;
}

// Writes the new tempo into the file's tag; false when it could not be written. The
// user asked for this very tempo, so a tag already there is replaced, and from now
// on the tag is kadrel's: acquire --write-tags keeps it following the library.
bool tagFile(Library& library, const std::string& key, const std::optional<StoredTrack>& stored, double tempo,
             const std::optional<TempoRange>& range) {
    const int bpm = static_cast<int>(std::lround(shownTempo(tempo, range)));
    const TagWriteResult w = writeBpmTag(key, bpm, true);
    if (w.outcome == TagWriteOutcome::Kept) {
        library.setNumbers(key, {{kTaggedBpmKey, static_cast<double>(bpm)}});
        std::printf("%s: tag kept (it holds %d already)\n", printable(key).c_str(), bpm);
        return true;
    }
    if (w.outcome != TagWriteOutcome::Written) {
        std::fprintf(stderr, "%s: tag not written: %s\n", printable(key).c_str(),
                     printable(w.reason.empty() ? outcomeName(w.outcome) : w.reason).c_str());
        return false;
    }
    library.setNumbers(key, {{kTaggedBpmKey, static_cast<double>(bpm)}});
    std::printf("%s: tag written (%d)\n", printable(key).c_str(), bpm);
    // Listing shows the stored BPM tag; it follows the file's.
    if (stored && stored->tags) library.setBpmTag(key, std::to_string(bpm));
    // Tagging moves the file's modification time; the stored date follows so that
    // acquire does not take the file for changed.
    if (stored && stored->acquired && w.stamp)
        library.setAcquired(key, toVariantDate(std::max<std::time_t>(
                                     std::time(nullptr), static_cast<std::time_t>(w.stamp->modifiedNs / 1000000000))));
    return true;
}

HandEdit editOf(const SetOptions& o, const std::optional<double>& tempo) {
    using Kind = HandEdit::Kind;
    const Kind kind = tempo           ? Kind::Tempo
                      : o.clear       ? Kind::Clear
                      : o.alternative ? Kind::Alternative
                      : o.twice       ? Kind::Double
                      : o.half        ? Kind::Half
                                      : Kind::Keep;  // --confirm alone: the stored tempo as it is
    return {kind, tempo.value_or(0), o.confirm};
}

// The line printed for an edit that stored something.
std::string editNote(const HandEditResult& r, const SetOptions& o, const std::optional<TempoRange>& range) {
    using Outcome = HandEditResult::Outcome;
    if (r.outcome == Outcome::Cleared)
        return "cleared; back to the detector's " + shown(r.tempo, range) + " until the next acquire measures it";
    if (r.outcome == Outcome::Confirmed) return shown(r.tempo, range) + " (confirmed by ear)";
    return handSetNote(r.before, r.tempo, range) + (o.confirm ? "; confirmed by ear" : "");
}

// Sets one named item; false, with the reason on stderr, when it could not be done.
bool setOne(Library& library, const std::string& named, const SetOptions& o, const std::optional<double>& tempo,
            const std::optional<TempoRange>& range) {
    using Outcome = HandEditResult::Outcome;
    const std::string key = itemKeyFor(library, named);
    const HandEditResult r = applyHandEdit(library, key, editOf(o, tempo));
    switch (r.outcome) {
        case Outcome::Refused: std::fprintf(stderr, "%s: %s\n", printable(named).c_str(), r.why.c_str()); return false;
        case Outcome::NothingToClear:
            std::printf("%s: not set by hand; nothing to clear\n", printable(key).c_str());
            return true;
        case Outcome::Removed:
            std::printf("%s: hand-set tempo cleared; never acquired (the next acquire measures it)\n",
                        printable(key).c_str());
            return true;
        case Outcome::Cleared:
        case Outcome::Set:
        case Outcome::Confirmed: break;
    }
    std::printf("%s: %s\n", printable(key).c_str(), editNote(r, o, range).c_str());
    if (o.writeTags && r.tempo > 0) return tagFile(library, key, r.before, r.tempo, range);
    return true;
}

// The tempo given first, taken off `targets`; a usage failure is thrown when it is
// needed and wrong. With --confirm alone a first argument is a tempo only when it is a
// number and no file.
std::optional<double> leadingTempo(std::vector<std::string>& targets, const SetOptions& o) {
    if (o.twice || o.half || o.clear || o.alternative) return std::nullopt;
    if (targets.empty()) {
        if (!o.confirm && o.where.empty())
            throw CommandFailure("set", FailureKind::Usage,
                                 "give a tempo and the tracks, e.g. kadrel set 174 track.flac");
        return std::nullopt;
    }
    const std::optional<double> tempo = parseDecimal(targets.front());
    if (o.confirm && (!tempo || isFile(targets.front()))) return std::nullopt;
    if (!tempo)
        throw CommandFailure("set", FailureKind::Usage,
                             notADecimal(targets.front()) + " (a tempo is a number of BPM from 20 to 400)");
    if (!isHandTempo(*tempo))
        throw CommandFailure("set", FailureKind::Usage,
                             "\"" + targets.front() + "\" is not a tempo: give a number of BPM from 20 to 400");
    targets.erase(targets.begin());
    return tempo;
}

// The options that do not go together.
void checkSetOptions(const SetOptions& o) {
    if (int(o.twice) + int(o.half) + int(o.clear) + int(o.alternative) > 1)
        throw CommandFailure("set", FailureKind::Usage, "give one of --double, --half, --alternative and --clear");
    if (o.confirm && o.clear)
        throw CommandFailure("set", FailureKind::Usage,
                             "--confirm goes with a tempo, --double, --half or --alternative, or alone");
}

// With --where: the keys of the items the query matches, among those named when any
// are (a named folder stands for the items under it). The query parses (runSet checked).
std::vector<std::string> queryTargets(Library& library, const SetOptions& o, const std::vector<std::string>& named) {
    const Query query = parseQuery(o.where);
    std::vector<std::string> namedKeys;
    for (const std::string& n : named) namedKeys.push_back(itemKeyFor(library, n));
    std::vector<std::string> keys;
    for (const ListedItem& item : queryLibrary(library, query, listingRules(o.range))) {
        const std::string& key = item.stored.key;
        const bool wanted =
            namedKeys.empty() || std::any_of(namedKeys.begin(), namedKeys.end(),
                                             [&](const std::string& k) { return k == key || isUnder(key, k); });
        if (wanted) keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace

void addSetOptions(CLI::App& st, SetOptions& set) {
    st.add_option("args", set.args, "[TEMPO] KEY|PATH...");
    st.add_flag("--double", set.twice, "Twice the stored tempo");
    st.add_flag("--half", set.half, "Half the stored tempo");
    st.add_flag("--clear", set.clear, "Back to what the detector found; the next acquire measures the track again");
    st.add_flag("--alternative", set.alternative,
                "The detector's alternative tempo (the ALT column of show) as the hand-set tempo");
    st.add_flag(
        "--confirm", set.confirm,
        "Mark the tempo as checked by ear: the one given, doubled, halved or the alternative, else the stored one "
        "(a confirmed tempo is no longer tentative; no lock: a changed file is measured again)");
    st.add_option("--where", set.where,
                  "The tracks the query matches (among those named), in the language of show --where, e.g. tentative");
    st.add_flag(
        "--write-tags", set.writeTags,
        "Also write the tempo into the files' own BPM tags at once (as root, none in a folder another user may write)");
    addRangeOption(st, set.range, "With --write-tags: the tempo range LO-HI for the tags", "set");
}

int runSet(const SetOptions& o) {
    checkSetOptions(o);
    std::vector<std::string> targets = o.args;
    const std::optional<double> tempo = leadingTempo(targets, o);
    if (targets.empty() && o.where.empty())
        throw CommandFailure("set", FailureKind::Usage,
                             "name the tracks (item keys or file paths) or give --where QUERY");
    const std::optional<TempoRange> range = effectiveRange(o.range);
    try {
        if (!o.where.empty()) parseQuery(o.where);  // refused before the library is opened
    } catch (const QueryError& e) {
        throw CommandFailure("set", FailureKind::Usage, "--where: " + e.text());
    }

    Library library(true);
    if (!o.where.empty()) {
        targets = queryTargets(library, o, targets);
        if (targets.empty()) std::printf("no item matches\n");
    }
    int status = kExitOk;
    for (const std::string& named : targets)
        if (!setOne(library, named, o, tempo, range)) status = kExitFailed;
    return status;
}

CommandBinding setBinding() { return commandOf(addSetOptions, runSet); }

}  // namespace kadrel
