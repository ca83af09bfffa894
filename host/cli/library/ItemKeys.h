// From what a user names on the command line to the library's item keys. Items are
// keyed by the real path of their file (unless acquired with --key): every name a user
// gives goes through namedPath() before it becomes or finds a key, so a relative path
// is taken against the current folder, a link leads to the same item as its target,
// and a folder names every item under it, whether its file still exists or not.
// [main process].
#pragma once

#include <string>
#include <vector>

#include "host/cli/library/Library.h"

namespace kadrel {

// The one rule from a path a user names to the path that keys its item: absolute,
// with links resolved as far as the path exists (realPathOf in FileWalker.h).
std::string namedPath(const std::string& named);

// The key `named` stands for: namedPath(named) for an existing file; `named` itself
// when an item has that very key (a key given to acquire --key); else namedPath(named)
// (a file that was deleted). An item stored before keys were real paths, under the
// way through a link, is still found by that way (its absolute form).
std::string itemKeyFor(Library& library, const std::string& named);

// The forms of a named folder that items may be keyed under: namedPath(folder), and
// its absolute form where that differs (items stored through a link before keys were
// real paths). Without trailing '/'.
std::vector<std::string> folderForms(const std::string& folder);

// The items under the folder a user named, in any of its folderForms().
std::vector<StoredTrack> itemsUnderNamed(const std::vector<StoredTrack>& items, const std::string& folder);

// True when `key` is `folder` or lies under it, compared path component by
// component ("/music/a" is not under "/music/ab"). A trailing '/' on `folder` is
// ignored.
bool isUnder(const std::string& key, const std::string& folder);

// `folder` without trailing '/' ("/" itself stays "/").
std::string withoutTrailingSlash(std::string folder);

// The items whose keys lie under `folder`.
std::vector<StoredTrack> itemsUnder(const std::vector<StoredTrack>& items, const std::string& folder);

FileState fileStateOf(const std::string& key);

}  // namespace kadrel
