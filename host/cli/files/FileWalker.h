// Turns the paths a user names into the list of tracks to work on.
//
// - Files are taken as named (whatever their extension: the user asked for them).
// - Folders are walked recursively and contribute the files `isAudio` accepts. Hidden
//   files and folders (a leading dot) inside them are skipped.
// - Symbolic links are followed, to files and to folders alike. A link to a folder that
//   is already being walked above it (a loop) is not followed; it is listed in `notes`.
// - Each file is handled once per batch, however many ways lead to it (a folder named
//   twice, a link and its target, a hard link), and goes by its real path (realPathOf):
//   a file reached through a link is the same item as when reached directly. Of a
//   file's hard links, under one named folder the first in the order below wins;
//   across named paths, the first named.
// - Order: the named paths in the order given; the files found under one named folder in
//   reading order (see PathOrder.h), so listing and acquiring agree.
// - A named path that cannot be used, a folder that cannot be read or entered, and a
//   file whose kind cannot be told are `problems`, each with the reason the system gave.
// - With `ignore`, files and folders inside a walked folder that its rules pass over
//   (IgnoreRules.h) are left out and counted; a path named is taken as named.
// [main process], before the workers are forked.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kadrel {

struct WalkProblem {
    std::string path;
    std::string reason;
};

struct WalkResult {
    std::vector<std::string> tracks;    // real paths (realPathOf), each file once
    std::vector<WalkProblem> problems;  // paths that could not be used: failures
    std::vector<WalkProblem> notes;     // paths passed over on purpose (link loops)
    // For each track reached through a symbolic link: (the way it was reached, its real
    // path), so that an item stored under that way before can take the real path.
    std::vector<std::pair<std::string, std::string>> reachedThroughLinks;
    std::size_t ignored = 0;  // files and folders left out by ignore rules
};

class IgnoreRules;

WalkResult collectTracks(const std::vector<std::string>& paths, const std::function<bool(const std::string&)>& isAudio,
                         IgnoreRules* ignore = nullptr);

// The absolute form of a path. "." and repeated slashes are dropped; symbolic links are
// not resolved, except that ".." is taken the way the system takes it: as the parent of
// where the path up to it really leads (so "top/link/../x" names what opening it would
// open, not "top/x"). A ".." after something that is not a folder is kept as it is.
std::string absolutePath(const std::string& path);

// The real path of what `path` names: absolutePath(), then every symbolic link resolved
// as far as the path exists. A tail that does not exist (a file deleted, a drive not
// mounted) is kept as written after the real path of the part that does. [any thread]
std::string realPathOf(const std::string& path);

}  // namespace kadrel
