// kadrel show --failed: the files recorded as known bad (KnownBad.h), with the reason
// each failed, when, and whether the file has changed or gone since (acquire then
// tries it again).

#include <cstdio>

#include "host/cli/command/Show.h"
#include "host/cli/library/Failure.h"
#include "host/cli/library/ItemKeys.h"
#include "host/cli/library/KnownBad.h"
#include "host/cli/library/Library.h"
#include "host/cli/output/Dates.h"
#include "host/cli/output/ListingJson.h"
#include "host/cli/output/TerminalText.h"

namespace kadrel {

namespace {

// Whether `key` is one of the names given (a file, or a key as given), or lies in one
// of the folders given, by the rule show takes items by (ItemKeys.h).
bool named(const std::string& key, const std::vector<std::string>& names) {
    if (names.empty()) return true;
    for (const std::string& n : names) {
        if (key == n) return true;
        for (const std::string& folder : folderForms(n))
            if (isUnder(key, folder)) return true;
    }
    return false;
}

// "unchanged", "changed" or "missing": what the file is now against what failed.
const char* stateOf(const KnownBadFile& f) {
    const std::optional<FileIdentity> now = identityOf(f.key);
    if (!now) return "missing";
    return *now == f.identity ? "unchanged" : "changed";
}

}  // namespace

int runShowFailed(const ShowOptions& o) {
    const KnownBadFiles known = KnownBadFiles::load();
    std::vector<FailedFileEntry> entries;
    for (const auto& [key, f] : known.all())
        if (named(key, o.keys))
            entries.push_back(
                {key, f.reason, formatDate(toVariantDate(static_cast<std::time_t>(f.failedAt))), stateOf(f)});
    if (o.json || o.format.kind == ShowFormat::Json) {
        std::printf("%s\n", failedFilesJson(entries).c_str());
        return kExitOk;
    }
    for (const FailedFileEntry& e : entries) {
        std::string line = e.key + "  failed " + e.failed + ": " + e.reason;
        if (e.file == "changed") line += "  (changed since: acquire tries it again)";
        if (e.file == "missing") line += "  (its file is gone)";
        std::printf("%s\n", printable(line).c_str());
    }
    if (entries.empty()) std::printf("no known bad files\n");
    return kExitOk;
}

}  // namespace kadrel
