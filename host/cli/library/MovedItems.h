// Items whose file is gone, found again at a new path by the file's portable
// fingerprint (size, modification time, and the hash of its first and last 64 KiB:
// Fingerprint.h), so that a collection copied to another drive keeps its tempos, marks
// and dates instead of being measured again. Only items measured since the hash is
// recorded (kContentHashKey) can be found; two gone items with one fingerprint are
// ambiguous, and nothing is guessed. [worker process] (acquire's TrackWorker).
#pragma once

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <string>

#include "host/cli/files/Fingerprint.h"
#include "host/cli/library/Library.h"

namespace kadrel {

// Whether the item already holds the content hash of the file as `measured` is: its
// recorded identity is that file's, so the hash need not be taken again (a measuring
// again with --force, say). Throws LibraryError.
bool hashRecorded(Library& library, const std::string& key, const FileIdentity& measured);

// Records `f`'s content hash for the item `key`. Throws LibraryError.
void recordContentHash(Library& library, const std::string& key, const PortableFingerprint& f);

class MissingItems {
public:
    // The key of the one item whose file is gone and whose fingerprint is `here`; empty
    // when there is none or more than one (`ambiguous` then says so). The gone items are
    // looked up once, at the first question: every key, and the fingerprint of those
    // whose file no longer exists.
    std::optional<std::string> match(Library& library, const PortableFingerprint& here, bool& ambiguous);
    // Whether any gone item has this size and modification time: the file's contents
    // need hashing only then, so a new file costs one stat here, not a hash.
    bool mayMatch(Library& library, std::uint64_t size, std::int64_t modifiedNs);
    // The item was moved: it is no longer gone.
    void taken(const std::string& key);

private:
    void load(Library& library);
    struct Gone {
        std::string key;
        std::uint64_t size;
        std::int64_t modifiedNs;
    };
    bool loaded_ = false;
    std::multimap<std::int64_t, Gone> byHash_;
    // The gone items' sizes and modification times, so that most new files need no
    // hash; an item taken since may leave its entry behind (a hash then settles it).
    std::set<std::pair<std::uint64_t, std::int64_t>> sizesAndTimes_;
};

}  // namespace kadrel
