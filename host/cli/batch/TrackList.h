// `acquire --from-list FILE`: the tracks named in a file instead of on the command line.
// One path per line ("\n"; a "\r" before it is kept as part of the name), or with `nul`
// separated by NUL bytes, so any name can be listed. Empty entries are passed over. "-"
// reads standard input. Each entry is then taken as if it had been named on the command
// line (a folder in the list is walked).
// [main process], before the workers are forked.
#pragma once

#include <string>
#include <vector>

namespace kadrel {

// Throws std::runtime_error naming the file and the system's reason when it cannot be read.
std::vector<std::string> readTrackList(const std::string& file, bool nul);

}  // namespace kadrel
