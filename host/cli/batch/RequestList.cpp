/*
 * Turns a batch request into the tracks to work on: names from the command line or a list file are
 * walked under the ignore rules, and the shard filter is applied last, to what the walk found.
 */
#include "host/cli/batch/RequestList.h"

#include <algorithm>

#include "host/cli/decode/AudioProbe.h"
#include "host/cli/batch/TrackList.h"
#include "host/cli/files/IgnoreRules.h"
#include "host/cli/library/ListSettings.h"

namespace kadrel {

// When one key is given, each path maps to that same key, so the whole walk is either kept or
// emptied.
void keepShard(WalkResult& walk, const Shard& shard, const std::string& key) {
    const auto outside = [&](const std::string& path) { return !shard.holds(itemKeyOf(key, path)); };
    std::erase_if(walk.tracks, outside);
    std::erase_if(walk.problems, [&](const WalkProblem& p) { return outside(p.path); });
    std::erase_if(walk.notes, [&](const WalkProblem& p) { return outside(p.path); });
}

WalkResult collectRequested(const BatchRequest& o) {
    const std::vector<std::string> named = o.fromList.empty() ? o.paths : readTrackList(o.fromList, o.listNul);
    IgnoreRules ignore(savedList(kIgnoreValue));
    WalkResult walk = collectTracks(named, looksLikeAudio, &ignore);
    if (o.shard) keepShard(walk, *o.shard, o.key);
    return walk;
}

}  // namespace kadrel
