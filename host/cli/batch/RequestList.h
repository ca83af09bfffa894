// The tracks one `kadrel acquire` works on: the paths named on the command line, or
// those of a list file (--from-list, TrackList.h), walked as FileWalker.h describes, with the ignore
// rules of the folders and of `config ignore` (IgnoreRules.h);
// then, with --shard K/N, only the tracks whose item key falls in shard K (Shard.h).
// The two combine: every machine of a cluster may be handed the same list and its own
// K, and the shards of the list add up to the whole list, each track in one of them.
// Paths that cannot be used are split by the same rule, so each is reported once.
// [main process], before the workers are forked.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/cli/batch/Shard.h"
#include "host/cli/files/FileWalker.h"

namespace kadrel {

// Which tracks a batch is asked for, as a command gives them (each command turns its
// own options into one).
struct BatchRequest {
    std::vector<std::string> paths;  // files and folders named; unused with a list file
    std::string fromList;            // a list file of paths (TrackList.h), or empty
    bool listNul = false;            // the list's paths end with NUL, not a line break
    std::optional<Shard> shard;      // empty for every track
    std::string key;                 // the one item key given for the track, or empty
};

// The item key of the track at `path`: the one key given (acquire --key), else the path.
inline const std::string& itemKeyOf(const std::string& key, const std::string& path) {
    return key.empty() ? path : key;
}

// Throws std::runtime_error for a list file that cannot be read.
WalkResult collectRequested(const BatchRequest& request);

// Keeps the tracks, problems and notes whose item key is in `shard`: `key` when it is
// given (acquire --key), else the path.
void keepShard(WalkResult& walk, const Shard& shard, const std::string& key);

}  // namespace kadrel
