// The items that the names on a command line stand for, as show, report and prune take
// them: each name by the one rule of library/ItemKeys.h (itemsNamedBy), and a name that
// stands for none said on stderr, once, in the one form "NAME: why". [main process]
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/cli/library/Library.h"

namespace kadrel {

// Per name, in the order given, the places in `items` of the items it stands for; empty
// for a name that stands for none, which makes `status` kExitFailed and is said on
// stderr unless `sayMisses` is false.
std::vector<std::vector<std::size_t>> itemsForNames(Library& library, const std::vector<StoredTrack>& items,
                                                    const std::vector<std::string>& names, int& status,
                                                    bool sayMisses = true);

}  // namespace kadrel
