// kadrel set: a tempo by hand. The hand-set value goes into "Tempo", where the host's
// library shows it; the detector's value is kept beside it (Kadrel_Detected_Tempo) for
// `set --clear`, and Kadrel_Hand_Set keeps acquire from measuring the track again.
// --confirm marks the tempo as checked by ear (Kadrel_Confirmed_Tempo), which is no
// lock: acquire still measures the track again when its file changes.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>

#include "host/cli/command/Commands.h"
#include "host/cli/files/FileKinds.h"
#include "host/cli/library/DecimalNumber.h"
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

constexpr double kLowestHandTempo = 20;
constexpr double kHighestHandTempo = 400;

bool sane(double tempo) { return tempo >= kLowestHandTempo && tempo <= kHighestHandTempo; }

// What one item becomes; nullopt with `why` set when it cannot be done.
struct Change {
    std::vector<NumberValue> values;
    double tempo = 0;   // the new "Tempo"
    std::string note;   // for the line printed
};

std::string shown(double tempo, const std::optional<TempoRange>& range) {
    if (tempo < 0) return "not settled";
    return shownTempoText(tempo, range) + " BPM";
}

// The key string the values point into must outlive them.
const std::string& tempoKey() {
    static const std::string key = tempoAttributeKey();
    return key;
}

std::optional<Change> handChange(const std::optional<StoredTrack>& stored, double tempo, std::string& why) {
    if (!sane(tempo)) {
        why = "a tempo of " + tempoNumberText(tempo) + " BPM lies outside 20 to 400 BPM";
        return std::nullopt;
    }
    Change c;
    c.tempo = tempo;
    c.values = {{tempoKey().c_str(), tempo}, {kHandSetKey, kHandSetByHand}};
    // The detector's value is saved the first time only: a second hand-set value must
    // not pass for what the detector found.
    if (stored && !stored->isHandSet() && stored->tempo) c.values.push_back({kDetectedTempoKey, *stored->tempo});
    return c;
}

// The change `o` asks for on one item; nullopt, with `why`, when it cannot be made.
// A --clear with nothing to clear gives a change without values and a note.
std::optional<Change> plan(const std::optional<StoredTrack>& stored, const SetOptions& o, const std::optional<double>& tempo,
                           const std::optional<TempoRange>& range, std::string& why) {
    if (tempo) return handChange(stored, *tempo, why);
    if (o.clear) {
        Change c;
        if (!stored || !stored->isHandSet()) {
            c.note = "not set by hand; nothing to clear";
            return c;
        }
        c.tempo = stored->detectedTempo.value_or(-1);
        c.values = {{tempoKey().c_str(), c.tempo}, {kHandSetKey, kHandSetCleared}};
        c.note = "cleared; back to the detector's " + shown(c.tempo, range) + " until the next acquire measures it";
        return c;
    }
    if (o.alternative) {
        if (!stored || !stored->alternative) {
            why = "holds no alternative tempo (acquire stores one when the detector saw a competing tempo)";
            return std::nullopt;
        }
        return handChange(stored, *stored->alternative, why);
    }
    if (!stored || !stored->tempo || *stored->tempo <= 0) {
        why = o.confirm ? "holds no tempo to confirm" : "holds no tempo to double or halve";
        return std::nullopt;
    }
    if (!o.twice && !o.half) {  // --confirm alone: the stored tempo as it is
        Change c;
        c.tempo = *stored->tempo;
        c.note = shown(c.tempo, range) + " (confirmed by ear)";
        return c;
    }
    return handChange(stored, o.twice ? *stored->tempo * 2 : *stored->tempo / 2, why);
}

// The change with the confirmation added: the tempo it leaves is the one heard.
std::optional<Change> confirmed(std::optional<Change> c, const SetOptions& o) {
    if (c && o.confirm && c->tempo > 0) c->values.push_back({kConfirmedTempoKey, c->tempo});
    return c;
}

std::string handSetNote(const std::optional<StoredTrack>& stored, double tempo, const std::optional<TempoRange>& range) {
    std::string note = shown(tempo, range) + " (set by hand";
    const std::optional<double> detected = !stored ? std::nullopt : stored->isHandSet() ? stored->detectedTempo : stored->tempo;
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
        library.setAcquired(key, toVariantDate(std::max<std::time_t>(std::time(nullptr),
                                                                     static_cast<std::time_t>(w.stamp->modifiedNs / 1000000000))));
    return true;
}

