// kadrel acquire --explain PATH...: what acquire would do with each file named, or with
// each file and folder in a folder named, and why: left out by an ignore rule (which,
// where written), passed over as known bad, kept as set by hand, or measured. Nothing
// is measured or written.

#include <cstdio>

#include "host/cli/command/Acquire.h"
#include "host/cli/library/Failure.h"
#include "host/cli/decode/AudioProbe.h"
#include "host/cli/files/FileIdentity.h"
#include "host/cli/files/FileKinds.h"
#include "host/cli/files/IgnoreRules.h"
#include "host/cli/library/IdentityRecords.h"
#include "host/cli/library/KnownBad.h"
#include "host/cli/library/ItemKeys.h"
#include "host/cli/library/Library.h"
#include "host/cli/library/ListSettings.h"
#include "host/cli/output/TerminalText.h"

namespace kadrel {

namespace {

std::string ruleText(const IgnoreVerdict& v, const std::string& path) {
    std::string where = v.rule.line ? v.rule.source + " line " + std::to_string(v.rule.line) : v.rule.source;
    std::string text = "skipped by the ignore rule \"" + v.rule.written + "\" (" + where + ")";
    if (v.matched != path) text += ", which leaves out the folder " + v.matched;
    return text;
}

// Why acquire does what it does with the file at `path` (which a walk reaches).
std::string fileVerdict(const std::string& path, IgnoreRules& ignore, const KnownBadFiles& known, Library& library) {
    if (auto v = ignore.check(path, false, "/")) return ruleText(*v, path);
    if (const KnownBadFile* bad = known.stillBad(path, path))
        return "known bad, unchanged since it failed (" + bad->reason +
               "): passed over until it changes or --retry-failed";
    if (!looksLikeAudio(path)) return "not taken from a folder: not an audio file by its name or its first bytes";
    const std::optional<StoredTrack> stored = library.find(path);
    if (stored && stored->isHandSet()) return "its tempo was set by hand: kept, never measured over";
    if (stored && stored->tempo) {
        const std::optional<FileIdentity> recorded = recordedIdentity(library, path);
        if (recorded && recorded == identityOf(path)) return "acquired and unchanged since: skipped";
        return "changed since it was acquired: measured again";
    }
    return "not acquired yet: measured";
}

}  // namespace

int runExplain(const AcquireOptions& o) {
    IgnoreRules ignore(savedList(kIgnoreValue));
    const KnownBadFiles known = KnownBadFiles::load();
    Library library(false);
    int status = kExitOk;
    for (const std::string& given : o.explain) {
        const std::string path = namedPath(given);  // as a walk and the item key name it
        std::string verdict;
        if (isFolder(path)) {
            const auto v = ignore.check(path, true, "/");
            verdict = v ? ruleText(*v, path) + " (when a folder above it is walked)"
                        : "a folder: walked, with the rules in it";
        } else if (isFile(path)) {
            verdict = fileVerdict(path, ignore, known, library);
        } else {
            verdict = "no such file or folder";
            status = kExitFailed;
        }
        std::printf("%s: %s\n", printable(path).c_str(), printable(verdict).c_str());
    }
    return status;
}

}  // namespace kadrel
