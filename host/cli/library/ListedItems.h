// An item of the library as it is listed and exported (library/StoredTrack.h): what is
// stored, with its tempo in the user's range and a look at whether its file is there.
// [main process]
#pragma once

#include <optional>

#include "host/cli/library/StoredTrack.h"
#include "host/cli/library/TempoRange.h"

namespace kadrel {

// The item with its tempo in `range` and its stored tags; the file is looked at (present
// or not) but not opened.
// The stored tags move into `info`.
ListedItem listedItem(StoredTrack stored, bool inLibrary, const std::optional<TempoRange>& range);

}  // namespace kadrel
