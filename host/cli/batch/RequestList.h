// The tracks one `kadrel acquire` works on: the paths named on the command line, or
// those of a list file (--from-list, TrackList.h), walked as FileWalker.h describes, with the ignore
// rules of the folders and of `config ignore` (IgnoreRules.h);
// then, with --shard K/N, only the tracks whose item key falls in shard K (Shard.h).
// The two combine: every machine of a cluster may be handed the same list and its own
// K, and the shards of the list add up to the whole list, each track in one of them.
// Paths that cannot be used are split by the same rule, so each is reported once.
#pragma once

#include "host/cli/command/Commands.h"
#include "host/cli/files/FileWalker.h"
#include "host/cli/batch/Shard.h"

namespace kadrel {

// Throws std::invalid_argument for a bad --shard, std::runtime_error for a list file
// that cannot be read.
WalkResult collectRequested(const AcquireOptions& options);

// Keeps the tracks, problems and notes whose item key is in `shard`: `key` when it is
// given (acquire --key), else the path.
void keepShard(WalkResult& walk, const Shard& shard, const std::string& key);

}  // namespace kadrel
