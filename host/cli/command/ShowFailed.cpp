// kadrel show --failed: the files recorded as known bad (KnownBad.h), with the reason
// each failed, when, and whether the file has changed or gone since (acquire then
// tries it again).

#include <cstdio>
#include <nlohmann/json.hpp>

#include "host/cli/command/Show.h"
#include "host/cli/library/Failure.h"
#include "host/cli/library/ItemKeys.h"
#include "host/cli/library/KnownBad.h"
#include "host/cli/library/Library.h"
#include "host/cli/output/Dates.h"
#include "host/cli/output/JsonText.h"
#include "host/cli/output/TerminalText.h"

using nlohmann::json;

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
    const bool asJson = o.json || o.format.kind == ShowFormat::Json;
    json out = json::array();
    std::size_t shown = 0;
    for (const auto& [key, f] : known.all()) {
        if (!named(key, o.keys)) continue;
        ++shown;
        const std::string when = formatDate(toVariantDate(static_cast<std::time_t>(f.failedAt)));
        const char* state = stateOf(f);
        if (asJson) {
            out.push_back({{"key", key}, {"reason", f.reason}, {"failed", when}, {"file", state}});
            continue;
        }
        std::string line = key + "  failed " + when + ": " + f.reason;
        if (std::string(state) == "changed") line += "  (changed since: acquire tries it again)";
        if (std::string(state) == "missing") line += "  (its file is gone)";
        std::printf("%s\n", printable(line).c_str());
    }
    if (asJson)
        std::printf("%s\n", jsonText(out, 2).c_str());
    else if (shown == 0)
        std::printf("no known bad files\n");
    return kExitOk;
}

}  // namespace kadrel
