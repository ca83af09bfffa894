// From what a user names on the command line to the library's item keys. Items are
// keyed by the real path of their file (unless acquired with --key): every name a user
// gives goes through namedPath() before it becomes or finds a key, so a relative path
// is taken against the current folder, a link leads to the same item as its target,
// and a folder names every item under it, whether its file still exists or not.
// [main process].
#pragma once

#include <cstddef>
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

// True when `key` is `folder` or lies under it, compared path component by
// component ("/music/a" is not under "/music/ab"). A trailing '/' on `folder` is
// ignored.
bool isUnder(const std::string& key, const std::string& folder);

// `folder` without trailing '/' ("/" itself stays "/").
std::string withoutTrailingSlash(std::string folder);

// The first of `forms` (folderForms()) that `key` lies under (isUnder), or nullptr.
const std::string* formHolding(const std::string& key, const std::vector<std::string>& forms);

// The items a name from the command line stands for, by the one rule of show (and its
// exports), report and prune: a file, or a key as given, stands for its item; a folder,
// whether it still exists or not, for every item under it (isUnder). Gives their places
// in `items`, in the order they come there. A name that stands for no item is a miss:
// the result is empty and `why` says "no items in the library under this folder" (for
// a folder that exists) or "not in the library"; the command says so for that name,
// goes on with the others, and exits 1.
std::vector<std::size_t> itemsNamedBy(Library& library, const std::vector<StoredTrack>& items, const std::string& named,
                                      std::string* why = nullptr);

FileState fileStateOf(const std::string& key);

}  // namespace kadrel
