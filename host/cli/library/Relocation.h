// Giving the items under one folder the same names under another, every value they hold
// included: what `kadrel relocate` does for a moved library, and `kadrel watch` for a
// file or folder moved inside the tree it watches. [main process]
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/cli/library/Library.h"

namespace kadrel {

struct Relocation {
    std::vector<std::pair<std::string, std::string>> moves;  // old key, new key
    std::vector<std::string> clashes;                        // new keys another item has
};

// The moves that take the items of `items` keyed under one of `fromForms` (the forms a
// folder may be keyed under: ItemKeys.h's folderForms; whole path components, as
// isUnder() compares them) to the same names under `to`.
Relocation relocationOf(const std::vector<StoredTrack>& items, const std::vector<std::string>& fromForms,
                        const std::string& to);

}  // namespace kadrel