// Sets one named item; false, with the reason on stderr, when it could not be done.
bool setOne(Library& library, const std::string& named, const SetOptions& o, const std::optional<double>& tempo,
            const std::optional<TempoRange>& range) {
    const std::string key = itemKeyFor(library, named);
    const std::optional<StoredTrack> stored = library.find(key);
    std::string why;
    if (!stored && !isFile(key)) why = isFolder(key) ? "is a folder; name the tracks in it" : "not in the library";
    std::optional<Change> change = why.empty() ? confirmed(plan(stored, o, tempo, range, why), o) : std::nullopt;
    if (!change) {
        std::fprintf(stderr, "%s: %s\n", printable(named).c_str(), why.c_str());
        return false;
    }
    if (change->values.empty()) {
        std::printf("%s: %s\n", printable(key).c_str(), change->note.c_str());
        return true;
    }
    if (o.clear && !stored->detectedTempo && !stored->acquired) {
        // Only `set` ever wrote this item: clearing it leaves nothing behind.
        library.remove(key);
        std::printf("%s: hand-set tempo cleared; never acquired (the next acquire measures it)\n", printable(key).c_str());
        return true;
    }
    library.setNumbers(key, change->values);
    std::string note = change->note.empty() ? handSetNote(stored, change->tempo, range) : change->note;
    if (o.confirm && note.find("confirmed by ear") == std::string::npos) note += "; confirmed by ear";
    std::printf("%s: %s\n", printable(key).c_str(), note.c_str());
    if (o.writeTags && change->tempo > 0) return tagFile(library, key, stored, change->tempo, range);
    return true;
}


// The tempo given first, taken off `targets`; nullopt with `status` set when it is
// needed and wrong. With --confirm alone a first argument is a tempo only when it is a
// number and no file.
std::optional<double> leadingTempo(std::vector<std::string>& targets, const SetOptions& o, int& status) {
    status = ExitOk;
    if (o.twice || o.half || o.clear || o.alternative) return std::nullopt;
    if (targets.empty()) {
        if (!o.confirm && o.where.empty()) {
            std::fprintf(stderr, "kadrel set: give a tempo and the tracks, e.g. kadrel set 174 track.flac\n");
            status = ExitUsage;
        }
        return std::nullopt;
    }
    const std::optional<double> tempo = parseDecimal(targets.front());
    if (o.confirm && (!tempo || isFile(targets.front()))) return std::nullopt;
    if (!tempo) {
        std::fprintf(stderr, "kadrel set: %s (a tempo is a number of BPM from 20 to 400)\n",
                     printable(notADecimal(targets.front())).c_str());
        status = ExitUsage;
        return std::nullopt;
    }
    if (!sane(*tempo)) {
        std::fprintf(stderr, "kadrel set: \"%s\" is not a tempo: give a number of BPM from 20 to 400\n",
                     printable(targets.front()).c_str());
        status = ExitUsage;
        return std::nullopt;
    }
    targets.erase(targets.begin());
    return tempo;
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
        const bool wanted = namedKeys.empty() || std::any_of(namedKeys.begin(), namedKeys.end(), [&](const std::string& k) {
                                return k == key || isUnder(key, k);
                            });
        if (wanted) keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace

int runSet(const SetOptions& o) {
    const int modes = int(o.twice) + int(o.half) + int(o.clear) + int(o.alternative);
    if (modes > 1) {
        std::fprintf(stderr, "kadrel set: give one of --double, --half, --alternative and --clear\n");
        return ExitUsage;
    }
    if (o.confirm && o.clear) {
        std::fprintf(stderr, "kadrel set: --confirm goes with a tempo, --double, --half or --alternative, or alone\n");
        return ExitUsage;
    }
    std::vector<std::string> targets = o.args;
    int status = ExitOk;
    const std::optional<double> tempo = leadingTempo(targets, o, status);
    if (status != ExitOk) return status;
    if (targets.empty() && o.where.empty()) {
        std::fprintf(stderr, "kadrel set: name the tracks (item keys or file paths) or give --where QUERY\n");
        return ExitUsage;
    }
    std::optional<TempoRange> range;
    try {
        range = effectiveRange(o.range);
        if (!o.where.empty()) parseQuery(o.where);  // refused before the library is opened
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "kadrel set: %s\n", printable(e.what()).c_str());
        return ExitUsage;
    } catch (const QueryError& e) {
        std::fprintf(stderr, "kadrel set: --where: %s\n", printable(e.text()).c_str());
        return ExitUsage;
    }

    Library library(true);
    if (!o.where.empty()) {
        targets = queryTargets(library, o, targets);
        if (targets.empty()) std::printf("no item matches\n");
    }
    for (const std::string& named : targets)
        if (!setOne(library, named, o, tempo, range)) status = ExitFailed;
    return status;
}

}  // namespace kadrel
