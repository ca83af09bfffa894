// Files that failed to be measured because of what they hold (a truncated download, a
// picture named .mp3), recorded with the reason and the file's identity so that later
// runs pass them over until the file changes, instead of failing on them every time.
//
// The record is a file of its own beside the library database, "kadrel-known-bad.jsonl":
// one JSON object a line ({"key", "reason", "failed" (seconds since 1970), "identity"
// with the five numbers of FileIdentity.h}), readable with any JSON tool. The database
// and the module are not touched, so a library without the record reads as it always
// did. Changes are merged under an exclusive lock of the file and replace it by rename,
// so acquire and watch running at once keep each other's entries.
// [main process] only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/cli/files/FileIdentity.h"

namespace kadrel {

struct KnownBadFile {
    std::string key;
    std::string reason;
    FileIdentity identity;      // the file as it was when it failed
    std::int64_t failedAt = 0;  // seconds since 1970-01-01 UTC

    bool operator==(const KnownBadFile&) const = default;
};

class KnownBadFiles {
public:
    // The record's path, beside Library::databasePath(). Throws LibraryError as it does.
    static std::string recordPath();
    // What the record holds now; empty when there is none. A line that does not read
    // is passed over (the file would fail again and be recorded anew).
    static KnownBadFiles load();

    // The entry for `key`, or null.
    const KnownBadFile* find(const std::string& key) const;
    // The entry for `key` when the file at `path` still has the identity it failed with.
    const KnownBadFile* stillBad(const std::string& key, const std::string& path) const;
    const std::map<std::string, KnownBadFile>& all() const { return files_; }

    // Records `failed` and forgets `cleared` (keys that were measured or are gone), merged
    // with what the record holds by then. Throws LibraryError when it cannot be written.
    static void update(const std::vector<KnownBadFile>& failed, const std::vector<std::string>& cleared);

private:
    std::map<std::string, KnownBadFile> files_;
};

}  // namespace kadrel
