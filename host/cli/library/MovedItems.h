// Items whose file is gone, found again at a new path by the file's portable
// fingerprint (size, modification time, and the hash of its first and last 64 KiB:
// Fingerprint.h), so that a collection copied to another drive keeps its tempos, marks
// and dates instead of being measured again. Only items measured since the hash is
// recorded (kContentHashKey) can be found; two gone items with one fingerprint are
// ambiguous, and nothing is guessed. [worker process] (acquire's TrackWorker).
#pragma once

#include <map>
#include <optional>
#include <string>

#include "host/cli/files/Fingerprint.h"
#include "host/cli/library/Library.h"

namespace kadrel {

// Records `f`'s content hash for the item `key`. Throws LibraryError.
void recordContentHash(Library& library, const std::string& key, const PortableFingerprint& f);

class MissingItems {
public:
    // The key of the one item whose file is gone and whose fingerprint is `here`; empty
    // when there is none or more than one (`ambiguous` then says so). The gone items are
    // looked up once, at the first question: every key, and the fingerprint of those
    // whose file no longer exists.
    std::optional<std::string> match(Library& library, const PortableFingerprint& here, bool& ambiguous);
    // The item was moved: it is no longer gone.
    void taken(const std::string& key);

private:
    struct Gone {
        std::string key;
        std::uint64_t size;
        std::int64_t modifiedNs;
    };
    bool loaded_ = false;
    std::multimap<std::int64_t, Gone> byHash_;
};

}  // namespace kadrel
