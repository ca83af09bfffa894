// Turns the paths a user names into the list of tracks to work on.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kadrel {

struct WalkProblem {
    std::string path;
    std::string reason;
};

struct WalkResult {
    std::vector<std::string> tracks;     // absolute paths, each once, in a stable order
    std::vector<WalkProblem> problems;   // named paths that could not be used
};

// Files are taken as named (whatever their extension: the user asked for them);
// folders are walked recursively and contribute the files `isAudio` accepts.
// Order: the named paths in the order given, each folder's files sorted by path.
// Hidden files and folders (a leading dot) inside folders are skipped.
WalkResult collectTracks(const std::vector<std::string>& paths,
                         const std::function<bool(const std::string&)>& isAudio);

// The absolute form of a path, without resolving symbolic links.
std::string absolutePath(const std::string& path);

}  // namespace kadrel
