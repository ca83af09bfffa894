// From what a user names on the command line to the library's item keys. Items are
// keyed by the absolute path of their file (unless acquired with --key), so a
// relative path is taken against the current folder, and a folder names every item
// under it, whether its file still exists or not.
#pragma once

#include <string>
#include <vector>

#include "host/cli/library/Library.h"

namespace kadrel {

// The key `named` stands for: the absolute path of an existing file; `named` itself
// when an item has that very key; else its absolute form (a file that was deleted).
std::string itemKeyFor(Library& library, const std::string& named);

// True when `key` is `folder` or lies under it, compared path component by
// component ("/music/a" is not under "/music/ab"). A trailing '/' on `folder` is
// ignored.
bool isUnder(const std::string& key, const std::string& folder);

// `folder` without trailing '/' ("/" itself stays "/").
std::string withoutTrailingSlash(std::string folder);

// The items whose keys lie under `folder`.
std::vector<StoredTrack> itemsUnder(const std::vector<StoredTrack>& items, const std::string& folder);

enum class FileState {
    Present,   // the key is a path and its file is there
    Missing,   // the key is an absolute path and nothing exists there any more
    Unknown,   // not a path, or it cannot be told (no permission to look)
};
FileState fileStateOf(const std::string& key);

}  // namespace kadrel
