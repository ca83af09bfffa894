#include "host/cli/batch/FailedFiles.h"

#include <cstdio>
#include <ctime>

#include "host/cli/library/Library.h"
#include "host/cli/output/TerminalText.h"

using nlohmann::json;

namespace kadrel {

namespace {

FileIdentity identityFrom(const json& j) {
    return {j.at("device").get<std::uint64_t>(), j.at("inode").get<std::uint64_t>(), j.at("size").get<std::uint64_t>(),
            j.at("modifiedNs").get<std::int64_t>(), j.at("changedNs").get<std::int64_t>()};
}

}  // namespace

FailedFiles::FailedFiles(bool use, bool retry) : use_(use), retry_(retry) {
    if (use_) known_ = KnownBadFiles::load();
}

std::optional<json> FailedFiles::passOver(const std::string& path, const std::string& key) const {
    if (!use_ || retry_) return std::nullopt;
    const KnownBadFile* bad = known_.stillBad(key, path);
    if (!bad) return std::nullopt;
    return json{{"path", path},           {"key", key},       {"status", "skipped"},
                {"skipped", "known bad"}, {"knownBad", true}, {"error", bad->reason}};
}

void FailedFiles::take(json& result, const std::string& key) {
    if (!use_ || result.value("knownBad", false)) return;  // passed over: stays recorded
    const std::string status = result.value("status", std::string());
    const KnownBadFile* recorded = known_.find(key);
    if (status != "failed") {
        if (recorded) cleared_.push_back(key);
        return;
    }
    if (!result.value("fileFault", false) || !result.contains("fileIdentity")) return;
    try {
        const FileIdentity identity = identityFrom(result["fileIdentity"]);
        // Tried again unchanged and failed again: nothing new.
        if (recorded && recorded->identity == identity) result["knownBad"] = true;
        failed_.push_back({key, result.value("error", std::string("failed")), identity,
                           static_cast<std::int64_t>(std::time(nullptr))});
    } catch (const std::exception&) {
    }
}

void FailedFiles::save() {
    try {
        KnownBadFiles::update(failed_, cleared_);
    } catch (const LibraryError& e) {
        std::fprintf(stderr, "kadrel: warning: %s\n", printable(e.what()).c_str());
    }
    failed_.clear();
    cleared_.clear();
}

}  // namespace kadrel
