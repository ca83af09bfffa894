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

// The names given, each with the forms of the folder it may be (ItemKeys.h), worked out
// once: a known bad file is named when its key is a name or lies under one of its forms,
// by the rule show takes items by.
struct Names {
    std::vector<std::pair<std::string, std::vector<std::string>>> forms;

    explicit Names(const std::vector<std::string>& names) {
        for (const std::string& n : names) forms.emplace_back(n, folderForms(n));
    }
    bool hold(const std::string& key) const {
        if (forms.empty()) return true;
        for (const auto& [name, folders] : forms) {
            if (key == name) return true;
            for (const std::string& folder : folders)
                if (isUnder(key, folder)) return true;
        }
        return false;
    }
};

// "unchanged", "changed" or "missing": what the file is now against what failed.
const char* stateOf(const KnownBadFile& f) {
    const std::optional<FileIdentity> now = identityOf(f.key);
    if (!now) return "missing";
    return *now == f.identity ? "unchanged" : "changed";
}

}  // namespace

int runShowFailed(const ShowOptions& o) {
    const KnownBadFiles known = KnownBadFiles::load();
    const Names names(o.keys);
    std::vector<FailedFileEntry> entries;
    for (const auto& [key, f] : known.all())
        if (names.hold(key))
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
